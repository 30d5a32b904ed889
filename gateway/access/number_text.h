#pragma once

#include <cstdlib>
#include <string>

namespace gw {

// A whole decimal number within lo..hi and nothing after it: options and
// station mappings are typed by people, so "12x" or "" is refused.
inline bool number(const std::string& s, long lo, long hi, long& out) {
  if (s.empty()) return false;
  char* end = nullptr;
  long v = std::strtol(s.c_str(), &end, 10);
  if (*end != '\0' || v < lo || v > hi) return false;
  out = v;
  return true;
}

}  // namespace gw
