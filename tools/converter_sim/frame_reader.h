#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// Cuts a TCP byte stream into TPKT frames: frames may arrive in pieces and
// several in one read. Bytes before a frame start (version 3) are skipped.
namespace zorv::sim {

class FrameReader {
 public:
  void push(const std::uint8_t* bytes, std::size_t count);
  // Takes the next complete frame; false when none is complete yet.
  bool next(std::vector<std::uint8_t>& frame);
  // Bytes skipped since the last call, because they could not start a frame.
  std::size_t takeSkipped();

 private:
  std::vector<std::uint8_t> buffer_;
  std::size_t skipped_ = 0;
};

}  // namespace zorv::sim
