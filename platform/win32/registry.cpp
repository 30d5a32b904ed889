/*
 * Reads and writes values under one key of HKEY_LOCAL_MACHINE at a time, opened with the access
 * mask given at construction. The key is kept as an integer in key_ and closed on reopen or
 * destruction. Names and text are converted between UTF-8 and UTF-16 on the way in and out. An
 * absent value or key gives 0 or false. An unconvertible name, a wrong value type or a failed
 * query or write throws RegistryError through fail. Every value call needs a successful openKey
 * first, because each one checks key_.
 */
#include "platform/registry.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/common/utf16.h"

namespace plat {
namespace {

// Names and paths longer than these are refused; values are any length.
constexpr std::size_t kPathCapacity = 1024;
// Value and subkey names are converted into, and enumerated with, buffers of this many wide
// characters.
constexpr std::size_t kNameCapacity = 256;
// Values that fit are read without allocating (the driver reads ZORV_IP
// before every connection set-up).
constexpr std::size_t kValueBuffer = 1024;

HKEY toKey(std::uintptr_t key) {
  return reinterpret_cast<HKEY>(key);
}

// The path is taken relative to HKEY_LOCAL_MACHINE, so "\\Software\\X" becomes "Software\\X". A
// null path becomes empty.
const char* relative(const char* path) {
  if (!path) return "";
  while (*path == '\\') ++path;
  return path;
}

// The format holds one %s, and snprintf cuts the message to 320 bytes.
[[noreturn]] void fail(const char* format, const char* name) {
  char text[320];
  std::snprintf(text, sizeof text, format, name ? name : "");
  throw RegistryError(text);
}

struct WideName {
  wchar_t text[kNameCapacity];
  bool ok;
  // A null name becomes the empty name, which the registry API takes as the key's default value.
  explicit WideName(const char* name) : ok(toUtf16(name ? name : "", text, kNameCapacity)) {}
};

std::string systemText(LONG code) {
  wchar_t text[256] = {};
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           static_cast<DWORD>(code), 0, text, 256, nullptr);
  while (n > 0 && (text[n - 1] == L'\r' || text[n - 1] == L'\n' || text[n - 1] == L' ')) --n;
  // When the system has no text for the code, the number is reported instead.
  if (n == 0) return "system error " + std::to_string(code);
  char out[512];
  toUtf8(text, n, out, sizeof out);
  return out;
}

// The stored text up to its first NUL (it may lack one), as UTF-8.
std::size_t storedText(const wchar_t* data, DWORD bytes, char* out, std::size_t capacity) {
  // size is in bytes, so 10 bytes holding "ab\0" plus two more characters give count 5, and length
  // stops at the NUL at 2.
  const std::size_t count = bytes / sizeof(wchar_t);
  std::size_t length = 0;
  while (length < count && data[length] != L'\0') ++length;
  return toUtf8(data, length, out, capacity);
}

}  // namespace

Registry::Registry(std::uint32_t access) : access_(access) {}

Registry::~Registry() {
  closeKey();
}

bool Registry::openKey(const char* path, bool create) {
  // The previous key is closed first, so a failed open leaves no key open.
  closeKey();
  wchar_t wide[kPathCapacity];
  if (!toUtf16(relative(path), wide, kPathCapacity)) return false;
  HKEY key = nullptr;
  // With create, missing keys along the path are made. Without it, an absent key fails.
  LONG r = create ? RegCreateKeyExW(HKEY_LOCAL_MACHINE, wide, 0, nullptr, 0, access_, nullptr, &key,
                                    nullptr)
                  : RegOpenKeyExW(HKEY_LOCAL_MACHINE, wide, 0, access_, &key);
  if (r != ERROR_SUCCESS) return false;
  key_ = reinterpret_cast<std::uintptr_t>(key);
  return true;
}

void Registry::closeKey() {
  if (key_) RegCloseKey(toKey(key_));
  key_ = 0;
}

