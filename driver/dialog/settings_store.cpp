#include "driver/dialog/settings_store.h"

#include <cstdint>
#include <cstdio>
#include <exception>

#include "driver/dialog/timeout_encoding.h"
#include "driver/interface/registry_settings.h"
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
  std::snprintf(s.address, sizeof s.address, "%s", kDefaultConverterAddress);
  std::snprintf(s.timeout, sizeof s.timeout, "%s", kDefaultTimeoutText);
}

}  // namespace

StoredSettings loadSettings() {
  StoredSettings s;
  setDefaults(s);
  try {
    plat::Registry reg(kAccess);
    if (reg.openKey(settingsKeyPath(), true)) {
      reg.readString("ZORV_IP", s.address, sizeof s.address);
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
