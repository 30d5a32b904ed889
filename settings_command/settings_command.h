#pragma once
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

// zorv_settings: the settings dialog's work from a command line, through the
// dialog's own logic and the same registry store.
namespace zorv::settings {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;  // not stored, or the online test failed
constexpr int kExitUsage = 2;   // bad input

constexpr std::uint32_t kDefaultWaitMs = 5000;

// args without the program name. Messages go to out, errors to err.
int runSettingsCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace zorv::settings
