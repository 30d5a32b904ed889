#pragma once
#include <string>

// UTF-8 texts of the sources as the UTF-16 the window system takes.
namespace zorv::dialog::win32 {

class WideText {
 public:
  explicit WideText(const char* utf8);
  const wchar_t* get() const { return text_; }

 private:
  static constexpr int kCapacity = 1024;
  wchar_t text_[kCapacity];
};

// Whole texts of any length, for what the user types.
std::wstring wideString(const char* utf8);
std::string utf8String(const wchar_t* text, int length);

}  // namespace zorv::dialog::win32
