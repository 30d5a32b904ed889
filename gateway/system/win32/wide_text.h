#pragma once
#include <string>

#include "platform/common/utf16.h"

// UTF-8 text of the gateway to and from the UTF-16 of the Windows API, by the
// platform's one conversion.
namespace gw::sys::win32 {

inline std::wstring wide(const std::string& s) {
  return plat::utf16(s);
}

inline std::string narrow(const wchar_t* w) {
  return plat::utf8(w ? w : L"");
}

}  // namespace gw::sys::win32
