#include "tools/converter_sim/frame_reader.h"

#include "driver/link/frames.h"

namespace zorv::sim {

namespace {
// A client that never completes a frame must not grow the buffer forever.
constexpr std::size_t kMaxBuffered = 1 << 16;
}  // namespace

void FrameReader::push(const std::uint8_t* bytes, std::size_t count) {
  buffer_.insert(buffer_.end(), bytes, bytes + count);
  if (buffer_.size() > kMaxBuffered) {
    skipped_ += buffer_.size();
    buffer_.clear();
  }
}

bool FrameReader::next(std::vector<std::uint8_t>& frame) {
  std::size_t start = 0;
  for (;;) {
    while (start < buffer_.size() && buffer_[start] != frames::kTpktVersion) ++start;
    if (buffer_.size() - start < 4) break;
    // Full TPKT length, high byte included; shorter than a TPKT header is no frame.
    std::size_t len = (std::size_t{buffer_[start + 2]} << 8) | buffer_[start + 3];
    if (len < 4) {
      ++start;
      continue;
    }
    if (buffer_.size() - start < len) break;
    skipped_ += start;
    frame.assign(buffer_.begin() + start, buffer_.begin() + start + len);
    buffer_.erase(buffer_.begin(), buffer_.begin() + start + len);
    return true;
  }
  skipped_ += start;
  buffer_.erase(buffer_.begin(), buffer_.begin() + start);
  return false;
}

std::size_t FrameReader::takeSkipped() {
  std::size_t n = skipped_;
  skipped_ = 0;
  return n;
}

}  // namespace zorv::sim
