#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "gateway/supervisor/worker_end.h"

// What the gateway needs of the system beyond the platform layer: listening
// and accepted TCP sockets with blocking reads, a thread for a client's
// reader, and worker processes that inherit one socket. One backend per
// system, chosen by CMake.
namespace gw::sys {

using Socket = std::intptr_t;  // -1: none
constexpr Socket kNoSocket = -1;

bool startup(std::string& error);

// Bound and listening; kNoSocket with a reason otherwise.
Socket listenOn(const std::string& address, int port, std::string& error);
// Waits up to timeoutMs for a connection; kNoSocket when none came. peer is
// "address:port".
Socket acceptClient(Socket listener, int timeoutMs, std::string& peer);

// > 0 bytes read, 0 peer closed, < 0 error. Blocks.
int receiveSome(Socket s, void* buffer, int capacity);
bool sendAll(Socket s, const void* bytes, std::size_t count);
// No more sends or receives; a reader blocked on the socket returns.
void shutdownSocket(Socket s);
void closeSocket(Socket s);

// In a worker: the client's socket from the text its supervisor put after
// --serve-socket; kNoSocket when it cannot be had.
Socket socketFromText(const std::string& text);

// Runs fn(arg) on a new thread that nobody joins.
bool startThread(void (*fn)(void*), void* arg);

// Starts this program again with args and "--serve-socket TEXT" for the
// client, and takes the client's socket over. Linux: the worker inherits the
// socket. Windows: a socket does not survive into another process there
// (not under Wine, at least), so the worker connects back to a one-time
// loopback port and a relay thread here copies the bytes both ways. The
// worker's id (> 0), or 0 with a reason when no worker started (the socket
// is closed then too).
int spawnWorker(const std::vector<std::string>& args, Socket client, std::string& error);

// Spare workers: started before their client with a control line of their
// own; the supervisor hands a client over it later. Linux: a Unix socket
// pair that carries the client's socket itself. Windows: the spare connects
// back to a one-time loopback port with a token from its command line, and
// after the hand-over that connection carries the client's bytes through a
// relay here. The spare's id (> 0) and the supervisor's end of its control
// line, or 0 with a reason.
int spawnSpare(const std::vector<std::string>& args, Socket& control, std::string& error);
// Looks without waiting: true once the spare said it is ready; gone set when
// its control line closed (the spare ended).
bool spareReady(Socket control, bool& gone);
// Hands the client to the spare with a line of text (its peer and settings);
// afterwards the client is watched like a spawned worker's and our socket
// is closed. false with a reason: the client socket is still ours.
bool handOver(int id, Socket control, Socket client, const std::string& text, std::string& error);
// The supervisor is done with a spare's control line (handed over or ended).
void dropSpare(Socket control);

// In a spare: tells the supervisor it is ready, and waits for its client.
bool sayReady(Socket control);
// Blocks; kNoSocket when the supervisor went away.
Socket receiveClient(Socket control, std::string& text);

// What happened to the workers since the last look. A worker's client
// connection ends before its process does (the worker cleans up the driver
// after letting its client go); both are reported, each once per worker, the
// connection first.
struct WorkerNews {
  std::vector<int> connectionsEnded;
  std::vector<std::pair<int, WorkerEnd>> processesEnded;
};
// Looks without waiting.
void checkWorkers(WorkerNews& news);
// A client that closed (or reset) before it was handed to a worker.
bool clientAlreadyGone(Socket s);

// Runs this program again with args and waits for it to end; what it wrote
// to its standard output and error lands in output (the first limit bytes).
// false when it could not start.
bool runSelf(const std::vector<std::string>& args, std::string& output, std::size_t limit);

int processId();
std::string executablePath();

}  // namespace gw::sys
