// Every gate against agentsim, over each lane (service and desktop mode, pipe and shared memory):
// what the agent received, what came back, and how replies that do not fit are cut.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orvex/orvex.h"
#include "tests/e2e/lanes.h"
#include "tests/e2e/request_record.h"

namespace orvex::e2e {
namespace {

constexpr uint32_t kUntouched = 0xDDDDDDDDu;

using GateTest = LaneTest;

TEST_P(GateTest, VersionReturnsTheAgentsTwoWords) {
  ASSERT_TRUE(start_agent({{"version", {"0x12345678", "0x9ABCDEF0"}}}));
  EXPECT_EQ(Orvex_LibVersion(), 2);

  uint32_t first = kUntouched, second = kUntouched;
  ASSERT_EQ(Orvex_Version(&first, &second), 0);
  EXPECT_EQ(first, 0x12345678u);
  EXPECT_EQ(second, 0x9ABCDEF0u);
  // With no place for the words the call is still made.
  EXPECT_EQ(Orvex_Version(nullptr, nullptr), 0);

  const auto requests = agent_->requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const json& r : requests) {
    EXPECT_EQ(r["channel"], lane().channel);
    EXPECT_EQ(r["op"], 10);
    EXPECT_EQ(r["length"], 0) << "an empty request asks for the version";
  }
}

TEST_P(GateTest, ProbeAnnouncesThisProcess) {
  ASSERT_TRUE(start_agent());
  ASSERT_EQ(Orvex_Probe(), 0);

  const auto requests = agent_->requests();
  ASSERT_EQ(requests.size(), 1u);
  const json& r = requests[0];
  EXPECT_EQ(r["channel"], lane().channel);
  EXPECT_EQ(r["op"], 10);
  ASSERT_EQ(r["length"], 12);
  EXPECT_EQ(r["stamp"]["size"], 12);
  EXPECT_EQ(r["stamp"]["pid"], current_pid());
  EXPECT_EQ(r["stamp"]["drive"], expected_drive_code());
}

TEST_P(GateTest, PostSendsTheTextUnchangedWithItsTerminator) {
  ASSERT_TRUE(start_agent());
  const std::string texts[] = {"hello from the e2e tests", "", "caf\xC3\xA9 \xFF\x01 bytes"};
  for (const std::string& text : texts) ASSERT_EQ(Orvex_Post(text.c_str()), 0) << text;

  const auto requests = agent_->requests();
  ASSERT_EQ(requests.size(), std::size(texts));
  for (size_t i = 0; i < std::size(texts); ++i) {
    EXPECT_EQ(requests[i]["channel"], lane().channel);
    EXPECT_EQ(requests[i]["op"], 11);
    EXPECT_EQ(requests[i]["length"], texts[i].size() + 1);
    EXPECT_EQ(requests[i]["hex"], hex(texts[i]) + "00");
  }
}

TEST_P(GateTest, RequestRecordIsOverwrittenByTheReply) {
  ASSERT_TRUE(start_agent());
  // Data lengths: none; a little; exactly filling the 628-byte room; more than the room.
  const size_t lengths[] = {0, 5, kRecordRoom - kRecordHead, 700};
  for (size_t length : lengths) {
    SCOPED_TRACE("data length " + std::to_string(length));
    RequestRecord record(length, static_cast<uint8_t>(length));
    const std::vector<uint8_t> sent = record.bytes;
    ASSERT_EQ(Orvex_Request(record.get()), 0);

    // The preamble is dropped; the record comes back from its first byte, marked by agentsim.
    EXPECT_EQ(std::memcmp(record.get(), "SIMR", 4), 0);
    EXPECT_TRUE(std::equal(sent.begin() + 4, sent.end(), record.bytes.begin() + 4))
        << "the echo carries the record as sent; nothing beyond it changes";
  }

  const auto requests = agent_->requests();
  ASSERT_EQ(requests.size(), std::size(lengths));
  for (size_t i = 0; i < std::size(lengths); ++i) {
    const json& r = requests[i];
    EXPECT_EQ(r["channel"], lane().channel);
    EXPECT_EQ(r["op"], 400);
    ASSERT_EQ(r["length"], 40 + kRecordHead + lengths[i]);
    const RequestRecord expected(lengths[i], static_cast<uint8_t>(lengths[i]));
    const std::string preamble = "28000000" + std::string(72, '0');
    EXPECT_EQ(r["hex"], preamble + hex(expected.get(), kRecordHead + lengths[i]));
  }
}

TEST_P(GateTest, AgentStatusPassesThroughAndRepliesStillArrive) {
  ASSERT_TRUE(start_agent(
      {{"ops",
        {{"10", {{"status", 7}}}, {"11", {{"status", -5}}}, {"400", {{"status", 12345}}}}}}));
  uint32_t first = kUntouched, second = kUntouched;
  EXPECT_EQ(Orvex_Version(&first, &second), 7);
  EXPECT_EQ(first, kUntouched) << "a failed version call writes nothing";
  EXPECT_EQ(second, kUntouched);
  EXPECT_EQ(Orvex_Probe(), 7);
  EXPECT_EQ(Orvex_Post("x"), -5);

  RequestRecord record(8, 1);
  EXPECT_EQ(Orvex_Request(record.get()), 12345);
  EXPECT_EQ(std::memcmp(record.get(), "SIMR", 4), 0) << "the reply is delivered with any status";
}

TEST_P(GateTest, ReplyLongerThanTheCallersRoomIsCut) {
  // Op 10 answers 300 bytes where the caller has 8; op 400 answers 1000 where it has 40 + 628.
  ASSERT_TRUE(
      start_agent({{"version", {1, 2}},
                   {"ops", {{"10", {{"reply_size", 300}}}, {"400", {{"reply_size", 1000}}}}}}));
  uint32_t first = 0, second = 0;
  ASSERT_EQ(Orvex_Version(&first, &second), 0);
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(second, 2u);

  RequestRecord record(700, 0x33);
  const std::vector<uint8_t> sent = record.bytes;
  ASSERT_EQ(Orvex_Request(record.get()), 0);
  EXPECT_EQ(std::memcmp(record.get(), "SIMR", 4), 0);
  // Reply bytes 668 on are padding (0xEE); none of them may land beyond the room.
  EXPECT_TRUE(
      std::equal(sent.begin() + kRecordRoom, sent.end(), record.bytes.begin() + kRecordRoom));
}

TEST_P(GateTest, OversizedLengthWordsAreClipped) {
  // Op 10: a word far beyond the payload area; op 400: a negative word (0xFFFFFFF0).
  ASSERT_TRUE(start_agent(
      {{"version", {3, 4}},
       {"ops",
        {{"10", {{"length_word", "0x7FFFFFF0"}}}, {"400", {{"length_word", "0xFFFFFFF0"}}}}}}));
  uint32_t first = 0, second = 0;
  ASSERT_EQ(Orvex_Version(&first, &second), 0);
  EXPECT_EQ(first, 3u);
  EXPECT_EQ(second, 4u);

  RequestRecord record(16, 0x44);
  const std::vector<uint8_t> sent = record.bytes;
  ASSERT_EQ(Orvex_Request(record.get()), 0);
  EXPECT_EQ(record.bytes, sent) << "a negative length delivers nothing";
}

TEST_P(GateTest, LyingLengthWordDeliversNoMoreThanArrived) {
  // Op 400 answers 40 + 28 + 4 bytes but claims 600.
  ASSERT_TRUE(start_agent({{"ops", {{"400", {{"length_word", 600}}}}}}));
  RequestRecord record(4, 0x55);
  const std::vector<uint8_t> sent = record.bytes;
  ASSERT_EQ(Orvex_Request(record.get()), 0);
  EXPECT_EQ(std::memcmp(record.get(), "SIMR", 4), 0);
  // A pipe reply shows how much arrived. In shared memory the basket's later bytes are there to
  // be read whatever the agent wrote, so only the pipe can hold the line.
  if (std::string(lane().channel) == "pipe") {
    EXPECT_TRUE(std::equal(sent.begin() + kRecordHead + 4, sent.end(),
                           record.bytes.begin() + kRecordHead + 4));
  }
}

TEST_P(GateTest, SlowAgentIsWaitedFor) {
  ASSERT_TRUE(start_agent({{"version", {5, 6}}, {"ops", {{"10", {{"delay_ms", 300}}}}}}));
  uint32_t first = 0, second = 0;
  ASSERT_EQ(Orvex_Version(&first, &second), 0);
  EXPECT_EQ(first, 5u);
  EXPECT_EQ(second, 6u);
}

TEST_P(GateTest, StoppedAgentIsUnreachable) {
  ASSERT_TRUE(start_agent());
  ASSERT_EQ(Orvex_Probe(), 0);
  ASSERT_TRUE(agent_->stop());
  // agentsim removed every object it made: nothing is left to find.
  EXPECT_EQ(Orvex_Probe(), AGENT_UNREACHABLE);
}

// Op 700: agentsim answers a tagged request by its event code. Codes outside the agent API's
// range, so they stay unknown to agentsim: the scenario decides their answers.
TEST_P(GateTest, TaggedRequestIsAnsweredByItsEventCode) {
  ASSERT_TRUE(
      start_agent({{"unknown_status", -7},
                   {"events",
                    {{"0x7778", {{"status", 0}}},
                     // A top container that claims 4 bytes more than arrive.
                     {"0x7779", {{"status", 0}, {"reply_hex", "72706C79 41504943 00000004"}}}}}}));
  OrvexReply* reply = nullptr;
  EXPECT_EQ(key_apic_call(key_apic_start(0x7777, 3), &reply), -7);
  EXPECT_EQ(reply, nullptr);

  ASSERT_EQ(key_apic_call(key_apic_start(0x7778, 0), &reply), 0);
  ASSERT_NE(reply, nullptr);
  const auto* bytes = static_cast<const uint8_t*>(key_apic_getdata(reply));
  EXPECT_EQ(hex(bytes, 12), "72706c794150494300000000") << "an empty reply message";
  key_apic_stop(reply);

  reply = nullptr;
  EXPECT_EQ(key_apic_call(key_apic_start(0x7779, 0), &reply), PARAM_ERROR);
  EXPECT_EQ(reply, nullptr);

  const auto requests = agent_->requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0]["channel"], lane().channel);
  EXPECT_EQ(requests[0]["op"], 700);
  EXPECT_EQ(requests[0]["code"], 0x7777);
  EXPECT_EQ(requests[0]["session"], 3);
  EXPECT_EQ(requests[1]["code"], 0x7778);
  EXPECT_EQ(requests[2]["code"], 0x7779);
}

