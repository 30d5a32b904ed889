// Receive polls (Timer0Timer..Timer8Timer) and the answer watchdog
// (Timer9Timer). Each disables its own timer while it works, so a nested
// dispatch cannot re-enter it. A poll that would find nothing to do is kept
// quiet, so an idle link does not wake the process.
#include "driver/link/channel_traits.h"
#include "driver/link/link_form.h"
#include "driver/state/channel_table.h"
#include "platform/timer.h"

namespace zorv {

void TForm2::pollTick(int channel) {
  if (!validChannel(channel)) return;
  plat::setTimerEnabled(pollTimer[channel], false);
  if (channelSocketActive(channel)) {
    receiveStep(channel);
  } else {
    ipcut(channel);
  }
  plat::setTimerEnabled(pollTimer[channel], true);
  updatePollQuiet(channel);
}

void TForm2::updatePollQuiet(int channel) {
  if (!validChannel(channel)) return;
  const Channel& r = channelTable[channel];
  const bool quiet = r.rxHead == r.rxTail && !socketBacklog[channel];
  if (quiet == pollQuiet[channel]) return;
  pollQuiet[channel] = quiet;
  plat::setTimerQuiet(pollTimer[channel], quiet);
}

void TForm2::watchdogTick() {
  plat::setTimerEnabled(watchdogTimer, false);
  for (int i = 0; i < kChannels; ++i) {
    if (channelTable[i].inUse > 0) {
      ++idleCount[i];
    } else {
      idleCount[i] = 0;
    }
    if (idleCount[i] > kWatchdogLimit) {
      for (std::int32_t& n : idleCount) n = 0;
      // The time-out answers the request; a late rest of its answer must not
      // be glued onto the next one.
      abandonJoin(channelTable[i]);
      // A full queue drops this result; the counters are reset all the same.
      // Given, it is the pending job's one answer: its own, should it still
      // come, is dropped.
      Channel& r = channelTable[i];
      if (announceResult(i, kTimeout) && r.jobPending == 1) {
        r.jobPending = 0;
        r.lateDue = 1;
        r.lateRef = r.jobRef;
      }
    }
  }
  plat::setTimerEnabled(watchdogTimer, true);
}

}  // namespace zorv
