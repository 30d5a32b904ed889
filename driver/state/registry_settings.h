#pragma once
#include <cstddef>

namespace zorv {

// Converter address used when ZORV_IP cannot be read.
inline constexpr const char kDefaultConverterAddress[] = "192.168.1.10";

// Key of the ZORV-MPI logical device that holds ZORV_IP, L4_TIMEOUT, TS_ADR.
const char* settingsKeyPath();

// Reads text value name of the ZORV-MPI key into out (always NUL-terminated,
// cut to capacity). The key is created when missing; an absent value gives
// empty text; a key that cannot be opened, or any registry error, gives
// defaultText. Returns the length of the whole text, which is capacity or
// more when out holds only its start.
std::size_t readSettingWithDefault(const char* name, const char* defaultText, char* out,
                                   std::size_t capacity);

}  // namespace zorv
