#include "gateway/system/notify.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace gw::sys {

bool notifyServiceManager(const std::string& state) {
  // The whole protocol: one datagram to the socket systemd names; a name
  // that starts with '@' is in the abstract namespace.
  const char* where = std::getenv("NOTIFY_SOCKET");
  if (!where || (where[0] != '/' && where[0] != '@')) return false;
  sockaddr_un to{};
  to.sun_family = AF_UNIX;
  const std::size_t length = std::strlen(where);
  if (length >= sizeof to.sun_path) return false;
  std::memcpy(to.sun_path, where, length);
  if (to.sun_path[0] == '@') to.sun_path[0] = '\0';
  const int s = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
  const bool sent =
      sendto(s, state.data(), state.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to),
             size) == static_cast<ssize_t>(state.size());
  close(s);
  return sent;
}

std::string logTag(const char* separator, bool withPid) {
  // systemd sets JOURNAL_STREAM to the device and inode of the stream it
  // connected; a standard error redirected since is not the journal.
  static const bool journal = [] {
    const char* stream = std::getenv("JOURNAL_STREAM");
    unsigned long long device = 0, inode = 0;
    struct stat st {};
    return stream && std::sscanf(stream, "%llu:%llu", &device, &inode) == 2 &&
           fstat(STDERR_FILENO, &st) == 0 && st.st_dev == device && st.st_ino == inode;
  }();
  if (journal) return {};
  if (!withPid) return std::string("zorv_gateway") + separator;
  return "zorv_gateway[" + std::to_string(getpid()) + "]" + separator;
}

}  // namespace gw::sys
