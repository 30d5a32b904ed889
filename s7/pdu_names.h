#pragma once
#include <cstdint>
#include <string>

#include "s7/header.h"

// One-line names of S7 PDUs for the gateway's trace: message type, function,
// reference and the few fields a reader of a trace looks for. h is the view
// of pdu.
namespace s7 {

std::string nameS7(const std::uint8_t* pdu, const S7Header& h);

}  // namespace s7
