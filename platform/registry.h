#pragma once
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace plat {

// Access masks as Windows defines them.
constexpr std::uint32_t kKeyRead = 0x20019;
constexpr std::uint32_t kKeyWrite = 0x20006;
constexpr std::uint32_t kKeyAllAccess = 0xF003F;
constexpr std::uint32_t kKeyWow64_64 = 0x0100;
constexpr std::uint32_t kKeyWow64_32 = 0x0200;

// "Failed to set data for '%s'" and "Invalid data type for '%s'".
class RegistryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An accessor on HKEY_LOCAL_MACHINE, one open key at a time. On Windows this is
// the real registry. On Linux it is a durable store shared by all processes of
// the machine (see the README for where it lives) that keeps the 32-bit view's
// key names: a 32-bit view path "SOFTWARE\X" is the key
// "SOFTWARE\Wow6432Node\X" of the 64-bit view. All text here (paths, names,
// values) is UTF-8; Windows stores it as UTF-16 through the wide calls.
class Registry {
 public:
  explicit Registry(std::uint32_t access);
  ~Registry();
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // Path relative to HKEY_LOCAL_MACHINE; a leading backslash is allowed.
  // Returns false (raises nothing) when the key can be neither opened nor
  // created with this accessor's access.
  bool openKey(const char* path, bool create);
  void closeKey();

  // Absent or empty value: empty text. Throws RegistryError "Invalid data
  // type for '%s'" for a value that is not text, and "Failed to get data for
  // '%s'" when the value cannot be read for any other reason. The text is cut
  // between two characters to fit capacity, always NUL-terminated; returns the
  // byte length of the whole stored text, so a caller can tell it was cut.
  std::size_t readString(const char* name, char* out, std::size_t capacity);
  void writeString(const char* name, const char* value);   // throws RegistryError
  void writeDword(const char* name, std::uint32_t value);  // for tests and tools
  bool valueExists(const char* name);
  // Deletes the subkey name of the open key with all its subkeys. False when
  // it was not there or could not be deleted; why, when given, then holds the
  // system's reason.
  bool deleteKey(const char* name, std::string* why = nullptr);

  // Enumeration of the open key, for installers' checks and tools: the name of
  // the index-th direct subkey (in the system's order) or value (in the order
  // first written). False past the last one. The Linux store keeps names in
  // lower case.
  bool subkeyName(std::uint32_t index, char* out, std::size_t capacity);
  bool valueName(std::uint32_t index, char* out, std::size_t capacity);

 private:
  std::uint32_t access_;
  std::uintptr_t key_ = 0;
};

}  // namespace plat
