#include "driver/dialog/win32/wide_text.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace zorv::dialog::win32 {

WideText::WideText(const char* utf8) {
  text_[0] = L'\0';
  if (!utf8) return;
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, text_, kCapacity);
  if (n == 0) text_[0] = L'\0';  // too long or not UTF-8: nothing rather than a part
  text_[kCapacity - 1] = L'\0';
}

void toUtf8(const wchar_t* text, char* out, std::size_t capacity) {
  if (!out || capacity == 0) return;
  out[0] = '\0';
  if (!text) return;
  // Whole characters only: shorten the input until its UTF-8 form fits.
  int len = lstrlenW(text);
  while (len > 0) {
    int n = WideCharToMultiByte(CP_UTF8, 0, text, len, out, static_cast<int>(capacity) - 1, nullptr,
                                nullptr);
    if (n > 0) {
      out[n] = '\0';
      return;
    }
    --len;
  }
}

}  // namespace zorv::dialog::win32
