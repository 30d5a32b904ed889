/*
 * Runs a plain function with one argument on a new Win32 thread, passing the pair through a heap
 * record the thread frees.
 */
#include "gateway/system/thread.h"

#include <windows.h>

namespace gw::sys {

namespace {

struct ThreadStart {
  void (*fn)(void*);
  void* arg;
};

DWORD WINAPI threadMain(void* p) {
  // The record is copied out before it is freed, so the thread owns it from here.
  ThreadStart start = *static_cast<ThreadStart*>(p);
  delete static_cast<ThreadStart*>(p);
  start.fn(start.arg);
  return 0;
}

}  // namespace

bool startThread(void (*fn)(void*), void* arg) {
  auto* start = new ThreadStart{fn, arg};
  HANDLE t = CreateThread(nullptr, 0, threadMain, start, 0, nullptr);
  if (!t) {
    delete start;
    return false;
  }
  // Closing the handle leaves the thread running and keeps nothing to join.
  CloseHandle(t);
  return true;
}

}  // namespace gw::sys
