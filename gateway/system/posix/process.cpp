#include "gateway/system/process.h"

#include <unistd.h>

#include <cstdio>

namespace gw::sys {

int processId() {
  return static_cast<int>(getpid());
}

std::string executablePath() {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "zorv_gateway";
  path[n] = '\0';
  return path;
}

namespace {

std::string shellQuoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

// Through the shell: its exit status is not to be had anyway, the
// supervisor reaps every child of its own.
bool runSelf(const std::vector<std::string>& args, std::string& output, std::size_t limit) {
  std::string command = shellQuoted(executablePath());
  for (const std::string& a : args) command += " " + shellQuoted(a);
  command += " 2>&1";
  FILE* p = popen(command.c_str(), "r");
  if (!p) return false;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, p))
    if (output.size() < limit) output += buffer;
  pclose(p);
  return true;
}

}  // namespace gw::sys
