#pragma once
#include <cstddef>

// The text the socket component reports for an error nobody swallowed.
namespace plat {

// A failed name lookup (11001 to 11004): "Windows socket error: %s (%d), on
// API 'ASync Lookup'" with systemText, or our own text for the code when the
// system has none (systemText null or empty); any other code: "Asynchronous
// socket error %d".
void socketErrorText(int code, const char* systemText, char* out, std::size_t capacity);

bool isLookupError(int code);

}  // namespace plat
