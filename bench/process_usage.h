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

// Reading /proc costs CPU itself: the sample at the start of a span reads
// the run time last, the one at its end first, so little of it counts.
// With only set, just that thread (task) of the process; with skip set,
// every thread but that one.
ProcessUsage sampleUsage(pid_t pid, bool cpuLast, pid_t only = 0, pid_t skip = 0);

// The process's peak resident memory (VmHWM) in kB, or -1.
long peakMemoryKb(pid_t pid);

}  // namespace bench
