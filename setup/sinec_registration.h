#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "setup/setup_view.h"

namespace setup {

constexpr std::uint32_t kInstallAccess = plat::kKeyRead | plat::kKeyWrite | plat::kKeyWow64_64;
constexpr std::uint32_t kUninstallAccess = plat::kKeyAllAccess | plat::kKeyWow64_64;
static_assert(kInstallAccess == 0x2011F && kUninstallAccess == 0xF013F);

struct RegistrationOutcome {
  bool completed = false;            // false: a value could not be written
  std::string error;                 // the registry's error text then
  std::vector<std::string> skipped;  // keys that could be neither opened nor created
  std::vector<std::string> written;  // keys opened or created, in order, each once
};

// The registry phase of install: the device ID, its DLL list entry and the
// three logical devices with their default-device twins, with the progress
// positions and pauses between the steps.
RegistrationOutcome registerDevices(SetupView& view);

// Removes the logical devices, the DLL list entry and the device ID; the
// default-device twins stay. Returns one line per key that is still there,
// with the system's reason; keys that were never there are no failure.
std::vector<std::string> unregisterDevices();

}  // namespace setup
