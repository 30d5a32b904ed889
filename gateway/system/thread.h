#pragma once

// Threads of the gateway's own: a client's reader, a relay, a spare's wait
// for its client. One backend per system, chosen by CMake.
namespace gw::sys {

// Runs fn(arg) on a new thread that nobody joins; fn owns arg from then on.
// false when no thread started (arg is still the caller's).
bool startThread(void (*fn)(void*), void* arg);

}  // namespace gw::sys
