#include "gateway/system/win32/service_log.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <ctime>
#include <mutex>

#include "gateway/system/local_time.h"
#include "gateway/system/win32/wide_text.h"

namespace gw::sys {

namespace {

// The pipe's reading end and the file, the writing thread's alone once it
// runs; last (under lock) and written are set by lastServiceLine.
struct ServiceLog {
  HANDLE pipe = nullptr;
  HANDLE file = INVALID_HANDLE_VALUE;
  std::mutex lock;
  std::string last;
  HANDLE written = nullptr;
};
ServiceLog serviceLog;

std::string stampNow() {
  return localStamp(static_cast<std::int64_t>(std::time(nullptr)), StampStyle::log);
}

void writeLine(const std::string& line) {
  const std::string text = stampNow() + " " + line + "\r\n";
  DWORD done = 0;
  WriteFile(serviceLog.file, text.data(), static_cast<DWORD>(text.size()), &done, nullptr);
  std::lock_guard<std::mutex> g(serviceLog.lock);
  if (!serviceLog.last.empty() && line == serviceLog.last) SetEvent(serviceLog.written);
}

DWORD WINAPI copyLines(void*) {
  std::string pending;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(serviceLog.pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    pending.append(buffer, got);
    std::size_t start = 0;
    for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
      std::size_t stop = end;
      if (stop > start && pending[stop - 1] == '\r') --stop;
      writeLine(pending.substr(start, stop - start));
    }
    pending.erase(0, start);
  }
  return 0;
}

// The C streams of a process without a console were never opened (freopen
// on them fails under Wine): they take over streams opened on the new
// descriptors.
void streamsTo(HANDLE pipe) {
  SetStdHandle(STD_ERROR_HANDLE, pipe);
  SetStdHandle(STD_OUTPUT_HANDLE, pipe);
  const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(pipe), _O_TEXT);
  if (fd < 0) return;
  _dup2(fd, 1);
  _dup2(fd, 2);
  std::FILE* out = _fdopen(1, "w");
  std::FILE* err = _fdopen(2, "w");
  if (out) *stdout = *out;
  if (err) *stderr = *err;
  std::setvbuf(stderr, nullptr, _IONBF, 0);
}

}  // namespace

bool openServiceLog(const std::string& path) {
  serviceLog.file =
      CreateFileW(win32::wide(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (serviceLog.file == INVALID_HANDLE_VALUE) return false;
  // The writing end is inherited by every worker; the reading end is ours.
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  HANDLE write = nullptr;
  if (!CreatePipe(&serviceLog.pipe, &write, &inherited, 0)) return false;
  SetHandleInformation(serviceLog.pipe, HANDLE_FLAG_INHERIT, 0);
  serviceLog.written = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!CreateThread(nullptr, 0, copyLines, nullptr, 0, nullptr)) return false;
  streamsTo(write);
  return true;
}

void lastServiceLine(const std::string& line) {
  {
    std::lock_guard<std::mutex> g(serviceLog.lock);
    serviceLog.last = line;
  }
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  if (serviceLog.written) WaitForSingleObject(serviceLog.written, 2000);
}

}  // namespace gw::sys
