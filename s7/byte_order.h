#pragma once
#include <cstdint>
#include <vector>

// 16-bit fields as every header on the chain carries them: high byte first.
namespace s7 {

using Bytes = std::vector<std::uint8_t>;

inline unsigned get16(const std::uint8_t* p) {
  return static_cast<unsigned>(p[0] << 8 | p[1]);
}

inline void set16(std::uint8_t* p, unsigned v) {
  p[0] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
  p[1] = static_cast<std::uint8_t>(v & 0xFF);
}

inline void append16(Bytes& b, unsigned v) {
  b.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
  b.push_back(static_cast<std::uint8_t>(v & 0xFF));
}

}  // namespace s7
