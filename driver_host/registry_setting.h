#pragma once
#include <string>

#include "block_layout/block_layout.h"

namespace host {

// The driver's settings key, in the 64-bit view (both driver builds read it).
constexpr const char* kDriverKey = blocks::kSettingsKey;

// "ZORV_IP=127.0.0.1": writes the text value into the driver's key, creating
// the key if needed. false with a reason otherwise. Uses a registry access
// of its own, opened and closed within the call.
bool setDriverSetting(const std::string& assignment, std::string& error);

}  // namespace host
