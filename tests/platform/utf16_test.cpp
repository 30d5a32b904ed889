/*
 * Tests the conversions between UTF-8 and UTF-16 against tables of rows. Each UTF-8 row gives the
 * text, its lenient conversion in which ill-formed bytes become U+FFFD, and whether the text is
 * well-formed. utf16 always converts leniently, while both toUtf16 forms succeed only on
 * well-formed text and otherwise leave an empty result. Well-formed rows also round-trip through
 * utf8 and, on Windows, must match the system's own conversion. Further tables check that lone
 * surrogates become the replacement, that toUtf16 fills a buffer with all of the text or none of
 * it, and that toUtf8 cuts on a character boundary yet still returns the full length.
 */
#include "platform/common/utf16.h"

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#endif

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <string>

namespace {

// UTF-16 units one by one, so that lone surrogates can be written.
std::wstring units(std::initializer_list<std::uint16_t> list) {
  std::wstring out;
  // Each value is cast to wchar_t unchanged, so surrogate halves are stored as given.
  for (std::uint16_t u : list) out.push_back(static_cast<wchar_t>(u));
  return out;
}

struct FromUtf8 {
  const char* name;
  std::string utf8;
  std::wstring lenient;  // each ill-formed sequence one U+FFFD
  // When false, the strict forms must fail and give an empty result.
  bool wellFormed;
};

// Makes gtest print a row by its name rather than its bytes in failure messages.
void PrintTo(const FromUtf8& c, std::ostream* os) {
  *os << c.name;
}

// An overlong, surrogate or out-of-range encoding gives one U+FFFD per byte; for example, the
// three bytes of encoded_surrogate give three. A sequence cut short gives a single U+FFFD for the
// cut part, as in cut_at_the_end.
const FromUtf8 kFromUtf8[] = {
    {"empty", "", units({}), true},
    {"ascii", "DB1", units({'D', 'B', '1'}), true},
    {"two_bytes", "\xC3\xA9", units({0xE9}), true},
    {"three_bytes", "\xE8\xBD\xAC", units({0x8F6C}), true},
    {"four_bytes_as_a_pair", "\xF0\x9F\x98\x80", units({0xD83D, 0xDE00}), true},
    {"highest_character", "\xF4\x8F\xBF\xBF", units({0xDBFF, 0xDFFF}), true},
    {"lone_continuation",
     "a\x80"
     "b",
     units({'a', 0xFFFD, 'b'}), false},
    {"cut_at_the_end", "a\xE8\xBD", units({'a', 0xFFFD}), false},
    {"cut_before_ascii",
     "\xE8\xBD"
     "x",
     units({0xFFFD, 'x'}), false},
    {"overlong_two_bytes", "\xC0\xAF", units({0xFFFD, 0xFFFD}), false},
    {"overlong_three_bytes", "\xE0\x80\xAF", units({0xFFFD, 0xFFFD, 0xFFFD}), false},
    {"encoded_surrogate", "\xED\xA0\x80", units({0xFFFD, 0xFFFD, 0xFFFD}), false},
    {"beyond_10FFFF", "\xF4\x90\x80\x80", units({0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}), false},
    {"no_such_lead", "\xF5", units({0xFFFD}), false},
};

class Utf16FromUtf8 : public ::testing::TestWithParam<FromUtf8> {};

TEST_P(Utf16FromUtf8, WholeTextReplacesWhatIsIllFormed) {
  EXPECT_EQ(plat::utf16(GetParam().utf8), GetParam().lenient);
}

TEST_P(Utf16FromUtf8, StrictFormsTakeOnlyWellFormedText) {
  const FromUtf8& c = GetParam();
  // The string starts non-empty, so a failed conversion must clear it rather than leave the old
  // text behind.
  std::wstring whole = L"left over";
  EXPECT_EQ(plat::toUtf16(c.utf8, &whole), c.wellFormed);
  EXPECT_EQ(whole, c.wellFormed ? c.lenient : std::wstring());
  // Sixteen units hold every row plus its terminator. On failure the buffer must read as an empty
  // string.
  wchar_t buffer[16];
  EXPECT_EQ(plat::toUtf16(c.utf8.c_str(), buffer, 16), c.wellFormed);
  EXPECT_EQ(std::wstring(buffer), c.wellFormed ? c.lenient : std::wstring());
}

TEST_P(Utf16FromUtf8, WellFormedTextGoesBackUnchanged) {
  const FromUtf8& c = GetParam();
  // Ill-formed rows are skipped, because their U+FFFD text cannot give back the original bytes.
  if (!c.wellFormed) return;
  EXPECT_EQ(plat::utf8(c.lenient), c.utf8);
}

#if defined(_WIN32)
// The system's conversion agrees on well-formed text, both ways.
TEST_P(Utf16FromUtf8, AgreesWithTheSystem) {
  const FromUtf8& c = GetParam();
  // The empty row is skipped as well, since these system calls return 0 on failure and a count of
  // 0 would be ambiguous.
  if (!c.wellFormed || c.utf8.empty()) return;
  wchar_t wide[16] = {};
  // MB_ERR_INVALID_CHARS makes the call fail on invalid input instead of substituting characters.
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, c.utf8.data(),
                                    static_cast<int>(c.utf8.size()), wide, 16);
  EXPECT_EQ(std::wstring(wide, static_cast<std::size_t>(n)), c.lenient);
  char bytes[16] = {};
  const int m =
      WideCharToMultiByte(CP_UTF8, 0, c.lenient.data(), static_cast<int>(c.lenient.size()), bytes,
                          16, nullptr, nullptr);
  EXPECT_EQ(std::string(bytes, static_cast<std::size_t>(m)), c.utf8);
}
#endif

