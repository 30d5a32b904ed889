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
};

// The registry phase of install: the device ID, its DLL list entry and the
// three logical devices with their default-device twins, with the progress
// positions and pauses between the steps.
RegistrationOutcome registerDevices(SetupView& view);

// Removes the logical devices, the DLL list entry and the device ID; the
// default-device twins stay.
void unregisterDevices();

}  // namespace setup
