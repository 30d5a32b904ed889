#pragma once
#include <string>
#include <vector>

#include "gateway/system/stream_socket.h"
#include "gateway/system/worker_process.h"

// Spare workers: started before their client with a control line of their
// own; the supervisor hands a client over it later. Linux: a Unix socket
// pair that carries the client's socket itself. Windows: the spare connects
// back to a one-time loopback port with a token from its command line, and
// after the hand-over that connection carries the client's bytes through a
// relay here. One backend per system, chosen by CMake.
namespace gw::sys {

// In the supervisor, on its thread, with its table of workers.

// The spare's id (> 0), recorded in table, and the supervisor's end of its
// control line; or 0 with a reason.
int spawnSpare(WorkerTable& table, const std::vector<std::string>& args, Socket& control,
               std::string& error);
// Looks without waiting: true once the spare said it is ready; gone set when
// its control line closed (the spare ended).
bool spareReady(WorkerTable& table, Socket control, bool& gone);
// Hands the client to the spare with a line of text (its peer and settings);
// afterwards the client is watched like a spawned worker's and our socket
// is closed. false with a reason: the client socket is still ours.
bool handOver(WorkerTable& table, int id, Socket control, Socket client, const std::string& text,
              std::string& error);
// The supervisor is done with a spare's control line (handed over or ended).
void dropSpare(WorkerTable& table, Socket control);

// In the spare.

// Tells the supervisor it is ready.
bool sayReady(Socket control);
// Blocks until the client comes: its socket and the supervisor's line;
// kNoSocket when the supervisor went away.
Socket receiveClient(Socket control, std::string& text);

}  // namespace gw::sys
