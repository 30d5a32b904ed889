#pragma once
#include <cstddef>
#include <string>
#include <vector>

// This process and short-lived copies of this program (the status probe).
// One backend per system, chosen by CMake.
namespace gw::sys {

int processId();
std::string executablePath();
// A file in the program's folder: its driver, its status module, its log.
inline std::string besideProgram(const std::string& name) {
  const std::string self = executablePath();
  const auto slash = self.find_last_of("/\\");
  return (slash == std::string::npos ? std::string(".") : self.substr(0, slash)) + "/" + name;
}

// Runs this program again with args and waits for it to end; what it wrote
// to its standard output and error lands in output (the first limit bytes).
// false when it could not start.
bool runSelf(const std::vector<std::string>& args, std::string& output, std::size_t limit);

}  // namespace gw::sys
