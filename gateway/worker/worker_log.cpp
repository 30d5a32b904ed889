#include "gateway/worker/worker_log.h"

#include <cstdio>

#include "gateway/system/notify.h"
#include "gateway/system/process.h"

namespace gw {

void WorkerLog::trace(const char* fmt, ...) {
  if (!verbose_) return;
  va_list args;
  va_start(args, fmt);
  say(fmt, args);
  va_end(args);
}

void WorkerLog::note(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  say(fmt, args);
  va_end(args);
}

void WorkerLog::say(const char* fmt, va_list args) {
  char text[512];
  std::vsnprintf(text, sizeof text, fmt, args);
  write(text);
}

std::string workerLogTag() {
  // The journal tags every line with the supervisor's process id, whose
  // standard error the workers share: a worker names its own.
  std::string tag = sys::logTag(" ");
  return tag.empty() ? "worker " + std::to_string(sys::processId()) + " " : tag;
}

void WorkerLog::write(const std::string& text) {
  std::fprintf(stderr, "%s%s: %s\n", workerLogTag().c_str(), who_.c_str(), text.c_str());
  std::fflush(stderr);
}

}  // namespace gw
