#pragma once
#include <cstddef>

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

// UTF-16 to UTF-8 into out, cut to capacity on a character boundary.
void toUtf8(const wchar_t* text, char* out, std::size_t capacity);

}  // namespace zorv::dialog::win32
