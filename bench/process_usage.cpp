#include "bench/process_usage.h"

#include <dirent.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace bench {

ProcessUsage sampleUsage(pid_t pid) {
  ProcessUsage u;
  const std::string base = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(base.c_str());
  if (dir == nullptr) return u;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    const std::string task = base + "/" + e->d_name;
    if (FILE* f = std::fopen((task + "/schedstat").c_str(), "r")) {
      unsigned long long ns = 0;
      if (std::fscanf(f, "%llu", &ns) == 1) u.cpuMs += static_cast<double>(ns) / 1e6;
      std::fclose(f);
    }
    if (FILE* f = std::fopen((task + "/status").c_str(), "r")) {
      char line[256];
      while (std::fgets(line, sizeof line, f)) {
        long long n = 0;
        if (std::sscanf(line, "voluntary_ctxt_switches: %lld", &n) == 1 ||
            std::sscanf(line, "nonvoluntary_ctxt_switches: %lld", &n) == 1)
          u.switches += n;
      }
      std::fclose(f);
    }
  }
  closedir(dir);
  u.ok = true;
  return u;
}

}  // namespace bench
