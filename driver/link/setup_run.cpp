// Connection set-up of channels 0..5 (Timer100Timer..Timer105Timer): TCP
// connect, CR, wait for the CC. One attempt per enabling of the timer.
#include <cstring>

#include "driver/link/channel_traits.h"
#include "driver/link/converter_address.h"
#include "driver/link/frames.h"
#include "driver/link/link_form.h"
#include "driver/link/pump_wait.h"
#include "driver/state/channel_table.h"
#include "platform/timer.h"

namespace zorv {
namespace {

// setupRunning() is true for exactly as long as the run, however it ends.
class RunningFlag {
 public:
  explicit RunningFlag(bool& flag) : flag_(flag) { flag_ = true; }
  ~RunningFlag() { flag_ = false; }
  RunningFlag(const RunningFlag&) = delete;
  RunningFlag& operator=(const RunningFlag&) = delete;

 private:
  bool& flag_;
};

}  // namespace

void TForm2::setupRun(int channel) {
  if (channel < 0 || channel >= kSetupChannels) return;
  const int c = channel;
  plat::setTimerEnabled(setupTimer[c], false);  // no re-entry while it pumps
  RunningFlag running(setupActive[c]);

  closeChannelSocket(c);
  char address[kAddressCapacity];
  readConverterAddress(address, sizeof address);
  channelTable[c].linkState = kLinkClosed;
  // An empty address raises here and ends the run: nothing sent or queued.
  openChannelSocket(c, frames::stationPort(channelTable[c].station), address, 1);

  for (int pass = 0; pass < kConnectPasses; ++pass) {
    pumpMessagesOnce();
    pumpWait(kPassWaitMs);
    if (channelTable[c].linkState == kLinkTcpUp) {
      std::uint8_t cr[frames::kCrLen];
      std::memcpy(cr, frames::kConnectionRequest, sizeof cr);
      std::memset(channelTable[c].recvBlock, 0, kRecvBlockSize);
      sendOnChannel(c, cr, frames::kCrLen);
      break;
    }
  }
  if (channelTable[c].linkState != kLinkTcpUp) return;

  for (int pass = 0; pass < kConfirmPasses; ++pass) {
    pumpMessagesOnce();
    pumpWait(kPassWaitMs);
    if (channelTable[c].linkState == kLinkConfirmed) break;
  }
  // The socket stays open either way; the next run closes it first.
  if (kChannelTraits[c].reportsMissingCc && channelTable[c].linkState != kLinkConfirmed &&
      !connectWaiting[c]) {
    announceResult(c, kDataAnswer);
  }
}

}  // namespace zorv
