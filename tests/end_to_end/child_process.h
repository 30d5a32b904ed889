#pragma once
#include <optional>
#include <string>
#include <vector>

// A helper program the end-to-end tests run beside the driver (the converter
// simulator, the S7 server peer). Stopped when the object goes.
namespace e2e {

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess() { stop(); }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Output goes to logPath; with talk, stdin and stdout are pipes to us
  // (stderr still goes to logPath).
  bool start(const std::vector<std::string>& argv, const std::string& logPath, bool talk = false);
  // The child's ready signal: the file exists and is not empty. false when
  // the child ended first or limitMs passed.
  bool waitForFile(const std::string& path, int limitMs);
  bool sendLine(const std::string& line);
  std::optional<std::string> readLine(int limitMs);
  bool running();
  // Sends sig to the child (SIGSTOP and SIGCONT stop and continue it).
  void signal(int sig);
  void stop();

 private:
  int pid_ = -1;
  int toChild_ = -1;
  int fromChild_ = -1;
  std::string pending_;
};

}  // namespace e2e
