#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// One-line names of S7 PDUs for the gateway's trace: message type, function,
// reference and the few fields a reader of a trace looks for.
namespace gw {

std::string nameS7(const std::uint8_t* pdu, std::size_t count);

}  // namespace gw
