#include "platform/registry.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace plat {
namespace {

HKEY toKey(std::uintptr_t key) {
  return reinterpret_cast<HKEY>(key);
}

const char* relative(const char* path) {
  if (!path) return "";
  while (*path == '\\') ++path;
  return path;
}

[[noreturn]] void fail(const char* format, const char* name) {
  char text[320];
  std::snprintf(text, sizeof text, format, name ? name : "");
  throw RegistryError(text);
}

}  // namespace

Registry::Registry(std::uint32_t access) : access_(access) {}

Registry::~Registry() {
  closeKey();
}

bool Registry::openKey(const char* path, bool create) {
  closeKey();
  HKEY key = nullptr;
  LONG r = create ? RegCreateKeyExA(HKEY_LOCAL_MACHINE, relative(path), 0, nullptr, 0, access_,
                                    nullptr, &key, nullptr)
                  : RegOpenKeyExA(HKEY_LOCAL_MACHINE, relative(path), 0, access_, &key);
  if (r != ERROR_SUCCESS) return false;
  key_ = reinterpret_cast<std::uintptr_t>(key);
  return true;
}

void Registry::closeKey() {
  if (key_) RegCloseKey(toKey(key_));
  key_ = 0;
}

void Registry::readString(const char* name, char* out, std::size_t capacity) {
  if (!out || capacity == 0) return;
  out[0] = '\0';
  if (!key_) return;
  DWORD type = 0;
  DWORD size = 0;
  LONG r = RegQueryValueExA(toKey(key_), name, nullptr, &type, nullptr, &size);
  if (r == ERROR_FILE_NOT_FOUND) return;
  if (r != ERROR_SUCCESS) return;
  if (type != REG_SZ && type != REG_EXPAND_SZ) fail("Invalid data type for '%s'", name);
  if (size == 0) return;
  // The stored text may lack its terminator and may not fit: read it whole,
  // then cut.
  std::string text(size, '\0');
  r = RegQueryValueExA(toKey(key_), name, nullptr, &type, reinterpret_cast<BYTE*>(text.data()),
                       &size);
  if (r != ERROR_SUCCESS) return;
  std::size_t length = strnlen(text.data(), size);
  if (length >= capacity) length = capacity - 1;
  std::memcpy(out, text.data(), length);
  out[length] = '\0';
}

void Registry::writeString(const char* name, const char* value) {
  if (!value) value = "";
  if (!key_ || RegSetValueExA(toKey(key_), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                              static_cast<DWORD>(std::strlen(value) + 1)) != ERROR_SUCCESS)
    fail("Failed to set data for '%s'", name);
}

void Registry::writeDword(const char* name, std::uint32_t value) {
  DWORD v = value;
  if (!key_ || RegSetValueExA(toKey(key_), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v),
                              sizeof v) != ERROR_SUCCESS)
    fail("Failed to set data for '%s'", name);
}

bool Registry::valueExists(const char* name) {
  return key_ &&
         RegQueryValueExA(toKey(key_), name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

bool Registry::deleteKey(const char* name) {
  if (!key_ || !name || !*name) return false;
  // Removes the subkey itself along with everything below it.
  return RegDeleteTreeA(toKey(key_), name) == ERROR_SUCCESS;
}

bool Registry::subkeyName(std::uint32_t index, char* out, std::size_t capacity) {
  if (!key_ || !out || capacity == 0) return false;
  DWORD size = static_cast<DWORD>(capacity);
  return RegEnumKeyExA(toKey(key_), index, out, &size, nullptr, nullptr, nullptr, nullptr) ==
         ERROR_SUCCESS;
}

bool Registry::valueName(std::uint32_t index, char* out, std::size_t capacity) {
  if (!key_ || !out || capacity == 0) return false;
  DWORD size = static_cast<DWORD>(capacity);
  return RegEnumValueA(toKey(key_), index, out, &size, nullptr, nullptr, nullptr, nullptr) ==
         ERROR_SUCCESS;
}

}  // namespace plat
