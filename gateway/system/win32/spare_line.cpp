// Spare workers on Windows: a socket does not survive into another process
// there (not under Wine, at least), so a spare connects back to a one-time
// loopback port of ours and that connection is its control line: first the
// spare's token, then its "ready" byte, then our line with its client's
// peer, and from then on its client's bytes through our relay.
// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include "gateway/system/spare_line.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

#include "gateway/system/thread.h"
#include "gateway/system/win32/process_start.h"
#include "gateway/system/win32/socket_helpers.h"
#include "gateway/system/win32/worker_rows.h"

namespace gw::sys {

// One spare, shared by the supervisor's thread and the spare's keeper
// thread, which alone touches the sockets.
struct win32::SpareLink {
  SOCKET listener = INVALID_SOCKET;
  std::string token;
  HANDLE wake = nullptr;  // set on hand-over or drop
  std::atomic<bool> ready{false};
  std::atomic<bool> gone{false};  // set under m
  std::atomic<bool> dropped{false};
  std::mutex m;
  SOCKET spare = INVALID_SOCKET;   // under m: the spare's line, once it said ready
  SOCKET client = INVALID_SOCKET;  // under m: the client handed over
  std::string text;                // under m
  std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>>(false);
  ~SpareLink() {
    if (wake) CloseHandle(wake);
  }
};

namespace {

using win32::SpareLink;

constexpr int kSpareConnectLimitMs = 60000;
// A stranger that connects and says nothing holds the port no longer.
constexpr int kTokenLimitMs = 5000;
constexpr char kReady = 'R';

std::shared_ptr<SpareLink> findLink(WorkerTable& table, Socket control) {
  for (auto& [id, link] : table.rows().spares)
    if (id == static_cast<int>(control)) return link;
  return nullptr;
}

bool randomToken(std::string& token) {
  unsigned char bytes[16];
  if (!BCRYPT_SUCCESS(
          BCryptGenRandom(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
    return false;
  static const char digits[] = "0123456789abcdef";
  token.clear();
  for (unsigned char b : bytes) {
    token += digits[b >> 4];
    token += digits[b & 15];
  }
  return true;
}

// One line up to '\n' (not kept), read a byte at a time so that nothing
// after it is taken; false when the connection ends first, the line is
// longer than limit or (limitMs > 0) it takes longer than that.
bool readLine(SOCKET s, std::string& line, std::size_t limit, int limitMs) {
  line.clear();
  const DWORD start = GetTickCount();
  for (;;) {
    if (limitMs > 0) {
      const int spent = static_cast<int>(GetTickCount() - start);
      if (spent >= limitMs || !win32::readable(s, limitMs - spent)) return false;
    }
    char c;
    if (recv(s, &c, 1, 0) != 1) return false;
    if (c == '\n') return true;
    if (line.size() >= limit) return false;
    line += c;
  }
}

// Our spare's connection: the first one on the port whose first line is
// its token; others are closed.
SOCKET acceptOwn(SpareLink& link) {
  const DWORD start = GetTickCount();
  while (!link.dropped && static_cast<int>(GetTickCount() - start) < kSpareConnectLimitMs) {
    if (!win32::readable(link.listener, 250)) continue;
    SOCKET s = accept(link.listener, nullptr, nullptr);
    if (s == INVALID_SOCKET) continue;
    win32::noInherit(s);
    std::string line;
    if (readLine(s, line, link.token.size(), kTokenLimitMs) && line == link.token) {
      win32::noDelay(s);
      return s;
    }
    closesocket(s);
  }
  return INVALID_SOCKET;
}

void keeperMain(void* arg) {
  std::shared_ptr<SpareLink> link(std::move(*static_cast<std::shared_ptr<SpareLink>*>(arg)));
  delete static_cast<std::shared_ptr<SpareLink>*>(arg);
  SOCKET spare = acceptOwn(*link);
  closesocket(link->listener);
  char byte = 0;
  const bool ready = spare != INVALID_SOCKET && recv(spare, &byte, 1, 0) == 1 && byte == kReady;
  {
    std::lock_guard<std::mutex> lock(link->m);
    if (ready) link->spare = spare;
    link->ready = ready;
    link->gone = !ready;
  }
  SOCKET client = INVALID_SOCKET;
  std::string text;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(link->m);
      if (link->client != INVALID_SOCKET || link->gone || link->dropped) {
        client = link->client;
        text = link->text;
        break;
      }
    }
    WaitForSingleObject(link->wake, INFINITE);
  }
  if (client != INVALID_SOCKET && !link->gone) {
    text += '\n';
    if (sendAll(static_cast<Socket>(spare), text.data(), text.size()))
      win32::relayBytes(client, spare);
  }
  if (spare != INVALID_SOCKET) closesocket(spare);
  if (client != INVALID_SOCKET) closesocket(client);
  link->ended->store(true);
}

}  // namespace

// control: the spare's id, the key of its link here.
int spawnSpare(WorkerTable& table, const std::vector<std::string>& args, Socket& control,
               std::string& error) {
  auto link = std::make_shared<SpareLink>();
  if (!randomToken(link->token)) {
    error = "no random token";
    return 0;
  }
  link->wake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  u_short port = 0;
  link->listener = win32::loopbackListener(port, error);
  if (!link->wake || link->listener == INVALID_SOCKET) {
    if (link->listener != INVALID_SOCKET) closesocket(link->listener);
    if (error.empty()) error = "no event";
    return 0;
  }
  HANDLE process = nullptr;
  const int id = win32::startProcess(
      args, "--spare-socket " + std::to_string(port) + ":" + link->token, process, error);
  if (id == 0) {
    closesocket(link->listener);
    return 0;
  }
  table.rows().workers.push_back({process, id, link->ended, false});
  auto* keeperArg = new std::shared_ptr<SpareLink>(link);
  if (!startThread(keeperMain, keeperArg)) {
    // The spare finds nobody at its port and ends; it is reaped as usual.
    delete keeperArg;
    closesocket(link->listener);
    error = "no thread for the spare";
    return 0;
  }
  table.rows().spares.emplace_back(id, link);
  control = static_cast<Socket>(id);
  return id;
}

bool spareReady(WorkerTable& table, Socket control, bool& gone) {
  const auto link = findLink(table, control);
  gone = !link || link->gone;
  return !gone && link->ready;
}

bool handOver(WorkerTable& table, int, Socket control, Socket client, const std::string& text,
              std::string& error) {
  const auto link = findLink(table, control);
  if (!link) {
    error = "no such spare";
    return false;
  }
  std::lock_guard<std::mutex> lock(link->m);
  // A ready spare sends nothing more: anything to read is its end.
  if (link->gone || (link->spare != INVALID_SOCKET && win32::readable(link->spare, 0))) {
    link->gone = true;
    error = "the spare ended";
    return false;
  }
  link->client = static_cast<SOCKET>(client);
  link->text = text;
  SetEvent(link->wake);
  return true;
}

void dropSpare(WorkerTable& table, Socket control) {
  auto& list = table.rows().spares;
  auto it = std::find_if(list.begin(), list.end(),
                         [&](const auto& e) { return e.first == static_cast<int>(control); });
  if (it == list.end()) return;
  {
    std::lock_guard<std::mutex> lock(it->second->m);
    // A spare with its client keeps its line: it carries the client's bytes.
    if (it->second->client == INVALID_SOCKET) {
      it->second->dropped = true;
      SetEvent(it->second->wake);
    }
  }
  list.erase(it);
}

bool sayReady(Socket control) {
  const char byte = kReady;
  return send(static_cast<SOCKET>(control), &byte, 1, 0) == 1;
}

Socket receiveClient(Socket control, std::string& text) {
  // The line is looked at before it is taken, so that the client's bytes
  // queued behind it stay there: one read instead of one per byte, which
  // costs under Wine.
  const auto s = static_cast<SOCKET>(control);
  char buffer[512];
  for (;;) {
    const int n = recv(s, buffer, sizeof buffer, MSG_PEEK);
    if (n <= 0) return kNoSocket;
    const char* end =
        static_cast<const char*>(std::memchr(buffer, '\n', static_cast<std::size_t>(n)));
    if (end) {
      const int length = static_cast<int>(end - buffer) + 1;
      if (recv(s, buffer, length, 0) != length) return kNoSocket;
      text.assign(buffer, static_cast<std::size_t>(length - 1));
      return control;
    }
    // A full buffer without an end is no line of ours; part of one has the
    // rest on its way (peeking again at once would only spin).
    if (n == static_cast<int>(sizeof buffer)) return kNoSocket;
    Sleep(1);
  }
}

}  // namespace gw::sys
