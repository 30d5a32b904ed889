#include "tests/sim/tcp_segments.h"

// The kernel's header, not the C library's: only it has the data segment count.
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace simtest {

unsigned dataSegmentsIn(int fd) {
  tcp_info info{};
  socklen_t length = sizeof info;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return 0;
  return info.tcpi_data_segs_in;
}

}  // namespace simtest
