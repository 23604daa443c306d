// Launch and quit reports: the launch report's entries and order, the quit report's 12 bytes, and
// the notification mode that sends nothing when no agent runs.
#include <cstdint>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "orvex/orvex.h"
#include "tests/support/failing_heap.h"
#include "tests/support/fake_agent.h"
#include "tests/support/reply_builder.h"

namespace orvex::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Distinct fill values in both arrays make any misplaced or extra byte show up in a byte-for-byte
// comparison.
struct Program {
  uint8_t identity[12];
  uint8_t record[40];  // 36 sent; the last 4 must never be
  Program() {
    for (int i = 0; i < 12; ++i) identity[i] = static_cast<uint8_t>(0xD0 + i);
    for (int i = 0; i < 40; ++i) record[i] = static_cast<uint8_t>(0x10 + i);
  }
};

// Formats an entry as "keyword:type=text" for one-line checks.
std::string text_of(const Param& p) {
  return p.keyword + ":" + p.type + "=" + p.as_text();
}

class Launch : public ::testing::Test {
 protected:
  FakeAgent fake_{FakeAgent::Config{}};
  Program program_;
};

TEST_F(Launch, ReportWithEveryText) {
  ASSERT_EQ(KeyLaunch(program_.identity, program_.record, "Editor", "2.1", "Quorra", "C:\\ed.exe"),
            0);
  ASSERT_EQ(fake_.requests().size(), 1u);
  const FakeRequest& request = fake_.requests()[0];
  // The launch report and the quit below are told apart by op, 6 here and 7 for quit.
  EXPECT_EQ(request.op, 6u);
  const ParsedRequest report = parse_request(request);
  EXPECT_TRUE(report.well_formed);
  EXPECT_EQ(report.keyword, std::string(4, '\0'));
  EXPECT_EQ(report.type, "lnch");
  // Eleven entries with every text given. prid carries the first 36 bytes of record, and tstm its
  // first 8.
  EXPECT_THAT(report.keywords(), ElementsAre("prid", "idnt", "tstm", "path", "name", "orig", "vers",
                                             "publ", "size", "rmot", "crdt"));
  const auto& p = report.params;
  EXPECT_EQ(p[0].type, "data");
  EXPECT_EQ(p[0].value, std::vector<uint8_t>(program_.record, program_.record + 36));
  EXPECT_EQ(p[1].value, std::vector<uint8_t>(program_.identity, program_.identity + 12));
  EXPECT_EQ(p[2].value, std::vector<uint8_t>(program_.record, program_.record + 8));
  EXPECT_EQ(text_of(p[3]), "path:text=C:\\ed.exe");
  EXPECT_EQ(text_of(p[4]), "name:text=Editor");
  EXPECT_EQ(text_of(p[5]), "orig:text=Editor") << "the name is sent twice";
  EXPECT_EQ(text_of(p[6]), "vers:text=2.1");
  EXPECT_EQ(text_of(p[7]), "publ:text=Quorra");
  // The last three entries are always 4-byte longs holding zero.
  for (size_t i = 8; i < 11; ++i) {
    EXPECT_EQ(p[i].type, "long");
    EXPECT_EQ(p[i].length, 4u);
    EXPECT_EQ(p[i].as_long(), 0u);
  }
  // The payload is exactly the report: its head and its content.
  EXPECT_EQ(request.payload.size(), 12u + (request.payload[8] << 24 | request.payload[9] << 16 |
                                           request.payload[10] << 8 | request.payload[11]));
}

// Null texts drop path, name, orig, vers and publ. An empty name or publisher is still sent, and
// an empty name still brings orig with it.
TEST_F(Launch, ReportWithoutTextsHasSixEntries) {
  ASSERT_EQ(KeyLaunch(program_.identity, program_.record, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_THAT(parse_request(fake_.requests().at(0)).keywords(),
              ElementsAre("prid", "idnt", "tstm", "size", "rmot", "crdt"));
  ASSERT_EQ(KeyLaunch(program_.identity, program_.record, "", nullptr, "", nullptr), 0);
  const ParsedRequest empty = parse_request(fake_.requests().at(1));
  EXPECT_THAT(empty.keywords(),
              ElementsAre("prid", "idnt", "tstm", "name", "orig", "publ", "size", "rmot", "crdt"));
  EXPECT_EQ(empty.find("name")->length, 0u) << "an empty text is still sent";
}

TEST_F(Launch, QuitSendsExactlyTheTwelveIdentityBytes) {
  ASSERT_EQ(KeyQuit(program_.identity), 0);
  ASSERT_EQ(fake_.requests().size(), 1u);
  EXPECT_EQ(fake_.requests()[0].op, 7u);
  EXPECT_EQ(fake_.requests()[0].payload,
            std::vector<uint8_t>(program_.identity, program_.identity + 12));
}

TEST_F(Launch, NullArgumentsAreRefusedWithoutSending) {
  // Either pointer being null refuses the call with PARAM_ERROR before any request is made.
  EXPECT_EQ(KeyLaunch(nullptr, program_.record, "n", nullptr, nullptr, nullptr), PARAM_ERROR);
  EXPECT_EQ(KeyLaunch(program_.identity, nullptr, "n", nullptr, nullptr, nullptr), PARAM_ERROR);
  EXPECT_EQ(KeyQuit(nullptr), PARAM_ERROR);
  EXPECT_THAT(fake_.requests(), IsEmpty());
}

TEST_F(Launch, AgentStatusesPassThrough) {
  // Every request gets status -5000, which both calls must return unchanged.
  fake_.set_handler([](const FakeRequest&) {
    FakeReply reply;
    reply.status = -5000;
    return reply;
  });
  EXPECT_EQ(KeyLaunch(program_.identity, program_.record, "n", nullptr, nullptr, nullptr), -5000);
  EXPECT_EQ(KeyQuit(program_.identity), -5000);
}

// With no agent, both calls report success, send nothing, and never wait.
TEST(LaunchNoAgent, BothAreSilentAndSendNothing) {
  FakeAgent::Config config;
  config.kind = FakeAgent::Kind::kNone;
  FakeAgent fake(config);
  Program program;
  EXPECT_EQ(KeyLaunch(program.identity, program.record, "n", "v", "p", "x"), 0);
  EXPECT_EQ(KeyQuit(program.identity), 0);
  EXPECT_THAT(fake.requests(), IsEmpty());
  EXPECT_THAT(fake.calls_starting("Sleep"), IsEmpty()) << "no wait for an agent to start";
}

TEST_F(Launch, OutOfMemoryIsReportedAndNothingIsSent) {
  int failures = 0;
  // Fails the first allocation, then the second, and so on. A run that makes fewer allocations
  // than fail_at never hit a failure, so every allocation point has been tried and the loop ends.
  for (int fail_at = 1;; ++fail_at) {
    int32_t status;
    {
      FailingHeap heap(fail_at);
      status = KeyLaunch(program_.identity, program_.record, "Editor", "2.1", "Q", "C:\\e");
      if (FailingHeap::allocations() < fail_at) break;
    }
    // A failed allocation the report survives still sends, and is not counted.
    if (status == 0) continue;  // an allocation the report can do without (the pipe's basket)
    EXPECT_TRUE(status == NO_MEMORY || status == AGENT_UNREACHABLE) << fail_at << ": " << status;
    ++failures;
  }
  EXPECT_GE(failures, 2) << "the list and its storage at least";
}

}  // namespace
}  // namespace orvex::test
