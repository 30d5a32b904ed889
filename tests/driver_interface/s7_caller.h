#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "block_layout/block_layout.h"
#include "platform/registry.h"
#include "platform/testing/virtual_net.h"
#include "platform/window.h"

// Test doubles for the two sides of the driver: the S7-online caller (a window
// that fetches one answer per posted message) and the converter.
namespace zorv::testing {

using Bytes = std::vector<std::uint8_t>;

// Request blocks as the caller builds them. Bytes the driver does not read
// carry a pattern, so an answer shows what it passed through.
Bytes headerBlock(std::uint8_t serviceClass, std::uint8_t opcode, std::uint8_t response,
                  std::size_t length = blocks::kHeaderLen);
Bytes openRequest();
Bytes connectRequest(std::uint8_t channel, std::uint8_t station);
Bytes receiveRequest(std::uint8_t channel, std::uint8_t response = blocks::kResponseRequested);
Bytes sendRequest(std::uint8_t channel, const Bytes& data);
Bytes resetRequest(std::uint8_t channel);
Bytes managementRequest(std::uint8_t service, std::size_t length = blocks::kHeaderLen);
Bytes pattern(int n, std::uint8_t seed = 1);

// The S7-online layer: its window procedure calls SCP_receive once for every
// message it is posted and keeps each answer.
class S7Caller {
 public:
  explicit S7Caller(std::uint32_t message = plat::kUserMessage + 17);
  ~S7Caller();
  S7Caller(const S7Caller&) = delete;
  S7Caller& operator=(const S7Caller&) = delete;

  plat::WindowHandle window() const { return window_; }
  std::uint32_t message() const { return message_; }
  // Registers this window and message for handle h.
  void registerFor(int handle) const;
  void send(int handle, const Bytes& block) const;

  int notifications = 0;
  std::vector<Bytes> answers;  // one per fetch that wrote something
  std::uint16_t bufferLength = 4096;

 private:
  static void proc(void* context, std::uint32_t message, std::uintptr_t, std::intptr_t);
  plat::WindowHandle window_;
  std::uint32_t message_;
};

// The converter on the in-memory network: confirms every CR, acknowledges
// every data segment, and sends the next scripted answer after a request's
// last segment.
class Converter : public plat::testing::VirtualPeer {
 public:
  Converter(const char* host, int port);
  ~Converter() override;

  void onAccept(plat::testing::ConnId conn) override;
  void onData(plat::testing::ConnId conn, const std::uint8_t* bytes, int count) override;
  void onClose(plat::testing::ConnId) override { ends += 'C'; }
  void onReset(plat::testing::ConnId) override { ends += 'R'; }

  bool confirm = true;          // answer CR with CC
  bool ackSegments = true;      // answer every data segment
  std::vector<Bytes> script;    // payloads sent as answers, in order
  std::vector<Bytes> segments;  // data segments received, whole frames
  int crCount = 0;
  int accepted = 0;
  plat::testing::ConnId lastConn = -1;
  std::string ends;  // how the driver ended each connection: 'C' closed, 'R' reset

 private:
  void onFrame(plat::testing::ConnId conn, const Bytes& frame);
  std::map<int, Bytes> pending_;
  std::string host_;
  int port_;
};

// Removes the driver's settings key with every value in it.
void clearSettings();
// Stores a text value under the driver's settings key.
void writeSetting(const char* name, const char* value);

}  // namespace zorv::testing
