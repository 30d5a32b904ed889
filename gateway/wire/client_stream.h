#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "gateway/wire/iso_frames.h"

// A client's ISO-on-TCP byte stream cut into the steps a worker acts on:
// the connection request, whole requests, and the end. Pure: the reader
// feeds it from the socket, the fuzz target from its input.
namespace gw {

struct ClientEvent {
  enum Kind {
    connectRequest,  // cr is set
    request,         // tsdu is a whole request
    oversized,       // a TSDU above maxTsdu: tsdu holds its first bytes, length all
    closed,          // the client ended the connection (text says how)
    broken,          // the client sent something we cannot serve (text says what)
  };
  Kind kind = closed;
  ConnectRequest cr;
  Bytes tsdu;
  std::size_t length = 0;
  std::string text;

  bool ends() const { return kind == closed || kind == broken; }
  // A step the worker answers: it holds one of the client's jobs.
  bool isJob() const { return kind == request || kind == oversized; }
};

class ClientStream {
 public:
  explicit ClientStream(std::size_t maxTsdu) : tsdus_(maxTsdu) {}
  void push(const std::uint8_t* bytes, std::size_t count) { packets_.push(bytes, count); }
  std::size_t buffered() const { return packets_.buffered(); }
  // The next step, or false when it needs more bytes. After an end event
  // the stream is of no further use.
  bool next(ClientEvent& e);

 private:
  TpktReader packets_;
  TsduAssembler tsdus_;
  bool connected_ = false;
  std::size_t maxPacket_ = 259;  // a CR's length indicator is one byte: 4 + 1 + 254
};

}  // namespace gw
