// Fuzz target: the bytes an S7 client sends a worker, through the stream
// cutter and the request policy to the answers it gets, with a fake
// controller in place of the driver. Input: a flags byte (bit 0 read-only,
// bit 1 a controller that answers Setup Communication with more than it was
// asked), a chunk size byte, then the client's stream, handed on in chunks
// as the reader reads: only once what is buffered is less than a packet.
#include <cstdint>
#include <cstdlib>
#include <deque>

#include "gateway/access/request_policy.h"
#include "gateway/wire/client_stream.h"
#include "gateway/worker/job_gate.h"

namespace {

using gw::Bytes;

void require(bool ok) {
  if (!ok) std::abort();
}

std::size_t get16(const Bytes& b, std::size_t at) {
  return static_cast<std::size_t>(b[at] << 8 | b[at + 1]);
}

// What a controller would answer: Setup Communication with its parameter
// (raised if asked to), anything else with a short ack-data of its reference.
Bytes controllerAnswer(const Bytes& request, bool greedy) {
  const bool setup = request[1] == 1 && request[10] == 0xF0;
  Bytes a(setup ? 20 : 18, 0);
  a[0] = 0x32;
  a[1] = 0x03;
  a[4] = request[4];
  a[5] = request[5];
  if (setup) {
    // F0 00 CC CC DD DD PP PP as asked, or 8 jobs and PDU 960 when greedy
    a[7] = 8;
    for (std::size_t i = 0; i < 8; ++i) a[12 + i] = request[10 + i];
    if (greedy) a[15] = 8, a[17] = 8, a[18] = 0x03, a[19] = 0xC0;
    return a;
  }
  // FF 04 00 08 | 00: one item of one byte
  a[7] = 2;
  a[9] = 4;
  a[12] = request.size() > 10 ? request[10] : 0;
  a[13] = 1;
  a[14] = 0xFF;
  a[15] = 0x04;
  a[17] = 0x08;
  return a;
}

void serve(const gw::ClientEvent& e, bool readOnly, bool greedy, gw::Negotiated& n) {
  const gw::RequestDecision d = e.kind == gw::ClientEvent::oversized
                                    ? gw::decideOversized(e.tsdu, e.length)
                                    : gw::decideRequest(e.tsdu, readOnly);
  if (e.kind == gw::ClientEvent::oversized) require(e.length > gw::kMaxRequestPdu);
  if (d.kind == gw::RequestDecision::endClient) {
    require(!d.note.empty());
    return;
  }
  if (d.kind == gw::RequestDecision::answer) {
    // An error answer for the job it names, with its reference.
    require(d.bytes.size() >= 12 && d.bytes[0] == 0x32);
    require(d.bytes[4] == e.tsdu[4] && d.bytes[5] == e.tsdu[5]);
    require(get16(d.bytes, 6) + get16(d.bytes, 8) + (d.bytes[1] == 7 ? 10 : 12) == d.bytes.size());
    return;
  }
  require(d.bytes.size() <= gw::kMaxRequestPdu && d.bytes.size() == e.tsdu.size());
  require(10 + get16(d.bytes, 6) + get16(d.bytes, 8) == d.bytes.size());
  if (d.bytes[1] == 1 && d.bytes[10] == 0xF0) {
    require(get16(d.bytes, 16) <= gw::kMaxRequestPdu);
    require(get16(d.bytes, 12) <= gw::kMaxParallelJobs);
  }
  Bytes answer = controllerAnswer(d.bytes, greedy);
  gw::adjustAnswer(answer, n);
  require(n.pduSize <= gw::kMaxRequestPdu && n.jobs >= 1 && n.jobs <= gw::kMaxParallelJobs);
  for (const Bytes& p : gw::makeDataPackets(answer.data(), answer.size(), 1024))
    require(p.size() <= 4 + 1024);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const bool readOnly = (data[0] & 1) != 0;
  const bool greedy = (data[0] & 2) != 0;
  const std::size_t chunk = std::size_t{data[1]} * 16 + 1;
  data += 2;
  size -= 2;

  gw::ClientStream stream(gw::kMaxRequestPdu);
  gw::JobGate gate(gw::kMaxParallelJobs);
  gw::Negotiated negotiated;
  std::deque<gw::ClientEvent> jobs;
  std::size_t at = 0;
  for (;;) {
    // The reader: steps while a job is free.
    bool ended = false;
    bool needMore = false;
    while (gate.mayTake()) {
      gw::ClientEvent e;
      if (!stream.next(e)) {
        needMore = true;
        break;
      }
      if (e.ends()) {
        require(!e.text.empty());
        ended = true;
        break;
      }
      if (!e.isJob()) continue;
      gate.take();
      jobs.push_back(std::move(e));
      require(jobs.size() <= gw::kMaxParallelJobs);
    }
    // The worker: answers what waits and gives the jobs back.
    while (!jobs.empty()) {
      serve(jobs.front(), readOnly, greedy, negotiated);
      jobs.pop_front();
      gate.giveBack();
    }
    gate.setLimit(negotiated.jobs);
    if (ended) break;
    // Buffered bytes go first; the reader reads on only when they are not
    // a whole packet.
    if (!needMore) continue;
    if (at >= size) break;
    require(stream.buffered() < 4 + 1024);
    const std::size_t n = size - at < chunk ? size - at : chunk;
    stream.push(data + at, n);
    at += n;
  }
  return 0;
}
