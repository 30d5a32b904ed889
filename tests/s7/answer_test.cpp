// The host's reader of a station's answers: what it takes from each, what it
// refuses, and the line the harness prints (scripts look for its words).
#include "s7/answer.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using s7::Bytes;

// An empty vector passes size 0, which the "nothing" case expects to be refused.
std::optional<s7::S7Answer> read(const Bytes& pdu) {
  return s7::parseS7Answer(pdu.data(), pdu.size());
}

// Each line gives rosctr, reference, parameter and data lengths, and error class and code,
// followed by the part that belongs to the answer's kind. A read item given in bits is shown in
// bytes, so 24 bits reads as 3 bytes and one bit as 1.
TEST(S7Answer, ReadsEachAnswerKindIntoItsLine) {
  struct Case {
    const char* what;
    Bytes pdu;
    const char* line;
  } cases[] = {
      {"Setup Communication ack-data",
       {0x32, 3, 0, 0, 0, 1, 0, 8, 0, 0, 0, 0, 0xF0, 0, 0, 1, 0, 1, 0x01, 0xE0},
       "S7 rosctr 3 ref 1 param 8 data 0 error 00/00 setup-communication pdu-size 480"},
      {"Read Var: 24 bits, 3 bytes",
       {0x32, 3, 0, 0, 0, 5, 0, 2, 0, 7, 0, 0, 0x04, 1, 0xFF, 0x04, 0, 0x18, 0xAA, 0xBB, 0xCC},
       "S7 rosctr 3 ref 5 param 2 data 7 error 00/00 read-var items 1 rc FF bytes 3"},
      {"Read Var: an octet string counts bytes",
       {0x32, 3, 0, 0, 0, 6, 0, 2, 0, 6, 0, 0, 0x04, 1, 0xFF, 0x09, 0, 2, 0xAA, 0xBB},
       "S7 rosctr 3 ref 6 param 2 data 6 error 00/00 read-var items 1 rc FF bytes 2"},
      {"Read Var: one bit",
       {0x32, 3, 0, 0, 0, 7, 0, 2, 0, 5, 0, 0, 0x04, 1, 0xFF, 0x03, 0, 1, 0x01},
       "S7 rosctr 3 ref 7 param 2 data 5 error 00/00 read-var items 1 rc FF bytes 1"},
      {"Read Var of a missing block",
       {0x32, 3, 0, 0, 0, 8, 0, 2, 0, 4, 0, 0, 0x04, 1, 0x0A, 0, 0, 0},
       "S7 rosctr 3 ref 8 param 2 data 4 error 00/00 read-var items 1 rc 0A bytes 0"},
      {"Write Var",
       {0x32, 3, 0, 0, 0, 9, 0, 2, 0, 1, 0, 0, 0x05, 1, 0xFF},
       "S7 rosctr 3 ref 9 param 2 data 1 error 00/00 write-var items 1 rc FF"},
      {"an ack with its error word",
       {0x32, 2, 0, 0, 0, 4, 0, 0, 0, 0, 0x81, 0x04},
       "S7 rosctr 2 ref 4 param 0 data 0 error 81/04 other"},
  };
  for (const Case& c : cases) {
    const auto a = read(c.pdu);
    ASSERT_TRUE(a) << c.what;
    EXPECT_EQ(s7::describeS7(*a), c.line) << c.what;
  }
  // After the loop, the 24-bit read is parsed again to check that its three item bytes are kept as
  // data.
  const auto a = read(cases[1].pdu);
  EXPECT_EQ(a->itemData, (Bytes{0xAA, 0xBB, 0xCC}));
}

TEST(S7Answer, RefusesWhatItsHeaderDoesNotHold) {
  struct Case {
    const char* what;
    Bytes pdu;
  } cases[] = {
      {"one byte short of its data",
       {0x32, 3, 0, 0, 0, 5, 0, 2, 0, 7, 0, 0, 0x04, 1, 0xFF, 0x04, 0, 0x18, 0xAA, 0xBB}},
      {"parameters named but not there, no data", {0x32, 3, 0, 0, 0, 1, 0, 8, 0, 0, 0, 0, 0xF0, 0}},
      {"a read item longer than its data",
       {0x32, 3, 0, 0, 0, 5, 0, 2, 0, 5, 0, 0, 0x04, 1, 0xFF, 0x04, 0, 0x18, 0xAA}},
      {"cut inside an ack's error word", {0x32, 3, 0, 0, 0, 1, 0, 0, 0, 0, 0}},
      {"another protocol id", {0x72, 3, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}},
      {"nothing", {}},
  };
  // Every case must give no answer: lengths that name more bytes than exist, a cut error word,
  // another protocol id, or no bytes at all.
  for (const Case& c : cases) EXPECT_FALSE(read(c.pdu)) << c.what;
}

}  // namespace
