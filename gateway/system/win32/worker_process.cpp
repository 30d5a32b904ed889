// Winsock first: it must come before the rest of the system headers.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on

#include "gateway/system/worker_process.h"

#include <cstdlib>

#include "gateway/system/stream_socket.h"
#include "gateway/system/thread.h"
#include "gateway/system/win32/process_start.h"
#include "gateway/system/win32/socket_helpers.h"
#include "gateway/system/win32/worker_rows.h"

namespace gw::sys {

// rows_ is always allocated, so rows() always has a table to return.
WorkerTable::WorkerTable() : rows_(std::make_unique<Rows>()) {}

WorkerTable::~WorkerTable() {
  // Only processes still in the table are closed here; checkWorkers has already closed the handles
  // of the ones it removed.
  for (const win32::WorkerProcess& w : rows_->workers) CloseHandle(w.process);
}

// "PORT": the worker connects to 127.0.0.1:PORT, where its relay waits.
// "PORT:TOKEN": a spare, which proves itself with TOKEN as its first line.
Socket socketFromText(const std::string& text) {
  // The port is the text before the first colon, or all of it: "5123:ab" gives port "5123" and
  // token "ab\n", "5123" gives an empty token.
  const std::size_t colon = text.find(':');
  const std::string portText = text.substr(0, colon);
  char* end = nullptr;
  unsigned long port = std::strtoul(portText.c_str(), &end, 10);
  // The whole port text must be digits and in 1..65535: "", "12x", "0" and "70000" all give
  // kNoSocket.
  if (portText.empty() || *end != '\0' || port == 0 || port > 65535) return kNoSocket;
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return kNoSocket;
  win32::noInherit(s);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<u_short>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The token goes first with its newline, as the spare's line that acceptOwn reads; a plain
  // worker sends nothing, since sendAll of 0 bytes returns true.
  const std::string token = colon == std::string::npos ? "" : text.substr(colon + 1) + "\n";
  if (connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      !sendAll(static_cast<Socket>(s), token.data(), token.size())) {
    closesocket(s);
    return kNoSocket;
  }
  win32::noDelay(s);
  return static_cast<Socket>(s);
}

namespace win32 {

SOCKET loopbackListener(u_short& port, std::string& error) {
  SOCKET listener = boundToLoopback(SOCK_STREAM, port);
  // A backlog of 1: only the one started process is meant to connect.
  if (listener == INVALID_SOCKET || listen(listener, 1) != 0) {
    error = lastError("relay port");
    if (listener != INVALID_SOCKET) closesocket(listener);
    return INVALID_SOCKET;
  }
  return listener;
}

void relayBytes(SOCKET client, SOCKET worker) {
  char buffer[8192];
  fd_set set;
  for (bool open = true; open;) {
    FD_ZERO(&set);
    FD_SET(client, &set);
    FD_SET(worker, &set);
    // No timeout: waits until either side has data or has ended; a select failure ends the relay.
    if (select(0, &set, nullptr, nullptr, nullptr) <= 0) break;
    for (auto [from, to] : {std::pair{client, worker}, std::pair{worker, client}}) {
      if (!open || !FD_ISSET(from, &set)) continue;
      int n = recv(from, buffer, sizeof buffer, 0);
      // A closed side (recv 0), a recv error or a failed send sets open false, which skips the
      // other direction and ends the loop.
      open = n > 0 && sendAll(static_cast<Socket>(to), buffer, static_cast<std::size_t>(n));
    }
  }
}

}  // namespace win32

namespace {

constexpr int kWorkerConnectLimitMs = 60000;

struct Relay {
  SOCKET client;
  SOCKET listener;
  std::shared_ptr<std::atomic<bool>> ended;
};

// The worker's connection, then the bytes both ways; at the end both
// connections are closed, so the other side sees the end too.
void relayMain(void* arg) {
  // The record is copied and freed; the thread now closes both sockets.
  Relay r = *static_cast<Relay*>(arg);
  delete static_cast<Relay*>(arg);
  SOCKET worker = INVALID_SOCKET;
  // A worker that has not connected within 60 seconds gets no relay, and its client is closed
  // below.
  if (win32::readable(r.listener, kWorkerConnectLimitMs))
    worker = accept(r.listener, nullptr, nullptr);
  // The listener goes after the first accept, so no later connection can reach this relay.
  closesocket(r.listener);
  if (worker != INVALID_SOCKET) {
    win32::noInherit(worker);
    win32::noDelay(worker);
    win32::relayBytes(r.client, worker);
    closesocket(worker);
  }
  closesocket(r.client);
  // Set only after both sockets are closed; checkWorkers reads it to report the connection's end.
  r.ended->store(true);
}

}  // namespace

int spawnWorker(WorkerTable& table, const std::vector<std::string>& args, Socket client,
                std::string& error) {
  u_short port = 0;
  SOCKET listener = win32::loopbackListener(port, error);
  if (listener == INVALID_SOCKET) {
    // On every failure path the client's socket is closed too, as spawnWorker promises.
    closeSocket(client);
    return 0;
  }
  HANDLE process = nullptr;
  const int id =
      win32::startProcess(args, "--serve-socket " + std::to_string(port), process, error);
  if (id == 0) {
    closesocket(listener);
    closeSocket(client);
    return 0;
  }
  auto ended = std::make_shared<std::atomic<bool>>(false);
  // The row goes in before the thread starts, so the process is reaped even when no relay thread
  // can be had.
  table.rows().workers.push_back({process, id, ended, false});
  if (!startThread(relayMain, new Relay{static_cast<SOCKET>(client), listener, ended})) {
    // The worker finds nobody at its port and ends; it is reaped as usual.
    error = "no relay thread";
    closesocket(listener);
    closeSocket(client);
    // Without a relay the connection counts as ended at once, so checkWorkers reports it.
    ended->store(true);
    return 0;
  }
  return id;
}

void checkWorkers(WorkerTable& table, WorkerNews& news) {
  auto& list = table.rows().workers;
  for (std::size_t i = 0; i < list.size();) {
    win32::WorkerProcess& w = list[i];
    // A zero timeout only looks; WAIT_OBJECT_0 means the process has exited.
    const bool exited = WaitForSingleObject(w.process, 0) == WAIT_OBJECT_0;
    // endReported keeps the connection's end to one report; when the process has exited too, both
    // come in this same call, the connection first.
    if (!w.endReported && (exited || w.relayEnded->load())) {
      w.endReported = true;
      news.connectionsEnded.push_back(w.id);
    }
    if (!exited) {
      ++i;
      continue;
    }
    DWORD code = 0;
    GetExitCodeProcess(w.process, &code);
    const auto c = static_cast<std::uint32_t>(code);
    // An NTSTATUS error code such as 0xC0000005 counts as an exception; any other code, such as 1,
    // as an exit.
    news.processesEnded.emplace_back(
        w.id, WorkerEnd{isExceptionCode(c) ? WorkerEnd::exception : WorkerEnd::exited, c});
    CloseHandle(w.process);
    // i stays put after the erase, because the next row has moved into place i.
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

}  // namespace gw::sys
