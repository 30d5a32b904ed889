#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/testing/virtual_net.h"

// What both fuzz targets share: a private machine state, the driver freshly
// loaded on the virtual clock, a reader over the fuzzer's bytes, and the
// checks that must hold after every step whatever the input.
namespace zorv::fuzz {

using Bytes = std::vector<std::uint8_t>;

// The converter's address on the in-memory network; nothing else is dialled.
inline constexpr char kConverterHost[] = "127.0.0.2";

// Once per process: a private registry store holding ZORV_IP, message boxes
// swallowed.
void prepareProcess();
// The driver as freshly loaded, the virtual clock on, nothing listening.
void freshDriver();
// Tears everything down again after one input.
void endRun();

// The fuzzer's bytes, taken from the front; zeros once they run out.
class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : p_(data), n_(size) {}
  bool empty() const { return n_ == 0; }
  std::uint8_t byte() {
    if (n_ == 0) return 0;
    --n_;
    return *p_++;
  }
  std::uint16_t u16() { return static_cast<std::uint16_t>(byte() | byte() << 8); }
  Bytes take(std::size_t count) {
    if (count > n_) count = n_;
    Bytes out(p_, p_ + count);
    p_ += count;
    n_ -= count;
    return out;
  }

 private:
  const std::uint8_t* p_;
  std::size_t n_;
};

// Aborts (a finding) unless the tables are within their bounds: queue count,
// ring indices, join and payload lengths.
void checkTables();
[[noreturn]] void finding(const char* what);

// The caller's window: fetches one answer per notification with the buffer
// it is told to use and checks what comes back.
class FuzzCaller {
 public:
  FuzzCaller();
  ~FuzzCaller();
  FuzzCaller(const FuzzCaller&) = delete;
  FuzzCaller& operator=(const FuzzCaller&) = delete;
  std::uintptr_t window() const { return window_; }
  static constexpr std::uint32_t kMessage = 0x0400 + 17;

  bool fetch = true;  // answer notifications at all
  std::uint16_t bufferLength = 4096;
  int notifications = 0;
  int written = 0;      // fetches that wrote an answer
  int dataAnswers = 0;  // answers with response code 3 and a data length
  int fetchDepth = 0;

 private:
  static void proc(void* context, std::uint32_t message, std::uintptr_t, std::intptr_t);
  std::uintptr_t window_;
};

// A converter on the in-memory network: confirms a CR, acknowledges data
// segments, sends whatever the input scripts on the last connection.
class FuzzConverter : public plat::testing::VirtualPeer {
 public:
  void onAccept(plat::testing::ConnId conn) override { lastConn = conn; }
  void onData(plat::testing::ConnId conn, const std::uint8_t* bytes, int count) override;
  bool confirm = true;
  bool ack = true;
  bool infoPort = false;  // answers the information request instead
  Bytes answer;           // payload sent after the last segment of a request, if any
  plat::testing::ConnId lastConn = -1;
  int acksFromDriver = 0;  // 03 00 00 07 02 F0 00 frames received
};

}  // namespace zorv::fuzz
