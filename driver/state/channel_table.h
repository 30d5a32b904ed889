#pragma once
#include <cstdint>

#include "block_layout/block_layout.h"

// The driver's whole state: fixed, process-wide tables that are zero when the
// library loads and are never freed. Every entry point, socket event, frame
// cutter and timer of the driver shares them on the caller's one thread, so
// a field read before a wait must be read again after it.
namespace zorv {

constexpr int kChannels = 9;
constexpr int kHandles = 9;
constexpr int kQueueSlots = 100;
constexpr int kNoOwner = 100;   // ownerHandle of a record nobody owns
constexpr int kNoHandle = 100;  // allocateHandle() when all nine are taken
constexpr int kNoChannel = -1;  // popResult() on an empty queue

constexpr int kRingSize = 8889;  // positions 0..8888
constexpr int kFrameBufSize = 2003;
constexpr int kJoinBufSize = 2010;
constexpr int kMaxJoined = 1996;  // payload bytes a joined answer may hold
constexpr int kInfoDataSize = 127;
constexpr int kLastBlockSize = 1361;
constexpr int kLastBlockPad = 361;  // lastBlock is zero-filled up to this length
// Copies of request blocks: a header, or the whole block where the answer
// is built from all of it.
constexpr int kBlock23Size = blocks::kHeaderLen;
constexpr int kBlock26Size = blocks::kHeaderLen;
constexpr int kBlock11Size = blocks::kService11Len;
constexpr int kRecvBlockSize = blocks::kHeaderLen;
constexpr int kSendBlockSize = 1361;
constexpr int kOpenBlockSize = blocks::kHeaderLen;
constexpr int kConnectBlockSize = blocks::kConnectLen;

// Values of Channel::resultKind.
enum ResultKind : std::int32_t {
  kNoResult = 0,
  kOpened = 1,
  kConnected = 2,
  kResetFirst = 3,
  kResetSecond = 4,
  kSent = 5,
  kService11 = 11,
  kService23 = 23,
  kInfoReady = 26,
  kDataAnswer = 221,
  kTimeout = 238,
  // The connect request's set-up ended without a confirmed link.
  kConnectFailed = 202,
};

// Values of Channel::linkState.
enum LinkState : std::int32_t {
  kLinkClosed = 0,
  kLinkTcpUp = 1,
  kLinkConfirmed = 2,
  kLinkInfoReceived = 3,
};

struct Channel {
  std::int32_t inUse;
  std::int32_t ownerHandle;
  std::uint32_t notifyWnd;
  std::uint32_t notifyMsg;
  std::int32_t resultKind;
  std::int32_t linkState;
  std::int32_t rxTail;
  std::int32_t rxHead;
  std::uint8_t rxRing[kRingSize];
  std::uint8_t frameBuf[kFrameBufSize];
  std::uint8_t joinBuf[kJoinBufSize];
  std::int32_t joinLen;
  std::int32_t joinActive;
  std::int32_t segAcked;
  std::uint8_t infoData[kInfoDataSize];
  std::uint8_t lastBlock[kLastBlockSize];
  std::uint8_t block23[kBlock23Size];
  std::uint8_t block26[kBlock26Size];
  std::uint8_t block11[kBlock11Size];
  std::uint8_t recvBlock[kRecvBlockSize];
  std::uint8_t sendBlock[kSendBlockSize];
  std::uint8_t openBlock[kOpenBlockSize];
  std::uint8_t connectBlock[kConnectBlockSize];
  std::int32_t payloadLen;
  std::uint8_t station;
  std::int32_t svc40Pending;
  std::int32_t infoFlag;
  // Matching late answers: the S7 job sent last whose answer has not come
  // (jobPending 1, its PDU reference jobRef), and the job whose time-out
  // answer has been given while its own answer may still come (lateDue 1,
  // lateRef). That answer, when it comes, is dropped: the job had its one
  // answer, and the next request's must not be taken for it.
  std::int32_t jobPending;
  std::uint16_t jobRef;
  std::int32_t lateDue;
  std::uint16_t lateRef;
};

struct HandleEntry {
  std::int32_t allocated;
  std::uint32_t notifyWnd;
  std::uint32_t notifyMsg;
};

class TForm2;

// Plain globals, zero-initialised at load: no constructor runs.
extern Channel channelTable[kChannels];
extern HandleEntry handleTable[kHandles];
extern std::int32_t resultQueue[kQueueSlots];
extern std::int32_t resultCount;
extern std::int32_t idleCount[kChannels];
extern std::int32_t answerCount[kChannels];
extern std::int32_t receiving;
extern TForm2* Form2;
// Results that found the queue full and were dropped (see pushResult).
extern std::int32_t droppedResults;

inline bool validChannel(int c) {
  return c >= 0 && c < kChannels;
}
inline bool validHandle(int h) {
  return h >= 0 && h < kHandles;
}

void resetChannelTable();
// What closing a handle does to each record it owned: no owner, no window, no
// result, no connection, empty ring, no half-joined answer, no job awaiting
// an answer, station 2. svc40Pending is kept.
void releaseRecord(Channel& r);
// Forgets a half-joined answer: its rest can never come once its connection
// or its request is gone.
void abandonJoin(Channel& r);
// Forgets the job awaiting its answer and the late answer expected.
void forgetJobs(Channel& r);
// True while the channel has an entry in the result queue.
bool queued(int channel);
void resetHandleTable();
// Binds channel h to handle h (h = 0 or 1 only) and returns h; -1 otherwise.
// A half-joined answer and the jobs of the record's earlier use are
// forgotten.
int bindRecord(int handle);
// First free handle, or kNoHandle.
int allocateHandle();

// Appends channel c to the queue. A full queue takes nothing and the call
// returns false: the newest result is the one dropped, counted in
// droppedResults.
bool pushResult(int channel);
// Oldest queued channel, or kNoChannel when the queue is empty.
int popResult();

// Every producer announces a result this way: push the channel, set its
// resultKind, post its notification message with both parameters 0. When the
// queue is full nothing of this happens and returns false: the new result is
// dropped. An older result of the channel that is still queued stays intact;
// otherwise resultKind and payloadLen are cleared, so no half result is left
// that nobody will ever fetch.
bool announceResult(int channel, std::int32_t kind);
// Posts the channel's notification message (both parameters 0).
void postNotification(int channel);

}  // namespace zorv
