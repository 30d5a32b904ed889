// The answers the gateway gives a client itself, in a controller's form: the
// job's reference and function or the user data request's group,
// subfunction and sequence echoed, lengths that add up.
#include "s7/error_answer.h"

#include <gtest/gtest.h>

namespace {

using s7::Bytes;

TEST(S7ErrorAnswer, EchoesWhatNamesTheJobInAControllersAnswer) {
  struct Case {
    const char* what;
    Bytes head;
    std::uint16_t error;
    Bytes answer;
  } cases[] = {
      {"Read Var job: ack-data with its function",
       {0x32, 1, 0, 0, 0x12, 0x34, 0, 14, 0, 0, 0x04, 1, 0x12, 0x0A},
       0xD241,
       {0x32, 3, 0, 0, 0x12, 0x34, 0, 2, 0, 0, 0xD2, 0x41, 0x04, 0}},
      {"job cut after its header: no function to echo",
       {0x32, 1, 0, 0, 0, 7, 0, 14, 0, 0},
       0x8500,
       {0x32, 3, 0, 0, 0, 7, 0, 2, 0, 0, 0x85, 0x00, 0, 0}},
      {"a type of no known layout is answered as a job",
       {0x32, 5, 0, 0, 0, 9, 0, 1, 0, 0, 0x28},
       0x8404,
       {0x32, 3, 0, 0, 0, 9, 0, 2, 0, 0, 0x84, 0x04, 0x28, 0}},
      {"SZL read request: user data with the error in its parameters",
       {0x32, 7, 0, 0, 0, 3, 0, 8, 0, 8, 0, 1, 0x12, 4, 0x11, 0x44, 1, 5},
       0xD241,
       {0x32, 7,    0,    0, 0, 3, 0, 12,   0,    4,    0, 1, 0x12,
        8,    0x12, 0x84, 1, 5, 0, 0, 0xD2, 0x41, 0x0A, 0, 0, 0}},
      {"no S7 header", {0x03, 0, 0, 0x16, 0x11, 0xE0, 0, 0, 0, 1}, 0x8404, {}},
  };
  for (const Case& c : cases) {
    const s7::S7Header h = s7::readS7Header(c.head);
    const Bytes answer = s7::makeS7ErrorAnswer(c.head.data(), h, c.error);
    EXPECT_EQ(answer, c.answer) << c.what;
    if (!answer.empty()) {
      EXPECT_TRUE(s7::answersJob(h, s7::readS7Header(answer))) << c.what;
    }
  }
}

}  // namespace
