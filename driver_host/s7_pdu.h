#pragma once
#include <cstdint>
#include <vector>

#include "driver_host/hex_text.h"
#include "s7/answer.h"
#include "s7/requests.h"

// The S7 PDUs the host sends through the driver and its reader of their
// answers, by the names the host's callers know: those of the S7 library.
namespace host {

using Bytes = std::vector<std::uint8_t>;

using s7::describeS7;
using s7::parseS7Answer;
using s7::readVar;
using s7::S7Answer;
using s7::setupCommunication;
using s7::writeVar;

}  // namespace host
