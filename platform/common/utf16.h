#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Our text is UTF-8; the Windows API's wide text is UTF-16, one code unit per
// wchar_t. The one conversion between them for every product, as pure
// functions of the units, so that the same cases hold on every system.
namespace plat {

namespace utf16_detail {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one character at text[0], *used bytes long (at least 1). False for
// an ill-formed sequence, which then spans its longest well-formed start.
inline bool decodeUtf8(std::string_view text, char32_t* c, std::size_t* used) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(0);
  *used = 1;
  if (lead < 0x80) {
    *c = lead;
    return true;
  }
  std::size_t length;
  std::uint8_t low = 0x80, high = 0xBF;  // bounds of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing beyond U+10FFFF
  } else {
    return false;
  }
  char32_t value = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if (i >= text.size()) return false;
    const std::uint8_t b = byte(i);
    if (i == 1 ? (b < low || b > high) : (b & 0xC0) != 0x80) return false;
    value = (value << 6) | (b & 0x3F);
    *used = i + 1;
  }
  *c = value;
  return true;
}

// Appends c as UTF-16 units; false when room units would be exceeded.
inline bool appendUtf16(char32_t c, wchar_t* out, std::size_t* at, std::size_t room) {
  const std::size_t n = c >= 0x10000 ? 2 : 1;
  if (*at + n > room) return false;
  if (n == 1) {
    out[(*at)++] = static_cast<wchar_t>(c);
  } else {
    out[(*at)++] = static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
    out[(*at)++] = static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
  }
  return true;
}

// Decodes the character of UTF-16 units at text[i], moving i past it; a lone
// surrogate becomes U+FFFD.
inline char32_t decodeUtf16(std::wstring_view text, std::size_t* i) {
  char32_t c = static_cast<std::uint16_t>(text[(*i)++]);
  if (c >= 0xD800 && c <= 0xDBFF && *i < text.size()) {
    const char32_t low = static_cast<std::uint16_t>(text[*i]);
    if (low >= 0xDC00 && low <= 0xDFFF) {
      ++*i;
      return 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
    }
  }
  return c >= 0xD800 && c <= 0xDFFF ? kReplacement : c;
}

inline std::size_t encodeUtf8(char32_t c, char* bytes) {
  if (c < 0x80) {
    bytes[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    bytes[0] = static_cast<char>(0xC0 | (c >> 6));
    bytes[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    bytes[0] = static_cast<char>(0xE0 | (c >> 12));
    bytes[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    bytes[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  bytes[0] = static_cast<char>(0xF0 | (c >> 18));
  bytes[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  bytes[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  bytes[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

}  // namespace utf16_detail

// Whole text, any length; an ill-formed sequence becomes one U+FFFD, as the
// system's conversion without its strict flag does.
inline std::wstring utf16(std::string_view utf8) {
  std::wstring out;
  out.reserve(utf8.size());
  wchar_t units[2];
  for (std::size_t i = 0; i < utf8.size();) {
    char32_t c;
    std::size_t used;
    if (!utf16_detail::decodeUtf8(utf8.substr(i), &c, &used)) c = utf16_detail::kReplacement;
    std::size_t n = 0;
    utf16_detail::appendUtf16(c, units, &n, 2);
    out.append(units, n);
    i += used;
  }
  return out;
}

// Whole text or nothing: false, out empty, when utf8 is not UTF-8, for names
// where a replaced character would name something else.
inline bool toUtf16(std::string_view utf8, std::wstring* out) {
  out->clear();
  std::wstring text;
  text.reserve(utf8.size());
  wchar_t units[2];
  for (std::size_t i = 0; i < utf8.size();) {
    char32_t c;
    std::size_t used;
    if (!utf16_detail::decodeUtf8(utf8.substr(i), &c, &used)) return false;
    std::size_t n = 0;
    utf16_detail::appendUtf16(c, units, &n, 2);
    text.append(units, n);
    i += used;
  }
  *out = std::move(text);
  return true;
}

// utf8 (NUL-terminated, null as empty) into out, capacity units with the
// NUL. False, out empty, when it does not fit or is not UTF-8: a part would
// name something else.
inline bool toUtf16(const char* utf8, wchar_t* out, std::size_t capacity) {
  if (!out || capacity == 0) return false;
  out[0] = L'\0';
  if (!utf8) return true;
  const std::string_view text(utf8);
  std::size_t at = 0;
  for (std::size_t i = 0; i < text.size();) {
    char32_t c;
    std::size_t used;
    if (!utf16_detail::decodeUtf8(text.substr(i), &c, &used) ||
        !utf16_detail::appendUtf16(c, out, &at, capacity - 1)) {
      out[0] = L'\0';
      return false;
    }
    i += used;
  }
  out[at] = L'\0';
  return true;
}

// Whole text, any length; a lone surrogate becomes U+FFFD.
inline std::string utf8(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  char bytes[4];
  for (std::size_t i = 0; i < text.size();)
    out.append(bytes, utf16_detail::encodeUtf8(utf16_detail::decodeUtf16(text, &i), bytes));
  return out;
}

// length units of text as UTF-8 into out, cut on a character boundary to fit
// capacity, always NUL-terminated (when capacity > 0); a lone surrogate
// becomes U+FFFD. Returns the UTF-8 length of the whole text.
inline std::size_t toUtf8(const wchar_t* text, std::size_t length, char* out,
                          std::size_t capacity) {
  const std::wstring_view units(text, length);
  std::size_t whole = 0;
  bool cut = false;
  char bytes[4];
  for (std::size_t i = 0; i < units.size();) {
    const std::size_t n = utf16_detail::encodeUtf8(utf16_detail::decodeUtf16(units, &i), bytes);
    // Once one character does not fit, none after it is written either.
    if (!cut && out && whole + n < capacity) {
      for (std::size_t k = 0; k < n; ++k) out[whole + k] = bytes[k];
    } else {
      if (!cut && out && capacity > 0) out[whole] = '\0';
      cut = true;
    }
    whole += n;
  }
  if (!cut && out && capacity > 0) out[whole] = '\0';
  return whole;
}

}  // namespace plat
