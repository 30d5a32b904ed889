// Receive stream reassembly: socket to ring, ring to frames, frames to
// answers (ipcut0..ipcut8 are the one cutter below, rows of kChannelTraits).
#include <cstring>

#include "driver/link/channel_traits.h"
#include "driver/link/frames.h"
#include "driver/link/link_form.h"
#include "driver/link/pump_wait.h"
#include "driver/state/channel_table.h"
#include "platform/client_socket.h"

namespace zorv {
namespace {

// Values of joinActive: 2 marks an answer too long for joinBuf, whose
// remaining pieces are acknowledged but not kept.
constexpr std::int32_t kJoinIdle = 0;
constexpr std::int32_t kJoining = 1;
constexpr std::int32_t kJoinDiscarding = 2;

bool ringIndexOk(std::int32_t i) {
  return i >= 0 && i < kRingSize;
}

// Unread bytes between rxTail and rxHead; a record whose indices were
// corrupted is treated as empty rather than read out of bounds.
int unreadBytes(const Channel& r) {
  if (!ringIndexOk(r.rxTail) || !ringIndexOk(r.rxHead)) return 0;
  int n = r.rxHead - r.rxTail;
  return n < 0 ? n + kRingSize : n;
}

// The guard that keeps every cutter from overwriting frameBuf while a result
// of channels 0..5 waits to be collected.
bool cuttingAllowed(int c) {
  for (int i = 0; i < kSetupChannels; ++i) {
    if (channelTable[i].payloadLen != 0 || channelTable[i].resultKind != kNoResult) return false;
  }
  if (kChannelTraits[c].guardsOwnAnswer) {
    const Channel& r = channelTable[c];
    if (r.payloadLen != 0 || r.resultKind != kNoResult) return false;
  }
  return true;
}

void endJoin(Channel& r) {
  r.joinActive = kJoinIdle;
  r.joinLen = frames::kHeaderLen;
}

// Joined payload bytes so far, or -1 when joinLen is not a sane value.
int joinedBytes(const Channel& r) {
  int n = r.joinLen - frames::kHeaderLen;
  return (n < 0 || n > kMaxJoined) ? -1 : n;
}

// Byte k (7 <= k < L) of a piece goes to joinBuf[joinLen + k].
void storePiece(Channel& r, int L) {
  for (int k = frames::kHeaderLen; k < L; ++k) r.joinBuf[r.joinLen + k] = r.frameBuf[k];
  r.joinLen += L - frames::kHeaderLen;
}

// Data phase. Returns with the frame fully handled; may pump messages.
void handleDataFrame(TForm2& form, int c, int L) {
  Channel& r = channelTable[c];
  const bool joining = r.joinActive != kJoinIdle;
  if (L <= frames::kAckMaxLen) {
    r.segAcked = 1;
    return;
  }
  // While joining, a short piece is the answer's last one; otherwise it is
  // neither an acknowledgement nor an answer.
  if (L <= frames::kDroppedMaxLen && !joining) return;

  const bool segment = frames::isAnswerSegment(r.frameBuf, static_cast<std::size_t>(L));
  // Set before the pause so the guard holds the other cutters back.
  r.payloadLen = L - frames::kHeaderLen;
  form.sendOnChannel(c, frames::kAnswerAck, sizeof frames::kAnswerAck);
  if (kChannelTraits[c].pauseAfterAnswerAck) pumpWait(kAnswerAckPauseMs);

  // Everything below reads the record afresh: the pause dispatched messages.
  if (segment) {
    r.payloadLen = 0;
    if (r.joinActive == kJoinDiscarding) return;
    r.joinActive = kJoining;
    const int joined = joinedBytes(r);
    if (joined < 0 || joined + (L - frames::kHeaderLen) > kMaxJoined) {
      // Too long for joinBuf: drop the answer, still ack until its end.
      r.joinActive = kJoinDiscarding;
      r.joinLen = frames::kHeaderLen;
      return;
    }
    storePiece(r, L);
    return;
  }

  // A whole answer, or the final piece of a joined one.
  if (r.joinActive == kJoinDiscarding) {
    endJoin(r);
    r.payloadLen = 0;
    return;
  }
  if (r.joinActive == kJoining) {
    const int joined = joinedBytes(r);
    if (joined < 0 || joined + (L - frames::kHeaderLen) > kMaxJoined) {
      endJoin(r);
      r.payloadLen = 0;
      return;
    }
    storePiece(r, L);
    r.payloadLen = r.joinLen - frames::kHeaderLen;
    // frameBuf becomes 7 zero bytes and the joined payload.
    std::memset(r.frameBuf, 0, frames::kHeaderLen);
    std::memcpy(r.frameBuf + frames::kHeaderLen, r.joinBuf + 2 * frames::kHeaderLen,
                static_cast<std::size_t>(r.payloadLen));
  }
  endJoin(r);
  std::uint16_t ref = 0;
  const bool s7 = frames::s7Reference(r.frameBuf + frames::kHeaderLen,
                                      static_cast<std::size_t>(r.payloadLen), ref);
  if (s7 && r.lateDue == 1 && ref == r.lateRef) {
    // The answer of a job that had its time-out answer: acknowledged, and
    // no more.
    r.lateDue = 0;
    r.payloadLen = 0;
    return;
  }
  // An answer dropped on a full queue must not end a receive wait.
  if (!announceResult(c, kDataAnswer)) return;
  ++answerCount[c];
  if (s7 && r.jobPending == 1 && ref == r.jobRef) r.jobPending = 0;
}

void handleHandshakeFrame(int c, int L) {
  Channel& r = channelTable[c];
  const auto len = static_cast<std::size_t>(L);
  if (frames::isConnectionConfirm(r.frameBuf, len)) {
    r.linkState = kLinkConfirmed;
  } else if (frames::isInfoAnswer(r.frameBuf, len)) {
    r.infoFlag = r.frameBuf[frames::kInfoModeOffset] == 1 ? 1 : 0;
    std::memcpy(r.infoData, r.frameBuf + frames::kInfoTableOffset, kInfoDataSize);
    r.linkState = kLinkInfoReceived;
  }
}

}  // namespace

void TForm2::receiveStep(int channel) {  // ClientSocket0Read..ClientSocket8Read
  if (!validChannel(channel)) return;
  Channel& r = channelTable[channel];
  // Only as much as the ring can take: unread bytes are never overwritten,
  // the rest waits in the socket for the next read or poll.
  int room = kRingMaxUnread - unreadBytes(r);
  if (room > kReceiveBufferSize) room = kReceiveBufferSize;
  socketBacklog[channel] = true;
  if (room > 0) {
    std::uint8_t buffer[kReceiveBufferSize];
    int n = plat::socketReceive(clientSocket[channel], buffer, room);
    if (n > room) n = room;
    socketBacklog[channel] = n == room;
    // The poll's state is settled once, after the cut below.
    appendFromReceive = true;
    appendToRing(channel, buffer, n);
    appendFromReceive = false;
  }
  ipcut(channel);
  updatePollQuiet(channel);
}

void TForm2::appendToRing(int channel, const std::uint8_t* bytes, int count) {
  if (!validChannel(channel) || bytes == nullptr) return;
  Channel& r = channelTable[channel];
  if (!ringIndexOk(r.rxHead)) r.rxHead = 0;
  for (int i = 0; i < count; ++i) {
    r.rxRing[r.rxHead] = bytes[i];
    if (++r.rxHead >= kRingSize) r.rxHead = 0;
  }
  if (count > 0) {
    appendedBytes[channel] += static_cast<std::uint32_t>(count);
    if (!appendFromReceive) updatePollQuiet(channel);
  }
}

void TForm2::movetop(int n, int v) {
  if (!validChannel(n)) return;
  Channel& r = channelTable[n];
  if (!ringIndexOk(r.rxTail) || v < 0 || v >= kRingSize) return;
  r.rxTail += v;
  if (r.rxTail >= kRingSize) r.rxTail -= kRingSize;
}

std::uint8_t TForm2::getdata(int n, int v) const {
  if (!validChannel(n)) return 0;
  const Channel& r = channelTable[n];
  if (!ringIndexOk(r.rxTail) || v < 0 || v >= kRingSize) return 0;
  int i = r.rxTail + v;
  if (i >= kRingSize) i -= kRingSize;
  return r.rxRing[i];
}

void TForm2::ipcut(int channel) {  // ipcut0..ipcut8
  if (!validChannel(channel)) return;
  const int c = channel;
  const ChannelTraits& traits = kChannelTraits[c];
  Channel& r = channelTable[c];
  if (unreadBytes(r) == 0) return;
  if (!cuttingAllowed(c)) {
    holdForCut(c);
    return;
  }
  if (cutterSeenBytes[c] != appendedBytes[c]) {
    cutterSeenBytes[c] = appendedBytes[c];
    idleCount[c] = 0;
  }

  int L = 0;
  for (;;) {
    while (getdata(c, 0) != frames::kTpktVersion) {
      movetop(c, 1);
      if (unreadBytes(r) == 0 || !traits.discardUntilFrameStart) return;
    }
    if (unreadBytes(r) < 4) return;
    L = getdata(c, 3);
    if (L >= 4) break;
    // A 3 whose length could never be consumed is not a frame start.
    movetop(c, 1);
    if (unreadBytes(r) == 0 || !traits.discardUntilFrameStart) return;
  }
  if (unreadBytes(r) < L) return;  // cut once the last byte is in
  for (int i = 0; i < L; ++i) r.frameBuf[i] = getdata(c, i);
  movetop(c, L);  // consumed before anything can wait

  if (r.linkState == kLinkConfirmed) {
    handleDataFrame(*this, c, L);
  } else if (r.linkState == kLinkTcpUp) {
    handleHandshakeFrame(c, L);
  }
  // A step cuts one frame; the next one gets a step of its own at once.
  if (unreadBytes(r) > 0) cutAgainSoon(c);
}

bool TForm2::cutWouldProceed(int channel) const {
  return validChannel(channel) && unreadBytes(channelTable[channel]) > 0 && cuttingAllowed(channel);
}

}  // namespace zorv