std::size_t Registry::readString(const char* name, char* out, std::size_t capacity) {
  if (!out || capacity == 0) return 0;
  // out is emptied first, so every early return leaves empty text.
  out[0] = '\0';
  if (!key_) return 0;
  const WideName wide(name);
  if (!wide.ok) fail("Failed to get data for '%s'", name);
  DWORD type = 0;
  wchar_t buffer[kValueBuffer];
  // The size is in bytes, both going in and as the query returns it.
  DWORD size = sizeof buffer;
  LONG r = RegQueryValueExW(toKey(key_), wide.text, nullptr, &type, reinterpret_cast<BYTE*>(buffer),
                            &size);
  // An absent value is not an error: it gives 0 and empty text.
  if (r == ERROR_FILE_NOT_FOUND) return 0;
  if (r == ERROR_SUCCESS || r == ERROR_MORE_DATA) {
    // On ERROR_MORE_DATA the type is already filled in, so a wrong type throws before the second
    // read.
    if (type != REG_SZ && type != REG_EXPAND_SZ) fail("Invalid data type for '%s'", name);
  }
  if (r == ERROR_SUCCESS) return storedText(buffer, size, out, capacity);
  // Anything else that fails is an error, not an absent value: the reader
  // must fall back to its default rather than to empty text.
  if (r != ERROR_MORE_DATA) fail("Failed to get data for '%s'", name);
  // Longer than the buffer: read it whole, then cut.
  std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  r = RegQueryValueExW(toKey(key_), wide.text, nullptr, &type, reinterpret_cast<BYTE*>(text.data()),
                       &size);
  // A value that grew again between the two queries fails here with ERROR_MORE_DATA and throws.
  if (r != ERROR_SUCCESS) fail("Failed to get data for '%s'", name);
  if (type != REG_SZ && type != REG_EXPAND_SZ) fail("Invalid data type for '%s'", name);
  return storedText(text.data(), size, out, capacity);
}

void Registry::writeString(const char* name, const char* value) {
  if (!value) value = "";
  const WideName wide(name);
  std::wstring text;
  // A null value is written as empty text. With no open key, this throws rather than returning
  // quietly.
  if (!key_ || !wide.ok || !toUtf16(value, &text)) fail("Failed to set data for '%s'", name);
  // Two bytes per character and two for the NUL.
  if (RegSetValueExW(toKey(key_), wide.text, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                     static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))) != ERROR_SUCCESS)
    fail("Failed to set data for '%s'", name);
}

void Registry::writeDword(const char* name, std::uint32_t value) {
  DWORD v = value;
  const WideName wide(name);
  if (!key_ || !wide.ok ||
      RegSetValueExW(toKey(key_), wide.text, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v),
                     sizeof v) != ERROR_SUCCESS)
    fail("Failed to set data for '%s'", name);
}

// Querying with null buffers only tests whether the value exists; a value of any type counts.
bool Registry::valueExists(const char* name) {
  const WideName wide(name);
  return key_ && wide.ok &&
         RegQueryValueExW(toKey(key_), wide.text, nullptr, nullptr, nullptr, nullptr) ==
             ERROR_SUCCESS;
}

bool Registry::deleteKey(const char* name, std::string* why) {
  const WideName wide(name);
  LONG r = ERROR_INVALID_PARAMETER;
  // Removes the subkey itself along with everything below it.
  if (key_ && wide.ok && wide.text[0]) r = RegDeleteTreeW(toKey(key_), wide.text);
  // why is filled only on failure and left untouched on success.
  if (r != ERROR_SUCCESS && why) *why = systemText(r);
  return r == ERROR_SUCCESS;
}

// Callers count index up from 0. false comes past the last subkey, or when a name does not fit
// kNameCapacity.
bool Registry::subkeyName(std::uint32_t index, char* out, std::size_t capacity) {
  if (!key_ || !out || capacity == 0) return false;
  wchar_t name[kNameCapacity];
  DWORD size = kNameCapacity;
  if (RegEnumKeyExW(toKey(key_), index, name, &size, nullptr, nullptr, nullptr, nullptr) !=
      ERROR_SUCCESS)
    return false;
  // On success, size is the name's length in characters without its NUL.
  toUtf8(name, size, out, capacity);
  return true;
}

// Follows the same enumeration rules as subkeyName, but over the key's values.
bool Registry::valueName(std::uint32_t index, char* out, std::size_t capacity) {
  if (!key_ || !out || capacity == 0) return false;
  wchar_t name[kNameCapacity];
  DWORD size = kNameCapacity;
  if (RegEnumValueW(toKey(key_), index, name, &size, nullptr, nullptr, nullptr, nullptr) !=
      ERROR_SUCCESS)
    return false;
  toUtf8(name, size, out, capacity);
  return true;
}

}  // namespace plat
