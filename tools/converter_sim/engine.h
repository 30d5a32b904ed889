#pragma once
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "tools/converter_sim/faults.h"
#include "tools/converter_sim/frame_log.h"

// What a protocol engine asks its transport to do, and the common part of
// the engines: writing frames under the configured faults. Engines know no
// sockets and no clock; delays are relative to the input being handled.
namespace zorv::sim {

struct Action {
  enum class Kind { send, close };
  Kind kind = Kind::send;
  std::vector<std::uint8_t> bytes;  // one write
  std::uint32_t delayMs = 0;
  // A whole frame, unsplit and without garbage: it may share its write with
  // the next whole frame due at the same time, as a device's stack would.
  bool whole = false;
};
using Actions = std::vector<Action>;

class Engine {
 public:
  Engine(FrameLog& log, int conn, int port, const Faults& faults);
  virtual ~Engine() = default;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  virtual void onAccept(Actions& out);
  virtual void onBytes(const std::uint8_t* bytes, std::size_t count, Actions& out) = 0;
  virtual void onPeerClosed();

  bool closed() const { return closed_; }

 protected:
  // Logs a frame and writes it with garbage before it, in pieces, delayed.
  void sendFrame(Actions& out, Label label, std::vector<std::uint8_t> frame, Delay delay,
                 const std::string& note = {});
  // One write of raw bytes, not split.
  void sendRaw(Actions& out, Label label, std::vector<std::uint8_t> bytes, std::uint32_t delayMs,
               const std::string& note = {});
  void closeConnection(Actions& out, std::uint32_t delayMs, const std::string& note);
  void logIn(Label label, const std::vector<std::uint8_t>& frame, const std::string& note = {});
  void logOut(Label label, const std::vector<std::uint8_t>& bytes, Delay delay,
              const std::string& note);
  // Every log entry of this connection is made here.
  void record(Dir dir, Label label, const std::vector<std::uint8_t>& bytes, Delay delay,
              const std::string& note);
  void logEvent(Label label, const std::string& note = {});

  FrameLog& log_;
  const int conn_;
  const int port_;
  const Faults faults_;

 private:
  std::vector<std::uint8_t> garbageBytes();

  std::mt19937 random_;
  bool closed_ = false;
};

}  // namespace zorv::sim
