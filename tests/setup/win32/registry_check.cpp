// setup_registry_check installed|uninstalled: compares the Sinec tree of the
// real registry with the tables, and checks that every value is stored as
// UTF-16 text with one NUL at its end.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/setup/registry_tree.h"

namespace {

std::wstring wide(const std::string& s) {
  return std::wstring(s.begin(), s.end());  // the names and data are ASCII
}

// "" when the value is REG_SZ of 2 bytes per character plus 2.
std::string storedAsUtf16(const std::string& key, const std::string& name) {
  const std::wstring path =
      wide(std::string(setuptest::kSinecRoot) + (key.empty() ? "" : "\\" + key));
  HKEY h = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &h) !=
      ERROR_SUCCESS)
    return "cannot open";
  DWORD type = 0, size = 0;
  std::vector<wchar_t> data(256);
  size = static_cast<DWORD>(data.size() * sizeof(wchar_t));
  LONG r = RegQueryValueExW(h, wide(name).c_str(), nullptr, &type,
                            reinterpret_cast<BYTE*>(data.data()), &size);
  RegCloseKey(h);
  if (r != ERROR_SUCCESS) return "cannot read";
  if (type != REG_SZ) return "type " + std::to_string(type);
  const std::size_t chars = size / 2;
  if (size % 2 || chars == 0 || data[chars - 1] != L'\0' || wcslen(data.data()) != chars - 1)
    return "size " + std::to_string(size) + " is not 2 per character plus 2";
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || (std::strcmp(argv[1], "installed") && std::strcmp(argv[1], "uninstalled"))) {
    std::fprintf(stderr, "usage: setup_registry_check installed|uninstalled\n");
    return 2;
  }
  const bool installed = std::strcmp(argv[1], "installed") == 0;
  const setuptest::Tree actual = setuptest::readTree(setuptest::kSinecRoot);
  std::string problems = setuptest::compareTrees(
      installed ? setuptest::installedTree() : setuptest::uninstalledTree(), actual);
  int values = 0;
  for (const auto& key : actual)
    for (const auto& value : key.values) {
      ++values;
      const std::string why = storedAsUtf16(key.path, value.name);
      if (!why.empty()) problems += "[" + key.path + "] " + value.name + ": " + why + "\n";
    }
  if (!problems.empty()) {
    std::printf("registry differs from the %s tables:\n%s", argv[1], problems.c_str());
    return 1;
  }
  std::printf("registry %s: %zu keys, %d values as in the tables, all UTF-16 with one NUL\n",
              argv[1], actual.size(), values);
  return 0;
}
