#pragma once
#include <cstdint>

#include "platform/client_socket.h"
#include "platform/timer.h"
#include "platform/window.h"

namespace zorv {

// The invisible link form: owns the nine client sockets (channel n always uses
// ClientSocket<n>), the set-up, query, poll and watchdog timers, the receive
// rings' methods and the frame cutters. Created once by the first open and
// kept for the life of the loaded library.
class TForm2 {
 public:
  static TForm2* create();
  // Tears the form down with its sockets and timers (tests and unload only).
  static void destroy(TForm2* form);

  // Port, then host, then active flag, in this order. Channels outside 0..8:
  // message box "out channel number in open socket phase", nothing else.
  void openChannelSocket(std::int32_t channel, std::int32_t port, const char* host,
                         std::int32_t active);
  // Hands count bytes to the channel's socket; the count sent is ignored.
  // Channels outside 0..8: "out channel number in  socket sendbuf phase".
  void sendOnChannel(std::int32_t channel, const std::uint8_t* bytes, std::int32_t count);
  // Closes the channel's connection; a connected socket reports disconnect
  // (linkState 0) before this returns. Abortive (a reset) while the channel's
  // last job has had no answer of its own, graceful otherwise. Channels
  // outside 0..8 do nothing.
  void closeChannelSocket(int channel);
  bool channelSocketActive(int channel) const;

  // Set-up timer of a connect request: Timer100..Timer105 for channels 0..5.
  // Returns false for channels without one (6..8 and out of range).
  bool enableSetupTimer(int channel);
  bool setupTimerEnabled(int channel) const;
  // True while a set-up run of the channel is in progress (its timer is then
  // already disabled). False for channels without a set-up timer.
  bool setupRunning(int channel) const;
  // Converter information query of handle 0 (Timer200) or 1 (Timer201).
  bool enableInfoTimer(int handle);
  bool infoTimerEnabled(int handle) const;

  // Receive path, also used by the polls.
  void receiveStep(int channel);
  void appendToRing(int channel, const std::uint8_t* bytes, int count);
  void movetop(int n, int v);
  std::uint8_t getdata(int n, int v) const;
  void ipcut(int channel);  // one step of ipcut0..ipcut8
  // True when a cutter step of the channel would take in unread bytes now:
  // the ring holds some and the cutting guard lets them through.
  bool cutWouldProceed(int channel) const;

  // Cutting at once: bytes a cutter step leaves in the ring (held back by the
  // guard, or a further frame behind the one it cut) are cut by a step of
  // their own as soon as the guard lets them, through a message the form
  // posts itself, instead of waiting for the next read event or poll tick.
  // A step marks them; cutAgainSoon also posts, since a further frame can go
  // at once.
  void holdForCut(int channel);
  void cutAgainSoon(int channel);
  // Called whenever the guard may have opened (a result fetched, before the
  // driver waits): posts the message if a marked channel can go on.
  void cutHeldSoon();
  // The message's handler: one cutter step for every marked channel.
  void cutHeld();

  // Timer runs, each one implementation for all channels.
  void setupRun(int channel);      // Timer100Timer..Timer105Timer
  void infoQueryRun(int channel);  // Timer200Timer (6), Timer201Timer (7)
  void pollTick(int channel);      // Timer0Timer..Timer8Timer
  // A poll with an empty ring and no bytes left in the socket does nothing,
  // so its timer is kept quiet until bytes come.
  void updatePollQuiet(int channel);
  void watchdogTick();  // Timer9Timer

  plat::WindowHandle window = 0;
  plat::SocketId clientSocket[9] = {-1, -1, -1, -1, -1, -1, -1, -1, -1};
  plat::TimerId pollTimer[9] = {-1, -1, -1, -1, -1, -1, -1, -1, -1};  // Timer0..Timer8
  plat::TimerId watchdogTimer = -1;                                   // Timer9
  plat::TimerId setupTimer[6] = {-1, -1, -1, -1, -1, -1};             // Timer100..Timer105
  plat::TimerId infoTimer[2] = {-1, -1};                              // Timer200, Timer201

  // What the platform hands back to a socket or per-channel timer handler.
  struct Slot {
    TForm2* form;
    int channel;
  };
  Slot slot[9] = {};
  bool setupActive[6] = {};
  // A connect request waits on the channel's set-up and answers a failure
  // itself.
  bool connectWaiting[6] = {};
  // Bytes ever appended to each ring, and that count as the cutter last saw
  // it: only newly received bytes count as activity for the watchdog, so a
  // half frame left behind by a lost connection cannot keep a channel alive.
  std::uint32_t appendedBytes[9] = {};
  std::uint32_t cutterSeenBytes[9] = {};
  // The last receive filled all the room it had: bytes may wait in the
  // socket that no read event will announce, so the poll must run.
  bool socketBacklog[9] = {};
  bool pollQuiet[9] = {};
  bool appendFromReceive = false;
  bool cutHeldMark[9] = {};
  bool cutPosted = false;
};

// The message the form posts itself to cut held bytes at once.
constexpr std::uint32_t kCutHeldMessage = plat::kUserMessage + 0x300;

// TForm2::cutHeldSoon on the driver's form, when there is one.
void cutHeldFramesSoon();

}  // namespace zorv
