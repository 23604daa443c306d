// Against agentsim: an agent status whose low 16 bits are 0 is a failure everywhere, walks over
// the sessions end with it and at their bound, and a short version answer is no answer.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orvex/orvex.h"
#include "tests/e2e/api_requests.h"
#include "tests/e2e/lanes.h"

namespace orvex::e2e {
namespace {

using ServiceApiStatusWalks = LaneTest;

TEST_P(ServiceApiStatusWalks, ZeroLowBitsStatusFailsAndEndsWalks) {
  // Status 0x00010000 has zero low 16 bits, so the session, index and version requests all fail.
  ASSERT_TRUE(start_agent({{"unknown_status", 0},
                           {"state", {{"sessions", {{{"sess", 5}, {"user", "alice"}}}}}},
                           {"events",
                            {{"0x410F", {{"status", "0x00010000"}}},
                             {"0x4117", {{"status", "0x00010000"}}},
                             {"0x40FF", {{"status", "0x00010000"}}}}}}));
  Guarded user(ORVEX_USER_SIZE), host(ORVEX_HOST_SIZE);
  uint32_t srvr = kUntouched;
  // The failure becomes PARAM_ERROR and nothing is written.
  EXPECT_EQ(KeyGetSession(5, user.data(), host.data(), &srvr), PARAM_ERROR);
  EXPECT_TRUE(user.untouched());
  EXPECT_TRUE(host.untouched());
  EXPECT_EQ(srvr, kUntouched);
  uint16_t version = 0xDDDD;
  // KeyVersion, too, leaves its output alone when it fails.
  EXPECT_EQ(KeyVersion(&version, nullptr), PARAM_ERROR);
  EXPECT_EQ(version, 0xDDDD);
  // Index 1 of the session walk fails, so KeyLogon sends nothing further and returns 0.
  EXPECT_EQ(KeyLogon(-1, "alice", nullptr), 0) << "the walk ends at once";
  // The same one-step walk leaves no server answering, so KeySupported returns NO_SERVER_ANSWER.
  EXPECT_EQ(KeySupported(ORVEX_ALL_SESSIONS, 1, nullptr, nullptr), NO_SERVER_ANSWER);
  const std::vector<std::string> expected = {"410F s5", "40FF s0", "4117 s0 indx:long=0x1",
                                             "4117 s0 indx:long=0x1"};
  EXPECT_EQ(summaries(agent_->requests(), lane().channel), expected);
}

TEST_P(ServiceApiStatusWalks, AnAgentThatAnswersEveryIndexIsAskedUpToTheBound) {
  // Only the pipe lane runs this test.
  if (std::string(lane().channel) != "pipe")
    GTEST_SKIP() << "one lane is enough for 2,048 requests";
  // With endless_sessions the agent answers every index.
  ASSERT_TRUE(start_agent({{"state", {{"endless_sessions", true}}}}));
  // Each index costs a 4117 and a request to that session, which fails with -1728; after the bound
  // the last such failure is returned.
  EXPECT_EQ(KeyAuthenticate(-1), -1728) << "no session of these numbers: the last failure";
  const std::vector<json> requests = agent_->requests();
  ASSERT_EQ(requests.size(), 2u * ORVEX_MAX_SESSIONS);
  // The second-to-last request is the 4117 for index ORVEX_MAX_SESSIONS, so the walk runs from 1
  // to the bound; the lambda prints the bound in uppercase hex without leading zeros, matching
  // summary's "0x%X".
  EXPECT_EQ(
      summary(requests[2 * ORVEX_MAX_SESSIONS - 2]), "4117 s0 indx:long=0x" + [] {
        char text[16];
        std::snprintf(text, sizeof text, "%X", ORVEX_MAX_SESSIONS);
        return std::string(text);
      }());
}

TEST_P(ServiceApiStatusWalks, ShortVersionAnswerIsAFailure) {
  // The agent answers op 10 with a 4-byte reply, too short to carry both values.
  ASSERT_TRUE(start_agent({{"ops", {{"10", {{"reply_size", 4}}}}}}));
  uint32_t first = kUntouched, second = kUntouched;
  // The short answer becomes PARAM_ERROR, and both outputs stay as seeded.
  EXPECT_EQ(Orvex_Version(&first, &second), PARAM_ERROR);
  EXPECT_EQ(first, kUntouched);
  EXPECT_EQ(second, kUntouched);
}

INSTANTIATE_TEST_SUITE_P(Service, ServiceApiStatusWalks,
                         ::testing::Values(kServiceLanes[0], kServiceLanes[1]), lane_name);

}  // namespace
}  // namespace orvex::e2e
