#pragma once
#include <cstdint>
#include <string>

// How a worker process ended, as the supervisor learns it, and the log line's
// reason for it.
namespace gw {

struct WorkerEnd {
  enum Kind { exited, signal, exception } kind = exited;
  // Exit status, signal number, or a Windows exit code such as 0xC0000005.
  std::uint32_t code = 0;
};

// Empty when the worker wrote its own line (exit 0 "closed", 1 "failed");
// otherwise e.g. "worker killed by signal 9 (SIGKILL)".
std::string workerEndReason(const WorkerEnd& end);

// A Windows exit code from an exception (NTSTATUS severity error) rather
// than from an exit call.
constexpr bool isExceptionCode(std::uint32_t code) {
  return (code & 0xF0000000u) == 0xC0000000u;
}

}  // namespace gw
