#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "driver_host/driver_api.h"
#include "gateway/worker/driver_answers.h"

// One channel of the driver, driven the way the S7-online layer drives it:
// open request, connect to a station, the stored receive request, then one
// send request per S7 PDU with its answers taken from posted messages. Every
// wait is bounded and pumps the thread's messages.
namespace gw {

using Bytes = std::vector<std::uint8_t>;

// The converter's information services a channel asks for.
enum class InformationService {
  stationTable = 26,    // 127 bytes: each bus address's byte, not 0 when it answers
  parameterBlock = 40,  // 60 bytes: the bus parameters
};

class DriverChannel {
 public:
  // limitMs bounds every wait for the driver's answers.
  DriverChannel(const host::DriverApi& api, std::uint32_t limitMs);
  DriverChannel(const DriverChannel&) = delete;
  DriverChannel& operator=(const DriverChannel&) = delete;

  // Tested between the passes of every wait for answers; true stops it.
  void setAbortTest(std::function<bool()> test) { answers_.setAbortTest(std::move(test)); }

  // SCP_openW, SetSinecHWndMsg and the open request; the bound channel.
  ChannelResult open(std::string& why);
  // Connect request for the station, then the receive request.
  ChannelResult connect(int station, std::string& why);
  // One S7 PDU there and its answer back.
  ChannelResult exchange(const Bytes& pdu, Bytes& answer, std::string& why);
  // The management request of the service: the answer's data area.
  ChannelResult information(InformationService service, Bytes& data, std::string& why);
  // Drops the answers nobody asked for (the watchdog's time-out answers to
  // an idle channel), counting them as stale.
  void dropIdleAnswers() { answers_.dropUnread(true); }
  // Reset request of the channel; waits for both answers, bounded.
  void reset();
  void close();

  int channel() const { return channel_; }
  int handle() const { return handle_; }
  std::uint32_t limitMs() const { return limitMs_; }
  // Time-out answers that came while no request was pending.
  unsigned staleAnswers() const { return answers_.stale(); }

 private:
  // Sends block and takes its first answer; why starts with what.
  ChannelResult request(const Bytes& block, const char* what, const host::Answer*& answer,
                        host::AnswerKind& kind, std::string& why);

  DriverAnswers answers_;
  std::uint32_t limitMs_;
  int handle_ = -1;
  int channel_ = -1;
};

}  // namespace gw
