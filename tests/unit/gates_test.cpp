/*
 * Tests the exported gate calls against a fake agent that records each request and answers through
 * a replaceable handler. Each test configures the fake, calls one Orvex_ function, and then checks
 * three things: the recorded op code and payload bytes, the returned status, and what the call
 * wrote back into the caller's memory. Requests that are refused must send nothing and leave their
 * inputs unchanged.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agentlink/agentlink.h"
#include "orvex/orvex.h"
#include "tests/support/call_override.h"
#include "tests/support/fake_agent.h"

namespace orvex {
namespace {

using platform::Handle;
using platform::sys;
using test::FakeAgent;
using test::FakeReply;
using test::FakeRequest;
using test::ScopedCall;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Encodes the word low byte first, matching how the payloads are compared, so 0x00020001 becomes
// 01 00 02 00.
std::vector<uint8_t> le32(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

// Only the desktop pipe switch differs between the configs the tests build; every other field
// keeps its default.
FakeAgent::Config desktop_on(bool pipe) {
  FakeAgent::Config config;
  config.desktop_pipe = pipe;
  return config;
}

FakeReply status_only(int32_t status) {
  FakeReply reply;
  reply.status = status;
  return reply;
}

TEST(GateLibVersion, IsTwoWithoutAnyAgent) {
  FakeAgent::Config config;
  config.kind = FakeAgent::Kind::kNone;
  FakeAgent fake(config);
  EXPECT_EQ(Orvex_LibVersion(), 2);
  EXPECT_THAT(fake.calls(), IsEmpty());
}

// The reply carries 300 bytes, but only its first 8 may become the two words. A failing status of
// -7 must leave both outputs at their earlier values.
TEST(GateVersion, DeliversBothWordsOnlyOnSuccess) {
  std::vector<uint8_t> words = le32(0x00020001);
  const std::vector<uint8_t> second = le32(0xCAFEF00D);
  words.insert(words.end(), second.begin(), second.end());
  FakeAgent fake(desktop_on(true), [&](const FakeRequest&) {
    FakeReply reply;
    reply.payload = words;
    reply.payload.resize(300, 0xAB);  // longer than the 8 bytes asked for
    return reply;
  });
  uint32_t first = 1, last = 2;
  EXPECT_EQ(Orvex_Version(&first, &last), 0);
  EXPECT_EQ(first, 0x00020001u);
  EXPECT_EQ(last, 0xCAFEF00Du);
  // Passing null outputs does not skip the exchange: the request count below is 2, not 1.
  EXPECT_EQ(Orvex_Version(nullptr, nullptr), 0) << "still asks with both outputs null";
  ASSERT_EQ(fake.requests().size(), 2u);
  EXPECT_EQ(fake.requests()[1].op, 10u);
  EXPECT_THAT(fake.requests()[1].payload, IsEmpty());

  fake.set_handler([](const FakeRequest&) { return status_only(-7); });
  first = 1;
  last = 2;
  EXPECT_EQ(Orvex_Version(&first, &last), -7);
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(last, 2u);
}

// The expected stamp is the word 12, then the stubbed process id 0x1234, then 4, which makes three
// words and 12 bytes in all. The module stub returns 13, the length of the path it writes.
TEST(GateProbe, SendsTheClientStamp) {
  FakeAgent fake(desktop_on(false));
  ScopedCall pid(
      sys.GetCurrentProcessId, +[]() -> uint32_t { return 0x1234; });
  ScopedCall module(
      sys.GetModuleFileNameA, +[](Handle, char* buffer, uint32_t size) -> uint32_t {
        std::snprintf(buffer, size, "D:\\apps\\a.exe");
        return 13;
      });
  EXPECT_EQ(Orvex_Probe(), 0);
  ASSERT_EQ(fake.requests().size(), 1u);
  EXPECT_EQ(fake.requests()[0].op, 10u);
  std::vector<uint8_t> stamp = le32(12);
  for (uint32_t word : {0x1234u, 4u}) {
    const std::vector<uint8_t> w = le32(word);
    stamp.insert(stamp.end(), w.begin(), w.end());
  }
  EXPECT_EQ(fake.requests()[0].payload, stamp);
}

TEST(GateProbe, NoAgentIsUnreachable) {
  FakeAgent::Config config;
  config.kind = FakeAgent::Kind::kNone;
  FakeAgent fake(config);
  EXPECT_EQ(Orvex_Probe(), AGENT_UNREACHABLE);
}

TEST(GatePost, SendsTheTextWithItsTerminator) {
  FakeAgent fake(desktop_on(true));
  EXPECT_EQ(Orvex_Post("hi"), 0);
  EXPECT_EQ(Orvex_Post(""), 0);
  ASSERT_EQ(fake.requests().size(), 2u);
  EXPECT_EQ(fake.requests()[0].op, 11u);
  EXPECT_EQ(fake.requests()[0].payload, (std::vector<uint8_t>{'h', 'i', 0}));
  EXPECT_EQ(fake.requests()[1].payload, (std::vector<uint8_t>{0}));
}

// A text of kBasketPayloadSize - 1 characters plus its terminator fills the payload exactly. One
// more character is refused before anything is sent, so only one request is recorded.
TEST(GatePost, RefusesNullAndOversizedTexts) {
  FakeAgent fake(desktop_on(true));
  EXPECT_EQ(Orvex_Post(nullptr), PARAM_ERROR);
  std::string largest(kBasketPayloadSize - 1, 'x');
  EXPECT_EQ(Orvex_Post(largest.c_str()), 0);
  std::string too_long(kBasketPayloadSize, 'x');
  EXPECT_EQ(Orvex_Post(too_long.c_str()), PARAM_ERROR);
  ASSERT_EQ(fake.requests().size(), 1u);
  EXPECT_EQ(fake.requests()[0].payload.size(), kBasketPayloadSize);
}

// The record has 16 bytes beyond ORVEX_REQUEST_ROOM, and all of them start as 0x5A. Any write past
// the room therefore shows up as a changed guard byte.
struct RequestRecord {
  uint8_t bytes[ORVEX_REQUEST_ROOM + 16];
  RequestRecord() { std::memset(bytes, 0x5A, sizeof bytes); }
  void set_length(uint32_t n) {
    std::memcpy(bytes + ORVEX_REQUEST_LENGTH_OFFSET, le32(n).data(), 4);
  }
};

// The reply is 40 bytes of 0x11 followed by bytes counting up from 0. Because the record's byte i
// must equal i, those 40 leading bytes are not copied into it.
TEST(GateRequest, SendsPreambleHeadAndDataAndTakesTheReplyInPlace) {
  std::vector<uint8_t> answer(40, 0x11);
  for (int i = 0; i < 700; ++i) answer.push_back(static_cast<uint8_t>(i));
  FakeAgent fake(desktop_on(true), [&](const FakeRequest&) {
    FakeReply reply;
    reply.payload = answer;
    return reply;
  });
  RequestRecord record;
  record.set_length(0);
  EXPECT_EQ(Orvex_Request(record.bytes), 0);
  ASSERT_EQ(fake.requests().size(), 1u);
  const FakeRequest& sent = fake.requests()[0];
  // With a data length of 0, the 68-byte payload is the 40-byte preamble plus 28 more bytes. A
  // length of 5 makes it 73.
  EXPECT_EQ(sent.op, 400u);
  ASSERT_EQ(sent.payload.size(), 68u);
  std::vector<uint8_t> preamble = le32(40);
  preamble.resize(40, 0);
  EXPECT_EQ(std::vector<uint8_t>(sent.payload.begin(), sent.payload.begin() + 40), preamble);
  // The reply fills the record from its first byte, 628 bytes, and not one more.
  for (int i = 0; i < ORVEX_REQUEST_ROOM; ++i) ASSERT_EQ(record.bytes[i], static_cast<uint8_t>(i));
  EXPECT_EQ(record.bytes[ORVEX_REQUEST_ROOM], 0x5A);

  RequestRecord with_data;
  with_data.set_length(5);
  EXPECT_EQ(Orvex_Request(with_data.bytes), 0);
  EXPECT_EQ(fake.requests()[1].payload.size(), 73u);
}

TEST(GateRequest, RefusesNullAndOversizedRecordsWithoutTouchingThem) {
  FakeAgent fake(desktop_on(true));
  EXPECT_EQ(Orvex_Request(nullptr), PARAM_ERROR);
  // The first length is one past the largest that fits beside the 68 fixed bytes. 0xFFFFFFFF would
  // wrap a 32-bit sum with 68, and 0x80000000 has its top bit set.
  for (uint32_t length : {kBasketPayloadSize - 68 + 1, 0xFFFFFFFFu, 0x80000000u}) {
    RequestRecord record;
    record.set_length(length);
    RequestRecord before = record;
    EXPECT_EQ(Orvex_Request(record.bytes), PARAM_ERROR) << length;
    EXPECT_EQ(std::memcmp(record.bytes, before.bytes, sizeof record.bytes), 0);
  }
  EXPECT_THAT(fake.requests(), IsEmpty());
}

// The fake marks the reply untouched while still offering 100 bytes. The call must report
// AGENT_NO_REPLY and copy none of those bytes into the record.
TEST(GateRequest, TransportFailureLeavesTheRecordAsItWas) {
  FakeAgent fake(desktop_on(true), [](const FakeRequest&) {
    FakeReply reply;
    reply.untouched = true;
    reply.payload.assign(100, 0xFF);
    return reply;
  });
  RequestRecord record;
  record.set_length(3);
  RequestRecord before = record;
  EXPECT_EQ(Orvex_Request(record.bytes), AGENT_NO_REPLY);
  EXPECT_EQ(std::memcmp(record.bytes, before.bytes, sizeof record.bytes), 0);
}

// The oversized-record status, PARAM_ERROR, is the same value as kRequestTooLarge.
TEST(GateExports, TransportCodesMatchTheirNames) {
  EXPECT_EQ(AGENT_UNREACHABLE, kAgentUnreachable);
  EXPECT_EQ(AGENT_NOT_ANSWERING, kAgentNotAnswering);
  EXPECT_EQ(AGENT_NO_REPLY, kAgentNoReply);
  EXPECT_EQ(PARAM_ERROR, kRequestTooLarge);
}

}  // namespace
}  // namespace orvex
