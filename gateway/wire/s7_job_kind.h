#pragma once
#include <cstddef>
#include <cstdint>

// What a client's S7 request does to the controller, as far as read-only
// clients are concerned.
namespace gw {

// True only for requests known to leave the controller as it is: Setup
// Communication, Read Var, and the user data reads (SZL, the clock, block
// lists and block information). Everything else, known or not, may change
// it. pdu is a whole request whose header lengths add up.
bool leavesControllerUnchanged(const std::uint8_t* pdu, std::size_t count);

}  // namespace gw
