#include "driver/dialog/settings_store.h"

#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>

#include "driver/dialog/timeout_encoding.h"
#include "driver/state/registry_settings.h"
#include "platform/registry.h"

namespace zorv::dialog {
namespace {

// The driver's own view of the key: the 32-bit build is redirected by the
// system, the 64-bit one names Wow6432Node and asks for the 64-bit view.
#if defined(ZORV_REGISTRY_VIEW_32)
constexpr std::uint32_t kAccess = plat::kKeyAllAccess;
#else
constexpr std::uint32_t kAccess = plat::kKeyAllAccess | plat::kKeyWow64_64;
#endif

void setDefaults(StoredSettings& s) {
  s.address = kDefaultConverterAddress;
  std::snprintf(s.timeout, sizeof s.timeout, "%s", kDefaultTimeoutText);
}

// The whole text, however long: a cut address would be written back cut.
std::string readWhole(plat::Registry& reg, const char* name) {
  std::string text(256, '\0');
  for (;;) {
    const std::size_t whole = reg.readString(name, text.data(), text.size());
    if (whole < text.size()) {
      text.resize(std::char_traits<char>::length(text.c_str()));
      return text;
    }
    text.assign(whole + 1, '\0');
  }
}

}  // namespace

StoredSettings loadSettings() {
  StoredSettings s;
  setDefaults(s);
  try {
    plat::Registry reg(kAccess);
    if (reg.openKey(settingsKeyPath(), true)) {
      s.address = readWhole(reg, "ZORV_IP");
      reg.readString("L4_TIMEOUT", s.timeout, sizeof s.timeout);
      reg.closeKey();
    }
  } catch (const std::exception&) {
    setDefaults(s);
  }
  return s;
}

bool storeSettings(const char* address, const char* timeoutText) {
  plat::Registry reg(kAccess);
  if (!reg.openKey(settingsKeyPath(), true)) return false;
  reg.writeString("ZORV_IP", address ? address : "");
  reg.writeString("L4_TIMEOUT", timeoutText ? timeoutText : "");
  reg.closeKey();
  return true;
}

}  // namespace zorv::dialog
