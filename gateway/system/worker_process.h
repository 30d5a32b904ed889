#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gateway/system/stream_socket.h"

// Worker processes: this program started again for one client, whose
// connection it takes over, and the supervisor's watch on them. One backend
// per system, chosen by CMake.
namespace gw::sys {

// How a worker process ended.
struct WorkerEnd {
  enum Kind { exited, signal, exception } kind = exited;
  // Exit status, signal number, or a Windows exit code such as 0xC0000005.
  std::uint32_t code = 0;
};

// A Windows exit code from an exception (NTSTATUS severity error) rather
// than from an exit call.
constexpr bool isExceptionCode(std::uint32_t code) {
  return (code & 0xF0000000u) == 0xC0000000u;
}

// The supervisor's record of the workers and spares it started: what
// checkWorkers looks at. Owned by the supervisor and used from its thread
// only; what a row holds is each system's own.
class WorkerTable {
 public:
  WorkerTable();
  ~WorkerTable();
  WorkerTable(const WorkerTable&) = delete;
  WorkerTable& operator=(const WorkerTable&) = delete;

  struct Rows;
  Rows& rows() { return *rows_; }

 private:
  std::unique_ptr<Rows> rows_;
};

// Starts this program again with args and "--serve-socket TEXT" for the
// client, and takes the client's socket over. Linux: the worker inherits the
// socket. Windows: a socket does not survive into another process there
// (not under Wine, at least), so the worker connects back to a one-time
// loopback port and a relay thread here copies the bytes both ways. The
// worker's id (> 0), recorded in table, or 0 with a reason when no worker
// started (the socket is closed then too).
int spawnWorker(WorkerTable& table, const std::vector<std::string>& args, Socket client,
                std::string& error);

// What happened to the workers since the last look. A worker's client
// connection ends before its process does (the worker cleans up the driver
// after letting its client go); both are reported, each once per worker, the
// connection first.
struct WorkerNews {
  std::vector<int> connectionsEnded;
  std::vector<std::pair<int, WorkerEnd>> processesEnded;
};
// Looks without waiting; an ended process leaves the table.
void checkWorkers(WorkerTable& table, WorkerNews& news);

// In a worker or a spare: the socket from the text its supervisor put after
// --serve-socket or --spare-socket; kNoSocket when it cannot be had.
Socket socketFromText(const std::string& text);

}  // namespace gw::sys
