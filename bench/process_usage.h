#pragma once
#include <sys/types.h>

// CPU time and wake-ups of a whole process (all its threads), from /proc:
// run time in nanoseconds from each thread's schedstat, and every context
// switch, voluntary or not, from each thread's status. Linux only; under Wine
// the Windows program is a Linux process too.
namespace bench {

struct ProcessUsage {
  double cpuMs = 0;
  long long switches = 0;
  bool ok = false;
};

ProcessUsage sampleUsage(pid_t pid);

}  // namespace bench