INSTANTIATE_TEST_SUITE_P(Service, GateTest, ::testing::ValuesIn(kServiceLanes), lane_name);
INSTANTIATE_TEST_SUITE_P(Desktop, GateTest, ::testing::ValuesIn(kDesktopLanes), lane_name);

// Pipe replies that are not whole messages.
using PipeReplyTest = LaneTest;

TEST_P(PipeReplyTest, ReplyShorterThanTheHeaderIsNoReply) {
  // Op 10: 8 bytes of the 16-byte header; op 400: the connection closes without an answer.
  ASSERT_TRUE(start_agent({{"ops", {{"10", {{"pipe_cut", 8}}}, {"400", {{"pipe_cut", 0}}}}}}));
  uint32_t first = kUntouched, second = kUntouched;
  EXPECT_EQ(Orvex_Version(&first, &second), AGENT_NO_REPLY);
  EXPECT_EQ(first, kUntouched);
  EXPECT_EQ(second, kUntouched);

  RequestRecord record(12, 0x66);
  const std::vector<uint8_t> sent = record.bytes;
  EXPECT_EQ(Orvex_Request(record.get()), AGENT_NO_REPLY);
  EXPECT_EQ(record.bytes, sent) << "no reply bytes are delivered";
  EXPECT_EQ(agent_->requests().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Service, PipeReplyTest, ::testing::Values(kServiceLanes[0]), lane_name);
INSTANTIATE_TEST_SUITE_P(Desktop, PipeReplyTest, ::testing::Values(kDesktopLanes[0]), lane_name);

}  // namespace
}  // namespace orvex::e2e
