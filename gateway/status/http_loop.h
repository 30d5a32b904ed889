#pragma once
#include <functional>
#include <string>

#include "gateway/status/http_connections.h"
#include "gateway/system/stream_socket.h"

// The status page's connections, all served by the calling thread, which
// never waits on any one of them: a client that sends its request a byte at
// a time, or takes its answer slowly, holds a slot of the table until its
// deadline and nothing else. A request is answered once its head is whole;
// the answer carries "Connection: close", and what the client still sends
// after it is read and dropped for a while, so that it gets the answer
// rather than a reset.
namespace gw {

// The whole answer to a whole request head (headSize bytes, up to and with
// its empty line) from peer (a.b.c.d:port). Runs on the loop's thread.
using HttpAnswerer =
    std::function<std::string(const char* head, std::size_t headSize, const std::string& peer)>;

// Serves listener forever.
void serveHttp(sys::Socket listener, const HttpLimits& limits, const HttpAnswerer& answerFor);

}  // namespace gw
