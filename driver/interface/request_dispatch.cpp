#include <cstdint>
#include <cstring>

#include "driver/interface/entry_points.h"
#include "driver/interface/request_block.h"
#include "driver/link/frames.h"
#include "driver/link/link_form.h"
#include "driver/link/pump_wait.h"
#include "driver/state/channel_table.h"
#include "platform/message_box.h"

namespace zorv {
namespace {

constexpr int kWorkBufSize = 1009;  // header and at most 929 data bytes
constexpr int kMaxSendData = kWorkBufSize - blocks::kHeaderLen;  // 929
constexpr std::uint32_t kIdlePassMs = 10;          // longest idle between two pumping passes
constexpr int kManagementHandles = kChannels - 6;  // handles 0..2 own records 6..8

// Waits until no SCP_receive runs; a nested send gives up after 1000 passes.
void waitWhileReceiving() {
  for (int pass = 0; pass < 1000; ++pass) {
    if (receiving == 0) return;
    pumpMessagesOnce();
    pumpWaitUntil(2, [] { return receiving == 0; });
  }
  if (receiving != 0) plat::messageBox("", "send wait 1S", plat::BoxIcon::none);
}

void copyToLastBlock(const RequestBlock& b) {
  if (b.serviceClass() != blocks::kChannelClass || b.bound() != 1) return;
  const int c = b.channel();
  if (!validChannel(c)) return;
  std::uint8_t* last = channelTable[c].lastBlock;
  std::size_t n = b.length();
  if (n > static_cast<std::size_t>(kLastBlockSize)) n = kLastBlockSize;
  // Zero-filled up to byte 360 so short blocks leave no stale tail there.
  if (n < static_cast<std::size_t>(kLastBlockPad)) std::memset(last + n, 0, kLastBlockPad - n);
  b.copyTo(last, n);
}

void takeHandleWindow(Channel& r, int handle) {
  r.notifyWnd = handleTable[handle].notifyWnd;
  r.notifyMsg = handleTable[handle].notifyMsg;
}

void service23(int handle, const RequestBlock& b) {
  const int r = handle + 6;
  channelTable[r].inUse = 1;
  idleCount[r] = 0;
  b.copyTo(channelTable[r].block23, kBlock23Size);
  takeHandleWindow(channelTable[r], handle);
  channelTable[r].ownerHandle = handle;
  announceResult(r, kService23);
}

// Services 26 and 40 hand the record to the converter information query.
void startInfoQuery(int handle, const RequestBlock& b, bool parameterBlock) {
  const int r = handle + 6;
  b.copyTo(channelTable[r].block26, kBlock26Size);
  channelTable[r].ownerHandle = handle;
  takeHandleWindow(channelTable[r], handle);
  channelTable[r].resultKind = kNoResult;
  if (parameterBlock) channelTable[r].svc40Pending = -1;
  // Only handles 0 and 1 have a query timer (Timer200, Timer201).
  if (Form2 == nullptr || !Form2->enableInfoTimer(handle)) return;
  if (parameterBlock) return;
  // The query's run disables its timer first and ends inside this loop.
  while (Form2 != nullptr && Form2->infoTimerEnabled(handle)) {
    pumpMessagesOnce();
    if (Form2 == nullptr || !Form2->infoTimerEnabled(handle)) break;
    idleUntilInput(kIdlePassMs);
  }
}

void service11(int handle, const RequestBlock& b) {
  const int r = handle + 6;
  b.copyTo(channelTable[r].block11, kBlock11Size);
  takeHandleWindow(channelTable[r], handle);
  announceResult(r, kService11);
}

void openRequest(int handle, const RequestBlock& b) {
  const int c = bindRecord(handle);
  if (c < 0) return;
  b.copyTo(channelTable[c].openBlock, kOpenBlockSize);
  channelTable[c].ownerHandle = handle;
  announceResult(c, kOpened);
}

// True once the channel's set-up has given up: its timer is off and no run of
// it is in progress (checked only after the run had a chance to start).
bool setupGaveUp(int c, bool hasTimer, int passes) {
  if (!hasTimer || Form2 == nullptr) return true;
  if (passes == 0) return false;
  return !Form2->setupTimerEnabled(c) && !Form2->setupRunning(c);
}

void connectRequest(const RequestBlock& b) {
  const int c = b.channel();
  if (!validChannel(c)) return;
  channelTable[c].station = b.station();
  std::memcpy(channelTable[c].connectBlock, channelTable[c].lastBlock, kConnectBlockSize);
  const bool hasTimer = Form2 != nullptr && Form2->enableSetupTimer(c);
  // The failure answer below is this request's one answer: the set-up run
  // must not queue its own.
  if (hasTimer) Form2->connectWaiting[c] = true;
  // Success is tested first: a confirmed channel answers at once.
  for (int passes = 0;; ++passes) {
    if (channelTable[c].linkState == kLinkConfirmed) {
      if (hasTimer && Form2 != nullptr) Form2->connectWaiting[c] = false;
      announceResult(c, kConnected);
      return;
    }
    if (setupGaveUp(c, hasTimer, passes)) {
      if (hasTimer && Form2 != nullptr) Form2->connectWaiting[c] = false;
      announceResult(c, kConnectFailed);
      return;
    }
    if (passes > 0) idleUntilInput(kIdlePassMs);
    pumpMessagesOnce();
  }
}

void resetRequest(const RequestBlock& b) {
  const int c = b.channel();
  if (!validChannel(c)) {
    plat::messageBox("", "out channel number in rst phase", plat::BoxIcon::none);
    return;
  }
  if (Form2 != nullptr) Form2->closeChannelSocket(c);
  pumpMessagesOnce();
  for (int pass = 0; pass < 1000; ++pass) {
    pumpMessagesOnce();
    pumpWaitUntil(10, [c] { return channelTable[c].linkState == kLinkClosed; });
    if (channelTable[c].linkState == kLinkClosed) break;
  }
  announceResult(c, kResetFirst);
}

void receiveRequest(const RequestBlock& b) {
  const int c = b.channel();
  if (!validChannel(c)) return;
  b.copyTo(channelTable[c].recvBlock, kRecvBlockSize);
}

// Drops a result the caller did not fetch in time, with the whole queue and
// the channel's unread bytes.
void giveUpUnansweredResult(int c) {
  Channel& r = channelTable[c];
  r.resultKind = kNoResult;
  r.payloadLen = 0;
  resultCount = 0;
  r.rxTail = r.rxHead;
  abandonJoin(r);
}

// A send that cannot be carried out still answers, with the time-out answer,
// but first lets the result already waiting be fetched as a valid send does.
void refuseSend(int c) {
  for (int pass = 0; pass < 101; ++pass) {
    if (channelTable[c].resultKind == kNoResult) break;
    pumpMessagesOnce();
    pumpWait(10);
  }
  if (channelTable[c].resultKind != kNoResult) giveUpUnansweredResult(c);
  announceResult(c, kTimeout);
}

// The job sent last awaits the answer with its reference. A new job with the
// reference of the one that timed out could not be told from it: its answer
// is then taken as it comes.
void noteJob(Channel& r, const std::uint8_t* data, int count) {
  const auto len = static_cast<std::size_t>(count);
  std::uint16_t ref = 0;
  r.jobPending = frames::s7AwaitsAnswer(data, len, ref) ? 1 : 0;
  r.jobRef = ref;
  if (r.jobPending == 1 && r.lateDue == 1 && r.lateRef == ref) r.lateDue = 0;
}

void sendRequest(const RequestBlock& b) {
  const int c = b.channel();
  if (!validChannel(c)) return;
  int count = b.dataLength();
  // Nothing that would not fit the work buffer or lies beyond the block is
  // sent; the caller gets the time-out answer instead of a confirmation.
  if (b.length() > static_cast<std::size_t>(kSendBlockSize) || count > kMaxSendData ||
      static_cast<std::size_t>(blocks::kHeaderLen + count) > b.length()) {
    refuseSend(c);
    return;
  }
  // The header and the data are all the work buffer needs; a longer block's
  // tail stays out of it.
  std::uint8_t work[kWorkBufSize];
  b.copyTo(work, static_cast<std::size_t>(blocks::kHeaderLen + count));
  b.copyTo(channelTable[c].sendBlock, b.length());

  std::uint8_t segment[frames::kHeaderLen + frames::kMaxSegmentData];
  for (int k = 0;; ++k) {
    const int n = count > frames::kMaxSegmentData ? frames::kMaxSegmentData : count;
    const int rest = count - n;
    frames::writeSegmentHeader(segment, n, rest > 0);
    std::memcpy(segment + frames::kHeaderLen,
                work + blocks::kHeaderLen + frames::kMaxSegmentData * k, n);
    channelTable[c].segAcked = 0;

    for (int pass = 0; pass < 201; ++pass) {
      if (channelTable[c].linkState == kLinkConfirmed) break;
      pumpMessagesOnce();
      pumpWaitUntil(10, [c] { return channelTable[c].linkState == kLinkConfirmed; });
    }
    for (int pass = 0; pass < 101; ++pass) {
      if (channelTable[c].resultKind == kNoResult) break;
      pumpMessagesOnce();
      pumpWaitUntil(10, [c] { return channelTable[c].resultKind == kNoResult; });
    }
    if (channelTable[c].resultKind != kNoResult) giveUpUnansweredResult(c);
    // Holds the frame cutters off until the confirmation is fetched.
    if (rest == 0) channelTable[c].resultKind = kSent;

    // A 13-byte job whose bytes 1, 7 and 12 are 3, 1, 28 counts as answered
    // once already.
    const bool countedJob = n == 13 && segment[8] == 3 && segment[14] == 1 && segment[19] == 28;
    answerCount[c] = countedJob ? 1 : 0;
    if (rest == 0) noteJob(channelTable[c], work + blocks::kHeaderLen, b.dataLength());
    if (Form2 != nullptr) Form2->sendOnChannel(c, segment, n + frames::kHeaderLen);
    idleCount[c] = 0;
    if (rest == 0) break;

    for (int pass = 0; pass < 101; ++pass) {
      pumpMessagesOnce();
      if (channelTable[c].segAcked == 1 && channelTable[c].resultKind == kNoResult) {
        channelTable[c].segAcked = 0;
        break;
      }
      pumpWaitUntil(10, [c] {
        return channelTable[c].segAcked == 1 && channelTable[c].resultKind == kNoResult;
      });
    }
    count = rest;
  }
  announceResult(c, kSent);
}

}  // namespace

std::int32_t scpSend(std::int32_t handle, std::uint16_t length, const std::uint8_t* block) {
  const RequestBlock b(block, length);
  waitWhileReceiving();
  copyToLastBlock(b);
  const bool managementHandle = handle >= 0 && handle < kManagementHandles;
  switch (classify(b)) {
    case RequestKind::service23:
      if (managementHandle) service23(handle, b);
      break;
    case RequestKind::service26:
      if (managementHandle) startInfoQuery(handle, b, false);
      break;
    case RequestKind::service40:
      if (managementHandle) startInfoQuery(handle, b, true);
      break;
    case RequestKind::service11:
      if (managementHandle) service11(handle, b);
      break;
    case RequestKind::open:
      openRequest(handle, b);
      break;
    case RequestKind::connect:
      connectRequest(b);
      break;
    case RequestKind::reset:
      resetRequest(b);
      break;
    case RequestKind::receiveIgnored:
      break;
    case RequestKind::receive:
      receiveRequest(b);
      break;
    case RequestKind::send:
      sendRequest(b);
      break;
    case RequestKind::none:
      break;
  }
  return 0;
}

}  // namespace zorv
