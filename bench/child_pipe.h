#pragma once
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

// A helper program whose stdout the bench reads line by line and whose
// process it measures (the snap7 client, the driver's run under Wine).
namespace bench {

class ChildPipe {
 public:
  ChildPipe() = default;
  ~ChildPipe();
  ChildPipe(const ChildPipe&) = delete;
  ChildPipe& operator=(const ChildPipe&) = delete;

  // stderr goes to logPath.
  bool start(const std::vector<std::string>& argv, const std::string& logPath);
  std::optional<std::string> readLine(int limitMs);
  pid_t pid() const { return pid_; }
  // Waits for the child's end; its exit status, or -1. The destructor ends a
  // child still running.
  int finish();

 private:
  pid_t pid_ = -1;
  int fromChild_ = -1;
  std::string pending_;
};

}  // namespace bench