// The name generator labels each instance with its row's name.
INSTANTIATE_TEST_SUITE_P(Rows, Utf16FromUtf8, ::testing::ValuesIn(kFromUtf8),
                         [](const auto& info) { return std::string(info.param.name); });

struct ToUtf8 {
  const char* name;
  std::wstring utf16;
  std::string utf8;
};

void PrintTo(const ToUtf8& c, std::ostream* os) {
  *os << c.name;
}

const ToUtf8 kToUtf8[] = {
    {"ascii", units({'S', '7'}), "S7"},
    {"two_bytes", units({0xE9}), "\xC3\xA9"},
    {"three_bytes", units({0x8F6C}), "\xE8\xBD\xAC"},
    {"pair", units({0xD83D, 0xDE00}), "\xF0\x9F\x98\x80"},
    {"lone_high_at_the_end", units({'a', 0xD83D}), "a\xEF\xBF\xBD"},
    {"lone_low", units({0xDE00, 'A'}),
     "\xEF\xBF\xBD"
     "A"},
    {"high_without_its_low", units({0xD83D, 'A'}),
     "\xEF\xBF\xBD"
     "A"},
};

class Utf8FromUtf16 : public ::testing::TestWithParam<ToUtf8> {};

TEST_P(Utf8FromUtf16, LoneSurrogatesBecomeTheReplacement) {
  const ToUtf8& c = GetParam();
  EXPECT_EQ(plat::utf8(c.utf16), c.utf8);
  char buffer[16];
  // toUtf8 returns the byte count, which here equals the expected string's length. Sixteen bytes
  // hold every row plus its terminator.
  EXPECT_EQ(plat::toUtf8(c.utf16.data(), c.utf16.size(), buffer, sizeof buffer), c.utf8.size());
  EXPECT_EQ(std::string(buffer), c.utf8);
}

INSTANTIATE_TEST_SUITE_P(Rows, Utf8FromUtf16, ::testing::ValuesIn(kToUtf8),
                         [](const auto& info) { return std::string(info.param.name); });

// Buffers hold a whole text or none of it, never a part that names something
// else; a pair is never split.
TEST(Utf16Buffer, HoldsTheWholeTextOrNothing) {
  // Capacity counts the terminator, so "ab" needs 3. A four-byte character becomes a surrogate
  // pair of two units, so it fits in 3 but not in 2.
  struct Row {
    const char* utf8;
    std::size_t capacity;
    bool fits;
  } rows[] = {
      {"ab", 3, true},
      {"ab", 2, false},
      {"\xF0\x9F\x98\x80", 3, true},
      {"\xF0\x9F\x98\x80", 2, false},
      {"", 1, true},
  };
  for (const Row& r : rows) {
    // The buffer is prefilled with 'x', so a failed call must still write an empty string rather
    // than leave old content.
    wchar_t buffer[4] = {L'x', L'x', L'x', L'x'};
    EXPECT_EQ(plat::toUtf16(r.utf8, buffer, r.capacity), r.fits) << r.utf8 << " in " << r.capacity;
    EXPECT_EQ(std::wstring(buffer), r.fits ? plat::utf16(r.utf8) : std::wstring());
  }
  wchar_t buffer[4];
  // A null source counts as empty text: the call succeeds and writes an empty string.
  EXPECT_TRUE(plat::toUtf16(nullptr, buffer, 4));
  EXPECT_EQ(buffer[0], L'\0');
  // Zero capacity fails even for a single character.
  EXPECT_FALSE(plat::toUtf16("a", buffer, 0));
}

// UTF-8 buffers are cut before the first character that does not fit, and
// the whole length is still told, so that a caller can see the cut.
TEST(Utf8Buffer, CutsOnACharacterBoundary) {
  const std::wstring text = units({'a', 0x8F6C, 'b'});  // a, three bytes, b: 5 in all
  struct Row {
    std::size_t capacity;
    const char* kept;
  } rows[] = {{6,
               "a\xE8\xBD\xAC"
               "b"},
              {5, "a\xE8\xBD\xAC"},
              {4, "a"},
              {2, "a"},
              {1, ""}};
  // Worked through: capacity 6 keeps all 5 bytes. Capacity 5 keeps "a" and the three-byte
  // character, which is 4 bytes plus the terminator. Capacities 4 and 2 leave no room for that
  // character, so only "a" is kept. Capacity 1 holds only the terminator.
  for (const Row& r : rows) {
    char buffer[8];
    std::fill(buffer, buffer + 8, 'x');
    // The return value is 5 at every capacity, so a caller can compare it with the capacity to
    // detect the cut.
    EXPECT_EQ(plat::toUtf8(text.data(), text.size(), buffer, r.capacity), 5u) << r.capacity;
    EXPECT_EQ(std::string(buffer), r.kept) << r.capacity;
  }
  // A null buffer with zero capacity only measures the length.
  EXPECT_EQ(plat::toUtf8(text.data(), text.size(), nullptr, 0), 5u);
}

}  // namespace
