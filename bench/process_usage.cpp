#include "bench/process_usage.h"

#include <dirent.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace bench {

namespace {

template <typename Each>
bool forEachTask(pid_t pid, Each each) {
  const std::string base = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(base.c_str());
  if (dir == nullptr) return false;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] != '.') each(base + "/" + e->d_name);
  }
  closedir(dir);
  return true;
}

double cpuMs(pid_t pid, bool& ok) {
  double ms = 0;
  ok = forEachTask(pid, [&](const std::string& task) {
    if (FILE* f = std::fopen((task + "/schedstat").c_str(), "r")) {
      unsigned long long ns = 0;
      if (std::fscanf(f, "%llu", &ns) == 1) ms += static_cast<double>(ns) / 1e6;
      std::fclose(f);
    }
  });
  return ms;
}

long long switches(pid_t pid) {
  long long total = 0;
  forEachTask(pid, [&](const std::string& task) {
    if (FILE* f = std::fopen((task + "/status").c_str(), "r")) {
      char line[256];
      while (std::fgets(line, sizeof line, f)) {
        long long n = 0;
        if (std::sscanf(line, "voluntary_ctxt_switches: %lld", &n) == 1 ||
            std::sscanf(line, "nonvoluntary_ctxt_switches: %lld", &n) == 1)
          total += n;
      }
      std::fclose(f);
    }
  });
  return total;
}

}  // namespace

ProcessUsage sampleUsage(pid_t pid, bool cpuLast) {
  ProcessUsage u;
  bool ok = false;
  if (cpuLast) {
    u.switches = switches(pid);
    u.cpuMs = cpuMs(pid, ok);
  } else {
    u.cpuMs = cpuMs(pid, ok);
    u.switches = switches(pid);
  }
  u.ok = ok;
  return u;
}

long peakMemoryKb(pid_t pid) {
  long kb = -1;
  const std::string path = "/proc/" + std::to_string(pid) + "/status";
  if (FILE* f = std::fopen(path.c_str(), "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
      if (std::sscanf(line, "VmHWM: %ld", &kb) == 1) break;
    }
    std::fclose(f);
  }
  return kb;
}

}  // namespace bench
