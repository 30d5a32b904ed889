#include "driver/state/channel_table.h"

#include "platform/window.h"

namespace zorv {

// Zero at load; the first open puts them into their start state.
Channel channelTable[kChannels];
HandleEntry handleTable[kHandles];
std::int32_t resultQueue[kQueueSlots];
std::int32_t resultCount;
std::int32_t idleCount[kChannels];
std::int32_t answerCount[kChannels];
std::int32_t receiving;
TForm2* Form2;
std::int32_t droppedResults;

void abandonJoin(Channel& r) {
  r.joinActive = 0;
  r.joinLen = 7;
}

void forgetJobs(Channel& r) {
  r.jobPending = 0;
  r.lateDue = 0;
}

void releaseRecord(Channel& r) {
  abandonJoin(r);
  forgetJobs(r);
  r.inUse = 0;
  r.notifyWnd = 0;
  r.notifyMsg = 0;
  r.resultKind = kNoResult;
  r.linkState = kLinkClosed;
  r.payloadLen = 0;
  r.station = 2;
  r.rxTail = 0;
  r.rxHead = 0;
  r.ownerHandle = kNoOwner;
}

void resetChannelTable() {
  for (Channel& r : channelTable) {
    releaseRecord(r);
    r.svc40Pending = 0;
  }
}

void resetHandleTable() {
  for (HandleEntry& h : handleTable) h = HandleEntry{};
}

int bindRecord(int handle) {
  if (handle != 0 && handle != 1) return -1;
  Channel& r = channelTable[handle];
  r.inUse = 1;
  idleCount[handle] = 0;
  r.notifyWnd = handleTable[handle].notifyWnd;
  r.notifyMsg = handleTable[handle].notifyMsg;
  r.resultKind = kNoResult;
  r.linkState = kLinkClosed;
  r.payloadLen = 0;
  r.station = 2;
  r.rxTail = 0;
  r.rxHead = 0;
  abandonJoin(r);
  forgetJobs(r);
  r.ownerHandle = handle;
  return handle;
}

int allocateHandle() {
  for (int h = 0; h < kHandles; ++h) {
    if (handleTable[h].allocated == 0) {
      handleTable[h] = HandleEntry{1, 0, 0};
      return h;
    }
  }
  return kNoHandle;
}

bool pushResult(int channel) {
  if (resultCount < 0) resultCount = 0;
  if (resultCount >= kQueueSlots) {
    ++droppedResults;
    return false;
  }
  resultQueue[resultCount] = channel;
  ++resultCount;
  return true;
}

int popResult() {
  if (resultCount <= 0) return kNoChannel;
  int first = resultQueue[0];
  // Slot 99 keeps its old value: callers only look below resultCount.
  for (int i = 1; i < kQueueSlots; ++i) resultQueue[i - 1] = resultQueue[i];
  --resultCount;
  return first;
}

bool queued(int channel) {
  for (int i = 0; i < resultCount && i < kQueueSlots; ++i) {
    if (resultQueue[i] == channel) return true;
  }
  return false;
}

bool announceResult(int channel, std::int32_t kind) {
  if (!validChannel(channel)) return false;
  Channel& r = channelTable[channel];
  if (!pushResult(channel)) {
    // The caller was told of the channel's older result: it stays whole. An
    // entry left behind by a result already handed out or released is none.
    if (queued(channel) && r.resultKind != kNoResult) return false;
    // Nobody would ever fetch it: leave no half result behind.
    r.resultKind = kNoResult;
    r.payloadLen = 0;
    return false;
  }
  r.resultKind = kind;
  postNotification(channel);
  return true;
}

void postNotification(int channel) {
  if (!validChannel(channel)) return;
  const Channel& r = channelTable[channel];
  plat::postMessage(r.notifyWnd, r.notifyMsg, 0, 0);
}

}  // namespace zorv
