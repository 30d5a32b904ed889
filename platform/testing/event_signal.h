#pragma once
#include "platform/window.h"

// Linux test backend: signals an event made by createEvent() from any thread,
// waking a thread that waits on it. The driver itself never signals events.
namespace plat::testing {

void signalEvent(EventHandle event);

}  // namespace plat::testing
