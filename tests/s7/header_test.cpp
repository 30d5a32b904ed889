// The S7 header view that a worker reads once per PDU, the reference the
// driver matches answers by, and the request kinds and answer results read
// through the view for the status page.
#include "s7/header.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "s7/kinds.h"

namespace {

using s7::Bytes;

// The view in one line: what a case expects at a glance.
std::string describe(const s7::S7Header& h) {
  // Two hundred characters hold the longest view. A header that is not S7 shows only its byte
  // count.
  char text[200];
  if (!h.s7) {
    std::snprintf(text, sizeof text, "not S7, %zu bytes", h.count);
    return text;
  }
  std::snprintf(text, sizeof text,
                "%s type %u ref %04X, header %zu, parameters %zu at %zu, data %zu at %zu, "
                "error %02X%02X, %zu bytes%s%s",
                h.whole ? "whole" : "cut", h.type, static_cast<unsigned>(h.reference),
                h.headerLength, h.parameterLength, h.parametersAt(), h.dataLength, h.dataAt(),
                h.errorClass, h.errorCode, h.count, h.lengthsAddUp ? ", adds up" : "",
                h.parametersHeld() ? ", parameters held" : "");
  return text;
}

// Job and user data headers take 10 bytes, while ack and ack-data headers take 12 because they
// carry the error word. Parameters start right after the header and data right after the
// parameters. For example, the Read Var job is 10 + 2 + 1 = 13 bytes, so it adds up. "adds up"
// means the lengths equal the count exactly: 11 of 12 bytes is still "parameters held" but does
// not add up. Fewer than ten bytes, or another id, reads as not S7.
TEST(S7Header, ViewOfEachMessageTypeAndOfBrokenHeaders) {
  struct Case {
    const char* what;
    Bytes pdu;
    const char* view;
  } cases[] = {
      {"Read Var job",
       {0x32, 1, 0, 0, 0x12, 0x34, 0, 2, 0, 1, 0x04, 0x01, 0xAA},
       "whole type 1 ref 1234, header 10, parameters 2 at 10, data 1 at 12, error 0000, 13 bytes, "
       "adds up, parameters held"},
      {"ack-data with its error word",
       {0x32, 3, 0, 0, 0, 7, 0, 2, 0, 0, 0x81, 0x04, 0x04, 0x01},
       "whole type 3 ref 0007, header 12, parameters 2 at 12, data 0 at 14, error 8104, 14 bytes, "
       "adds up, parameters held"},
      {"ack: header and error word only",
       {0x32, 2, 0, 0, 0xFF, 0xFE, 0, 0, 0, 0, 0xD2, 0x41},
       "whole type 2 ref FFFE, header 12, parameters 0 at 12, data 0 at 12, error D241, 12 bytes, "
       "adds up"},
      {"user data request",
       {0x32, 7, 0, 0, 0, 1, 0, 8, 0, 4, 0, 1, 0x12, 4, 0x11, 0x44, 1, 0, 0xFF, 9, 0, 0},
       "whole type 7 ref 0001, header 10, parameters 8 at 10, data 4 at 18, error 0000, 22 bytes, "
       "adds up, parameters held"},
      {"a type of no known layout: a request's header",
       {0x32, 5, 0, 0, 0, 9, 0, 0, 0, 0},
       "whole type 5 ref 0009, header 10, parameters 0 at 10, data 0 at 10, error 0000, 10 bytes, "
       "adds up"},
      {"ack-data cut inside its error word",
       {0x32, 3, 0, 0, 0, 2, 0, 2, 0, 0, 0x81},
       "cut type 3 ref 0002, header 12, parameters 2 at 12, data 0 at 14, error 0000, 11 bytes"},
      {"job naming more parameters than it holds",
       {0x32, 1, 0, 0, 0, 2, 0, 14, 0, 0, 0x04, 1},
       "whole type 1 ref 0002, header 10, parameters 14 at 10, data 0 at 24, error 0000, 12 bytes"},
      {"job with bytes beyond its lengths",
       {0x32, 1, 0, 0, 0, 3, 0, 1, 0, 0, 0xF0, 0},
       "whole type 1 ref 0003, header 10, parameters 1 at 10, data 0 at 11, error 0000, 12 bytes, "
       "parameters held"},
      {"another protocol id", {0x72, 1, 0, 0, 0, 1, 0, 0, 0, 0}, "not S7, 10 bytes"},
      {"nine bytes", {0x32, 1, 0, 0, 0, 1, 0, 0, 0}, "not S7, 9 bytes"},
      {"nothing", {}, "not S7, 0 bytes"},
  };
  for (const Case& c : cases) EXPECT_EQ(describe(s7::readS7Header(c.pdu)), c.view) << c.what;
}

// An answer belongs to the job only if its reference matches and its lengths add up. A cut,
// overlong or foreign answer is refused even when it carries the job's reference.
TEST(S7Header, AnAnswerBelongsToItsJobOnlyWithItsReferenceAndWholeLengths) {
  const Bytes job = {0x32, 1, 0, 0, 0x12, 0x34, 0, 2, 0, 0, 0x04, 0x01};
  struct Case {
    const char* what;
    Bytes answer;
    bool belongs;
  } cases[] = {
      {"ack-data with the job's reference",
       {0x32, 3, 0, 0, 0x12, 0x34, 0, 2, 0, 0, 0, 0, 4, 1},
       true},
      {"user data with the job's reference",
       {0x32, 7,    0,    0, 0x12, 0x34, 0, 12, 0, 4,    0, 1, 0x12,
        8,    0x12, 0x84, 1, 0,    0,    0, 0,  0, 0x0A, 0, 0, 0},
       true},
      {"the previous job's answer", {0x32, 3, 0, 0, 0x12, 0x33, 0, 2, 0, 0, 0, 0, 4, 1}, false},
      {"lengths that name more than it holds",
       {0x32, 3, 0, 0, 0x12, 0x34, 0, 2, 0, 9, 0, 0, 4, 1},
       false},
      {"cut inside its error word", {0x32, 3, 0, 0, 0x12, 0x34, 0, 0, 0, 0, 0}, false},
      {"a frame's bytes, no S7 PDU",
       {0x03, 0, 0, 0xB9, 0x02, 0xF0, 0x80, 0x32, 3, 0, 0, 0x12},
       false},
      {"nothing", {}, false},
  };
  const s7::S7Header h = s7::readS7Header(job);
  for (const Case& c : cases)
    EXPECT_EQ(s7::answersJob(h, s7::readS7Header(c.answer)), c.belongs) << c.what;
}

// Answers always read as kind "other". Their result is "error" for a failing item return code, a
// header error, cut bytes or foreign bytes. A 12-byte ack-data that names 2 parameter bytes but
// ends at its header reads as ok, while 11 bytes, cut inside the error word, reads as error.
TEST(S7Kinds, RequestKindsAndAnswerResultsFromPdus) {
  struct Case {
    std::vector<std::uint8_t> pdu;
    const char* kind;
    const char* result;
  } cases[] = {
      // Setup Communication job and its ack-data.
      {{0x32, 1, 0, 0, 0, 1, 0, 8, 0, 0, 0xF0, 0, 0, 1, 0, 1, 1, 0xE0}, "setup", "ok"},
      {{0x32, 3, 0, 0, 0, 1, 0, 8, 0, 0, 0, 0, 0xF0, 0, 0, 1, 0, 1, 1, 0xE0}, "other", "ok"},
      // Read Var job; an ack-data whose item says "object does not exist".
      {{0x32, 1, 0, 0, 0, 2, 0, 14, 0, 0, 0x04, 1}, "read", "ok"},
      {{0x32, 3, 0, 0, 0, 2, 0, 2, 0, 4, 0, 0, 0x04, 1, 0x0A, 0, 0, 0}, "other", "error"},
      {{0x32, 3, 0, 0, 0, 2, 0, 2, 0, 5, 0, 0, 0x04, 1, 0xFF, 4, 0, 8, 7}, "other", "ok"},
      // Write Var; an ack with a header error.
      {{0x32, 1, 0, 0, 0, 3, 0, 14, 0, 5, 0x05, 1}, "write", "ok"},
      {{0x32, 2, 0, 0, 0, 3, 0, 0, 0, 0, 0x81, 0x04}, "other", "error"},
      {{0x32, 7, 0, 0, 0, 4, 0, 8, 0, 4}, "userdata", "ok"},
      // Truncated and foreign bytes; an ack-data that ends with its header
      // although its lengths name parameters.
      {{0x32, 3, 0, 0, 0, 2, 0, 2, 0, 0, 0}, "other", "error"},
      {{0x32, 3, 0, 0, 0, 2, 0, 2, 0, 0, 0, 0}, "other", "ok"},
      {{0x72, 1, 0, 0}, "other", "error"},
      {{}, "other", "error"},
  };
  for (const Case& c : cases) {
    const s7::S7Header h = s7::readS7Header(c.pdu);
    EXPECT_STREQ(s7::requestKind(c.pdu.data(), h), c.kind) << c.pdu.size();
    EXPECT_STREQ(s7::answerResult(c.pdu.data(), h), c.result) << c.pdu.size();
  }
}

// Only the reference is changed: the size and the byte at index 10 stay as they were. Bytes that
// are not S7, or fewer than six, are left untouched and the call returns false.
TEST(S7Reference, IsSetInAnS7HeaderAndNowhereElse) {
  s7::Bytes job = {0x32, 1, 0, 0, 0x12, 0x34, 0, 2, 0, 0, 0x04, 0x01};
  ASSERT_TRUE(s7::setS7Reference(job, 0xBEEF));
  EXPECT_EQ(s7::readS7Header(job).reference, 0xBEEF);
  EXPECT_EQ(job.size(), 12u);
  EXPECT_EQ(job[10], 0x04);

  s7::Bytes notS7 = {0x03, 0, 0, 0x12, 0x34, 0, 2, 0, 0, 0x04, 0x01};
  const s7::Bytes before = notS7;
  EXPECT_FALSE(s7::setS7Reference(notS7, 1));
  EXPECT_EQ(notS7, before);
  s7::Bytes shortPdu = {0x32, 1, 0, 0, 0x12};
  EXPECT_FALSE(s7::setS7Reference(shortPdu, 1));
  EXPECT_EQ(shortPdu, (s7::Bytes{0x32, 1, 0, 0, 0x12}));
}

// The driver matches an answer by its first six bytes, before the rest of
// the header is read; only jobs and user data requests wait for one.
TEST(S7Reference, ReadFromTheFirstSixBytesAndAwaitedOnlyForRequests) {
  struct Case {
    const char* what;
    Bytes pdu;
    bool s7;
    std::uint16_t reference;
    bool awaited;
  } cases[] = {
      {"a job", {0x32, 1, 0, 0, 0x12, 0x34, 0, 2, 0, 0, 0x04, 0x01}, true, 0x1234, true},
      {"a user data request", {0x32, 7, 0, 0, 0, 9, 0, 8, 0, 4}, true, 9, true},
      {"an ack-data", {0x32, 3, 0, 0, 0xAB, 0xCD, 0, 0, 0, 0, 0, 0}, true, 0xABCD, false},
      {"an ack", {0x32, 2, 0, 0, 0, 1, 0, 0, 0, 0, 0x81, 4}, true, 1, false},
      {"six bytes: enough for the reference", {0x32, 1, 0, 0, 0xFF, 0xFF}, true, 0xFFFF, true},
      {"five bytes", {0x32, 1, 0, 0, 0xFF}, false, 0, false},
      {"another protocol id", {0x72, 1, 0, 0, 0, 1, 0, 0, 0, 0}, false, 0, false},
      {"nothing", {}, false, 0, false},
  };
  // readS7Reference needs the S7 id and six bytes. readAnsweredReference further needs a job or
  // user data request type. Its reference is checked only when it returns true, since nothing is
  // expected of it otherwise.
  for (const Case& c : cases) {
    std::uint16_t ref = 0;
    EXPECT_EQ(s7::readS7Reference(c.pdu.data(), c.pdu.size(), ref), c.s7) << c.what;
    EXPECT_EQ(ref, c.reference) << c.what;
    ref = 0;
    EXPECT_EQ(s7::readAnsweredReference(c.pdu.data(), c.pdu.size(), ref), c.awaited) << c.what;
    if (c.awaited) {
      EXPECT_EQ(ref, c.reference) << c.what;
    }
  }
}

}  // namespace
