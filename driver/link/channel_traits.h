#pragma once
#include <cstdint>

#include "driver/state/channel_table.h"

// What differs between the nine channels of the link form. Everything not in
// this table is one implementation for all channels; the rows keep the names
// of the per-channel handlers findable (ClientSocket3, ipcut3, Timer103Timer).
namespace zorv {

struct ChannelTraits {
  const char* socketName;  // ClientSocketN with its Connecting/Connect/Disconnect/Read/Error
  const char* cutterName;  // ipcutN
  // A byte other than 3 at the read position: true discards until a frame
  // start or an empty ring, false discards one byte and ends the step.
  bool discardUntilFrameStart;
  bool pauseAfterAnswerAck;  // pumpWait(10) after sending the answer ack
  // Also hold back while this channel's own answer waits: the common guard
  // only looks at channels 0..5.
  bool guardsOwnAnswer;
  const char* pollTimerName;  // TimerNTimer
  std::uint32_t pollIntervalMs;
  const char* setupTimerName;  // Timer10NTimer, nullptr when the channel has none
  std::uint32_t setupIntervalMs;
  bool reportsMissingCc;      // the set-up run announces 221 when no CC came
  const char* infoTimerName;  // Timer200Timer / Timer201Timer, or nullptr
  std::uint32_t infoIntervalMs;
};

// clang-format off
inline constexpr ChannelTraits kChannelTraits[kChannels] = {
    {.socketName = "ClientSocket0", .cutterName = "ipcut0", .discardUntilFrameStart = true,
     .pauseAfterAnswerAck = false, .guardsOwnAnswer = false, .pollTimerName = "Timer0Timer",
     .pollIntervalMs = 1, .setupTimerName = "Timer100Timer", .setupIntervalMs = 10,
     .reportsMissingCc = false, .infoTimerName = nullptr, .infoIntervalMs = 0},
    {.socketName = "ClientSocket1", .cutterName = "ipcut1", .discardUntilFrameStart = true,
     .pauseAfterAnswerAck = true, .guardsOwnAnswer = false, .pollTimerName = "Timer1Timer",
     .pollIntervalMs = 10, .setupTimerName = "Timer101Timer", .setupIntervalMs = 10,
     .reportsMissingCc = false, .infoTimerName = nullptr, .infoIntervalMs = 0},
    {.socketName = "ClientSocket2", .cutterName = "ipcut2", .discardUntilFrameStart = true,
     .pauseAfterAnswerAck = true, .guardsOwnAnswer = false, .pollTimerName = "Timer2Timer",
     .pollIntervalMs = 20, .setupTimerName = "Timer102Timer", .setupIntervalMs = 20,
     .reportsMissingCc = false, .infoTimerName = nullptr, .infoIntervalMs = 0},
    {.socketName = "ClientSocket3", .cutterName = "ipcut3", .discardUntilFrameStart = true,
     .pauseAfterAnswerAck = true, .guardsOwnAnswer = false, .pollTimerName = "Timer3Timer",
     .pollIntervalMs = 20, .setupTimerName = "Timer103Timer", .setupIntervalMs = 20,
     .reportsMissingCc = true, .infoTimerName = nullptr, .infoIntervalMs = 0},
    {.socketName = "ClientSocket4", .cutterName = "ipcut4", .discardUntilFrameStart = false,
     .pauseAfterAnswerAck = true, .guardsOwnAnswer = false, .pollTimerName = "Timer4Timer",
     .pollIntervalMs = 20, .setupTimerName = "Timer104Timer", .setupIntervalMs = 20,
     .reportsMissingCc = true, .infoTimerName = nullptr, .infoIntervalMs = 0},
    {.socketName = "ClientSocket5", .cutterName = "ipcut5", .discardUntilFrameStart = false,
     .pauseAfterAnswerAck = true, .guardsOwnAnswer = false, .pollTimerName = "Timer5Timer",
     .pollIntervalMs = 20, .setupTimerName = "Timer105Timer", .setupIntervalMs = 20,
     .reportsMissingCc = true, .infoTimerName = nullptr, .infoIntervalMs = 0},
    {.socketName = "ClientSocket6", .cutterName = "ipcut6", .discardUntilFrameStart = false,
     .pauseAfterAnswerAck = true, .guardsOwnAnswer = true, .pollTimerName = "Timer6Timer",
     .pollIntervalMs = 20, .setupTimerName = nullptr, .setupIntervalMs = 0,
     .reportsMissingCc = false, .infoTimerName = "Timer200Timer", .infoIntervalMs = 1},
    {.socketName = "ClientSocket7", .cutterName = "ipcut7", .discardUntilFrameStart = false,
     .pauseAfterAnswerAck = true, .guardsOwnAnswer = true, .pollTimerName = "Timer7Timer",
     .pollIntervalMs = 20, .setupTimerName = nullptr, .setupIntervalMs = 0,
     .reportsMissingCc = false, .infoTimerName = "Timer201Timer", .infoIntervalMs = 1},
    {.socketName = "ClientSocket8", .cutterName = "ipcut8", .discardUntilFrameStart = false,
     .pauseAfterAnswerAck = true, .guardsOwnAnswer = true, .pollTimerName = "Timer8Timer",
     .pollIntervalMs = 20, .setupTimerName = nullptr, .setupIntervalMs = 0,
     .reportsMissingCc = false, .infoTimerName = nullptr, .infoIntervalMs = 0},
};
// clang-format on

// Channels 0..5 have a set-up timer (Timer100..Timer105).
constexpr int kSetupChannels = 6;
// Channels of the information query: Timer200 serves handle 0 on channel 6,
// Timer201 handle 1 on channel 7.
constexpr int kFirstInfoChannel = 6;
constexpr int kInfoTimers = 2;

constexpr const char* kWatchdogTimerName = "Timer9Timer";
constexpr std::uint32_t kWatchdogIntervalMs = 1000;
constexpr int kWatchdogLimit = 12;  // a channel times out on the tick after this many

// Bounded waits of the set-up run and the information query.
constexpr int kConnectPasses = 41;
constexpr int kConfirmPasses = 31;
constexpr std::int32_t kPassWaitMs = 100;
constexpr std::int32_t kAnswerAckPauseMs = 10;

// The receive step's local buffer and the most bytes the ring may hold unread.
constexpr int kReceiveBufferSize = 9000;
constexpr int kRingMaxUnread = kRingSize - 1;

}  // namespace zorv
