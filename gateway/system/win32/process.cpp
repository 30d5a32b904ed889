#include "gateway/system/process.h"

#include <windows.h>

#include <mutex>

#include "gateway/system/win32/process_start.h"

namespace gw::sys {

namespace {

// A command-line argument quoted the way the C runtime splits it again.
std::string quoted(const std::string& a) {
  if (!a.empty() && a.find_first_of(" \t\"") == std::string::npos) return a;
  std::string q = "\"";
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] == '"') q += '\\';
    q += a[i];
  }
  if (!a.empty() && a.back() == '\\') q += '\\';
  q += '"';
  return q;
}

// This program and args, as CreateProcess takes it.
std::vector<char> commandLine(const std::vector<std::string>& args, const std::string& tail) {
  std::string line = quoted(executablePath());
  for (const std::string& a : args) line += " " + quoted(a);
  if (!tail.empty()) line += " " + tail;
  std::vector<char> buffer(line.begin(), line.end());
  buffer.push_back('\0');
  return buffer;
}

// Held while an inheritable handle of ours exists: a process started
// meanwhile would inherit it too, and a probe's pipe held open by a worker
// would not end before that worker's client does. One for the process, as
// handle inheritance is.
std::mutex& inheritLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

int processId() {
  return static_cast<int>(GetCurrentProcessId());
}

std::string executablePath() {
  char path[MAX_PATH * 2];
  DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  if (n == 0 || n >= sizeof path) return "zorv_gateway.exe";
  return std::string(path, n);
}

namespace win32 {

int startProcess(const std::vector<std::string>& args, const std::string& tail, HANDLE& process,
                 std::string& error) {
  std::vector<char> line = commandLine(args, tail);
  STARTUPINFOA si{};
  si.cb = sizeof si;
  // The worker's one-line reports go to the same log as ours.
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi{};
  std::unique_lock<std::mutex> inheriting(inheritLock());
  const bool started =
      CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
  inheriting.unlock();
  if (!started) {
    error = "CreateProcess failed (error " + std::to_string(GetLastError()) + ")";
    return 0;
  }
  CloseHandle(pi.hThread);
  process = pi.hProcess;
  return static_cast<int>(pi.dwProcessId);
}

}  // namespace win32

namespace {

// Until the child has ended, not until the pipe's end of file: under Wine
// the end of file at times did not come while a client was being served.
void readUntilEnded(HANDLE process, HANDLE readEnd, std::string& output, std::size_t limit) {
  char chunk[512];
  for (bool ended = false; !ended;) {
    ended = WaitForSingleObject(process, 50) == WAIT_OBJECT_0;
    DWORD ready = 0;
    DWORD n = 0;
    while (PeekNamedPipe(readEnd, nullptr, 0, nullptr, &ready, nullptr) && ready > 0 &&
           ReadFile(readEnd, chunk, ready < sizeof chunk ? ready : sizeof chunk, &n, nullptr) &&
           n > 0) {
      const std::size_t room = output.size() < limit ? limit - output.size() : 0;
      output.append(chunk, n < room ? n : room);
    }
  }
}

}  // namespace

// Directly, not through _popen: no cmd.exe in between, and the pipe's end
// goes to this one child only.
bool runSelf(const std::vector<std::string>& args, std::string& output, std::size_t limit) {
  std::vector<char> line = commandLine(args, "");
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  PROCESS_INFORMATION pi{};
  {
    std::lock_guard<std::mutex> inheriting(inheritLock());
    if (!CreatePipe(&readEnd, &writeEnd, &inherited, 0)) return false;
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = writeEnd;
    si.hStdError = writeEnd;
    const bool started =
        CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    CloseHandle(writeEnd);
    if (!started) {
      CloseHandle(readEnd);
      return false;
    }
  }
  CloseHandle(pi.hThread);
  readUntilEnded(pi.hProcess, readEnd, output, limit);
  CloseHandle(readEnd);
  CloseHandle(pi.hProcess);
  return true;
}

}  // namespace gw::sys
