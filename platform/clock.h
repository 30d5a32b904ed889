#pragma once
#include <cstdint>

namespace plat {

// Milliseconds since an arbitrary start; wraps at 2^32. Take differences as
// uint32_t subtraction cast to int32_t. Under the virtual clock (Linux tests)
// this is the virtual time.
std::uint32_t tickCount();

// Pauses the calling thread without dispatching anything. Under the virtual
// clock the time advances by ms at once.
void sleepMs(std::uint32_t ms);

}  // namespace plat
