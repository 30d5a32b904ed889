#pragma once
#include <cstdint>

#include "s7/header.h"

// What a client's S7 request does, and how its answer came out: for the
// read-only filter and for the status page's counts. h is the view of pdu.
namespace s7 {

// True only for requests known to leave the controller as it is: Setup
// Communication, Read Var, and the user data reads (SZL, the clock, block
// lists and block information). Everything else, known or not, may change
// it. pdu is a whole request whose header lengths add up.
bool leavesControllerUnchanged(const std::uint8_t* pdu, const S7Header& h);

// The kind label of a client's S7 request: setup, read, write, userdata or
// other.
const char* requestKind(const std::uint8_t* pdu, const S7Header& h);

// The result label of an answer: error for an acknowledgement with an error
// word, for a read or write whose first item failed and for anything
// unreadable; ok otherwise.
const char* answerResult(const std::uint8_t* pdu, const S7Header& h);

}  // namespace s7
