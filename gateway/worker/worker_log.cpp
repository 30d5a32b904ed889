#include "gateway/worker/worker_log.h"

#include <cstdio>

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

void WorkerLog::write(const std::string& text) {
  std::fprintf(stderr, "zorv_gateway[%d] %s: %s\n", sys::processId(), who_.c_str(), text.c_str());
  std::fflush(stderr);
}

}  // namespace gw
