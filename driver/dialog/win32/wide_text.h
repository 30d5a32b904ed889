#pragma once
#include <string>

#include "platform/common/utf16.h"

// UTF-8 texts of the sources as the UTF-16 the window system takes.
namespace zorv::dialog::win32 {

// A text of the sources, held without allocating; too long or not UTF-8, it
// is empty rather than a part.
class WideText {
 public:
  explicit WideText(const char* utf8) { plat::toUtf16(utf8, text_, kCapacity); }
  const wchar_t* get() const { return text_; }

 private:
  static constexpr int kCapacity = 1024;
  wchar_t text_[kCapacity];
};

// Whole texts of any length, for what the user types.
inline std::wstring wideString(const char* utf8) {
  return plat::utf16(utf8 ? utf8 : "");
}
inline std::string utf8String(const wchar_t* text, int length) {
  return length > 0 ? plat::utf8({text, static_cast<std::size_t>(length)}) : std::string();
}

}  // namespace zorv::dialog::win32
