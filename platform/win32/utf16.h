#pragma once
#include <cstddef>

// The platform's text is UTF-8; the system's wide calls take UTF-16.
namespace plat::win32 {

// utf8 into out (capacity wide characters with the NUL). False, out empty,
// when it does not fit or is not UTF-8: a part would name something else.
bool toUtf16(const char* utf8, wchar_t* out, std::size_t capacity);

// length wide characters of text as UTF-8 into out, cut on a character
// boundary to fit capacity, always NUL-terminated (when capacity > 0). A lone
// surrogate becomes U+FFFD. Returns the UTF-8 length of the whole text.
std::size_t toUtf8(const wchar_t* text, std::size_t length, char* out, std::size_t capacity);

}  // namespace plat::win32
