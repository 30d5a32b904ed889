#pragma once
#include <cstddef>

namespace zorv {

// Longest converter address the link keeps, with its NUL.
constexpr std::size_t kAddressCapacity = 256;

// ZORV_IP of the settings key, the default address when it cannot be read;
// an absent value gives empty text (and the socket open then fails). The text
// is UTF-8, as typed, and goes to the name lookup unchanged: an
// internationalised name is found only in the ASCII form the user stores.
void readConverterAddress(char* out, std::size_t capacity);

}  // namespace zorv
