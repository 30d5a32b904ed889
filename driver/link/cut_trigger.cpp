// Cutting at once: bytes left in a ring by a cutter step get a step of their
// own as soon as the cutting guard lets them through, from a message the
// form posts itself. The receive polls stay as the backstop.
#include "driver/link/link_form.h"
#include "driver/state/channel_table.h"
#include "platform/window.h"

namespace zorv {

void TForm2::holdForCut(int channel) {
  if (validChannel(channel)) cutHeldMark[channel] = true;
}

void TForm2::cutAgainSoon(int channel) {
  holdForCut(channel);
  cutHeldSoon();
}

void TForm2::cutHeldSoon() {
  if (cutPosted) return;
  for (int c = 0; c < kChannels; ++c) {
    if (!cutHeldMark[c] || !cutWouldProceed(c)) continue;
    // One message at a time: its handler serves every marked channel.
    cutPosted = plat::postMessage(window, kCutHeldMessage, 0, 0);
    return;
  }
}

void TForm2::cutHeld() {
  cutPosted = false;
  for (int c = 0; c < kChannels; ++c) {
    if (!cutHeldMark[c]) continue;
    cutHeldMark[c] = false;
    // The same step a read event or poll tick runs, guard included; it marks
    // the channel again if something is still left.
    ipcut(c);
    updatePollQuiet(c);
  }
}

void cutHeldFramesSoon() {
  if (Form2 != nullptr) Form2->cutHeldSoon();
}

}  // namespace zorv
