// Converter information query on channels 6 and 7 (Timer200Timer,
// Timer201Timer): connect to port 511, send F8, wait for F9.
#include "driver/link/channel_traits.h"
#include "driver/link/converter_address.h"
#include "driver/link/frames.h"
#include "driver/link/link_form.h"
#include "driver/link/pump_wait.h"
#include "driver/state/channel_table.h"
#include "platform/timer.h"

namespace zorv {

void TForm2::infoQueryRun(int channel) {
  const int h = channel - kFirstInfoChannel;
  if (h < 0 || h >= kInfoTimers) return;
  const int c = channel;
  plat::setTimerEnabled(infoTimer[h], false);

  closeChannelSocket(c);
  char address[kAddressCapacity];
  readConverterAddress(address, sizeof address);
  channelTable[c].linkState = kLinkClosed;
  // An empty address raises here and ends the run with nothing queued.
  openChannelSocket(c, frames::kInfoPort, address, 1);

  for (int pass = 0; pass < kConnectPasses; ++pass) {
    pumpMessagesOnce();
    pumpWait(kPassWaitMs);
    if (channelTable[c].linkState == kLinkTcpUp) {
      sendOnChannel(c, frames::kInfoRequest, frames::kInfoRequestLen);
      break;
    }
  }
  // The answer wait runs whether or not the request went out.
  for (int pass = 0; pass < kConfirmPasses; ++pass) {
    pumpMessagesOnce();
    pumpWait(kPassWaitMs);
    if (channelTable[c].linkState == kLinkInfoReceived) break;
  }
  if (channelTable[c].linkState == kLinkInfoReceived) {
    announceResult(c, kInfoReady);
  } else {
    channelTable[c].svc40Pending = 0;
    announceResult(c, kTimeout);
  }
}

}  // namespace zorv
