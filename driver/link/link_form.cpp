#include "driver/link/link_form.h"

#include <exception>

#include "driver/link/channel_traits.h"
#include "driver/state/channel_table.h"
#include "platform/application.h"
#include "platform/message_box.h"

namespace zorv {
namespace {

constexpr const char* kBoxCaption = "ZORV_MPI";

// The form is never shown; its window gives the components a home on the
// caller's thread and takes the one message the form posts itself.
void formWindowProc(void* context, std::uint32_t message, std::uintptr_t, std::intptr_t);

// Nothing raised inside an event may unwind through the platform: it goes to
// the application's error report, which ends the run that raised it.
template <typename Run>
void guarded(Run run) {
  try {
    run();
  } catch (const std::exception& e) {
    plat::reportError(e.what());
  } catch (...) {
    plat::reportError("unknown error");
  }
}

// ClientSocket0..ClientSocket8: Connecting, Connect, Disconnect, Read, Error.
void onClientSocketEvent(void* context, plat::SocketEvent event, int* errorCode) {
  auto* slot = static_cast<TForm2::Slot*>(context);
  const int c = slot->channel;
  if (!validChannel(c)) return;
  switch (event) {
    case plat::SocketEvent::connecting:
      break;
    case plat::SocketEvent::connect:
      channelTable[c].linkState = kLinkTcpUp;
      break;
    case plat::SocketEvent::disconnect:
      channelTable[c].linkState = kLinkClosed;
      break;
    case plat::SocketEvent::read:
      guarded([&] { slot->form->receiveStep(c); });
      break;
    case plat::SocketEvent::error:
      // Swallowed: a failed attempt shows only as a missing linkState 1.
      if (errorCode != nullptr) *errorCode = 0;
      break;
  }
}

void onPollTimer(void* context) {  // Timer0Timer..Timer8Timer
  auto* slot = static_cast<TForm2::Slot*>(context);
  guarded([&] { slot->form->pollTick(slot->channel); });
}

void onSetupTimer(void* context) {  // Timer100Timer..Timer105Timer
  auto* slot = static_cast<TForm2::Slot*>(context);
  guarded([&] { slot->form->setupRun(slot->channel); });
}

void onInfoTimer(void* context) {  // Timer200Timer, Timer201Timer
  auto* slot = static_cast<TForm2::Slot*>(context);
  guarded([&] { slot->form->infoQueryRun(slot->channel); });
}

void onWatchdogTimer(void* context) {  // Timer9Timer
  auto* form = static_cast<TForm2*>(context);
  guarded([&] { form->watchdogTick(); });
}

void formWindowProc(void* context, std::uint32_t message, std::uintptr_t, std::intptr_t) {
  auto* form = static_cast<TForm2*>(context);
  if (message == kCutHeldMessage && form != nullptr) guarded([&] { form->cutHeld(); });
}

}  // namespace

TForm2* TForm2::create() {
  auto* form = new TForm2();
  form->window = plat::createWindow(formWindowProc, form);
  for (int c = 0; c < kChannels; ++c) {
    form->slot[c] = Slot{form, c};
    form->clientSocket[c] = plat::createClientSocket(onClientSocketEvent, &form->slot[c]);
  }
  for (int c = 0; c < kChannels; ++c) {
    form->pollTimer[c] =
        plat::createTimer(kChannelTraits[c].pollIntervalMs, true, onPollTimer, &form->slot[c]);
  }
  form->watchdogTimer = plat::createTimer(kWatchdogIntervalMs, true, onWatchdogTimer, form);
  for (int c = 0; c < kSetupChannels; ++c) {
    form->setupTimer[c] =
        plat::createTimer(kChannelTraits[c].setupIntervalMs, false, onSetupTimer, &form->slot[c]);
  }
  for (int h = 0; h < kInfoTimers; ++h) {
    const int c = kFirstInfoChannel + h;
    form->infoTimer[h] =
        plat::createTimer(kChannelTraits[c].infoIntervalMs, false, onInfoTimer, &form->slot[c]);
  }
  return form;
}

void TForm2::destroy(TForm2* form) {
  if (form == nullptr) return;
  for (plat::TimerId& t : form->pollTimer) plat::destroyTimer(t);
  plat::destroyTimer(form->watchdogTimer);
  for (plat::TimerId& t : form->setupTimer) plat::destroyTimer(t);
  for (plat::TimerId& t : form->infoTimer) plat::destroyTimer(t);
  for (plat::SocketId& s : form->clientSocket) plat::destroyClientSocket(s);
  plat::destroyWindow(form->window);
  delete form;
}

void TForm2::openChannelSocket(std::int32_t channel, std::int32_t port, const char* host,
                               std::int32_t active) {
  if (!validChannel(channel)) {
    plat::messageBox(kBoxCaption, "out channel number in open socket phase", plat::BoxIcon::none);
    return;
  }
  // A new connection continues nothing of the last one: its unread bytes and
  // a half-joined answer would be glued onto the next answer.
  Channel& r = channelTable[channel];
  if (r.rxHead >= 0 && r.rxHead < kRingSize) r.rxTail = r.rxHead;
  abandonJoin(r);
  const plat::SocketId s = clientSocket[channel];
  plat::setSocketPort(s, port);
  plat::setSocketHost(s, host != nullptr ? host : "");
  plat::setSocketActive(s, active != 0);
}

void TForm2::sendOnChannel(std::int32_t channel, const std::uint8_t* bytes, std::int32_t count) {
  if (!validChannel(channel)) {
    plat::messageBox(kBoxCaption, "out channel number in  socket sendbuf phase",
                     plat::BoxIcon::none);
    return;
  }
  if (bytes == nullptr || count <= 0) return;
  plat::socketSend(clientSocket[channel], bytes, count);  // count sent is not looked at
}

void TForm2::closeChannelSocket(int channel) {
  if (!validChannel(channel)) return;
  Channel& r = channelTable[channel];
  // A job that has had no answer of its own (none yet, or the watchdog's
  // time-out answer) must never reach the converter later: a graceful close
  // leaves its bytes to the kernel, which sends them again once a broken
  // link returns. A reset drops them. Nothing of that connection can come
  // back, so neither match is awaited any longer.
  const bool unanswered = r.jobPending == 1 || r.lateDue == 1;
  const plat::SocketId s = clientSocket[channel];
  if (plat::socketActive(s)) {
    if (unanswered)
      plat::abortSocket(s);
    else
      plat::setSocketActive(s, false);
  }
  forgetJobs(r);
}

bool TForm2::channelSocketActive(int channel) const {
  return validChannel(channel) && plat::socketActive(clientSocket[channel]);
}

bool TForm2::enableSetupTimer(int channel) {
  if (channel < 0 || channel >= kSetupChannels) return false;
  plat::setTimerEnabled(setupTimer[channel], true);
  return true;
}

bool TForm2::setupTimerEnabled(int channel) const {
  if (channel < 0 || channel >= kSetupChannels) return false;
  return plat::timerEnabled(setupTimer[channel]);
}

bool TForm2::setupRunning(int channel) const {
  if (channel < 0 || channel >= kSetupChannels) return false;
  return setupActive[channel];
}

bool TForm2::enableInfoTimer(int handle) {
  if (handle < 0 || handle >= kInfoTimers) return false;
  plat::setTimerEnabled(infoTimer[handle], true);
  return true;
}

bool TForm2::infoTimerEnabled(int handle) const {
  if (handle < 0 || handle >= kInfoTimers) return false;
  return plat::timerEnabled(infoTimer[handle]);
}

}  // namespace zorv
