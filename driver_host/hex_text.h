#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Bytes as hex text, as the host harness' scripts and logs write them.
namespace host {

// "32 01 00 00" or "32010000"; nullopt on anything but hex digit pairs.
std::optional<std::vector<std::uint8_t>> parseHex(const std::string& text);
// "32 01 00 00": the bytes' pairs of digits, one blank apart.
std::string toHex(const std::uint8_t* bytes, std::size_t count);

}  // namespace host
