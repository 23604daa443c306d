// Audit against agentsim: cookie and text, control, lists, and offline jobs that the library
// waits for with its real one-second pause, over the service agent's pipe and shared memory.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orvex/orvex.h"
#include "tests/e2e/api_requests.h"
#include "tests/e2e/lanes.h"

namespace orvex::e2e {
namespace {

using ServiceApiAudit = LaneTest;

TEST_P(ServiceApiAudit, InfoControlAndLists) {
  // The agent starts with cookie 100, a 40-character text and list 7 holding the five bytes 01 to
  // 05.
  ASSERT_TRUE(start_agent(
      {{"state",
        {{"audit",
          {{"cookie", 100}, {"text", std::string(40, 't')}, {"lists", {{"7", "0102030405"}}}}}}}}));
  // 41 is sent as input (the first summary shows cook 0x29) and is replaced by the agent's 100.
  int32_t cookie = 41;
  Guarded text(64);
  ASSERT_EQ(KeyAuditInfo(&cookie, text.data(), 64), 0);
  EXPECT_EQ(cookie, 100);
  EXPECT_EQ(text.text(), std::string(40, 't'));
  // A capacity of 8 holds 7 characters and the zero; the cookie 100 goes out (0x64) and 101 comes
  // back.
  Guarded small(8), none(8);
  ASSERT_EQ(KeyAuditInfo(&cookie, small.data(), 8), 0);
  EXPECT_EQ(cookie, 101) << "the agent's cookie moves on";
  EXPECT_EQ(small.prefix(8), std::string(7, 't') + '\0');
  EXPECT_TRUE(small.guards_intact());
  // A null cookie sends no cook field (the bare "4124 s0" line), and a capacity of 0 leaves the
  // buffer untouched.
  ASSERT_EQ(KeyAuditInfo(nullptr, none.data(), 0), 0);
  EXPECT_TRUE(none.untouched());

  // A threshold of -1 goes out as 0xFFFFFFFF.
  EXPECT_EQ(KeyAuditControl(2, -1), 0);

  // Only 03 aa bb reach the agent as akey; the key's fourth byte does not appear in the request.
  const uint8_t key[] = {3, 0xAA, 0xBB, 0xCC};
  const uint8_t block[] = {9, 8, 7};
  Guarded response(4);
  int32_t length = 4;
  // List 7 has 5 bytes: a capacity of 4 takes 01 to 04, and intact guards show that no fifth byte
  // was written.
  ASSERT_EQ(KeyAuditList(7, key, nullptr, 0, response.data(), &length), 0);
  EXPECT_EQ(length, 4) << "cut to the capacity";
  EXPECT_EQ(response.prefix(4), std::string("\x01\x02\x03\x04", 4));
  EXPECT_TRUE(response.guards_intact());
  length = 1;
  ASSERT_EQ(KeyAuditList(7, nullptr, nullptr, 0, nullptr, &length), 0);
  EXPECT_EQ(length, 5) << "a null buffer learns the full length";
  Guarded echo(16);
  length = 16;
  // List 8 sends the 3-byte block as areq, and the agent returns it as the response.
  ASSERT_EQ(KeyAuditList(8, nullptr, block, 3, echo.data(), &length), 0);
  EXPECT_EQ(length, 3);
  EXPECT_EQ(echo.prefix(3), std::string("\x09\x08\x07", 3));
  length = 0;
  ASSERT_EQ(KeyAuditList(7, nullptr, nullptr, 0, echo.data(), &length), 0);
  EXPECT_EQ(length, 0) << "capacity 0: nothing delivered";

  // One summary per call, in call order. List calls with no key and no block carry only "what".
  const std::vector<std::string> expected = {
      "4124 s0 cook:long=0x29",
      "4124 s0 cook:long=0x64",
      "4124 s0",
      "4125 s0 actn:long=0x2 thrs:long=0xFFFFFFFF",
      "4127 s0 what:long=0x7 akey:data=03aabb",
      "4127 s0 what:long=0x7",
      "4127 s0 what:long=0x8 areq:data=090807",
      "4127 s0 what:long=0x7",
  };
  EXPECT_EQ(summaries(agent_->requests(), lane().channel), expected);
}

// One job, its pending count lowered at each status request: the real pause before each.
TEST_P(ServiceApiAudit, OfflineJobWaitsUntilNothingIsPending) {
  // Nothing is pending at the first status request, and job ids start at 7, so the second job's
  // status request asks for 8.
  ASSERT_TRUE(start_agent({{"state", {{"audit", {{"job_pending", 0}, {"first_job", 7}}}}}}));
  const uint32_t tags[] = {0x01020304, 0x41424344};  // record texts stay ASCII
  ASSERT_EQ(KeyAuditOffline("nightly", 3, 2, tags, "/srv/audit"), 0);
  // Empty strings and a tag count of 0 leave out name, path and tags, even though the tags pointer
  // is not null.
  ASSERT_EQ(KeyAuditOffline("", 0, 0, tags, ""), 0);
  // The tags are hex-encoded as they lie in memory, so the expected text follows the machine's
  // byte order.
  const std::string tag_hex = hex(tags, sizeof tags);
  // Each job makes one start request (what 0) and then one status request (what 1) naming its id.
  const std::vector<std::string> expected = {
      "412E s0 what:long=0x0 flag:long=0x3 path:text=\"/srv/audit\" name:text=\"nightly\" "
      "tags:text=" +
          tag_hex,
      "412E s0 what:long=0x1 auid:long=0x7",
      "412E s0 what:long=0x0 flag:long=0x0",
      "412E s0 what:long=0x1 auid:long=0x8",
  };
  EXPECT_EQ(summaries(agent_->requests(), lane().channel), expected);
}

TEST_P(ServiceApiAudit, OfflineJobFailedStartDoesNotWait) {
  // A start answered with -50 returns PARAM_ERROR, and only one request is recorded: no status
  // request follows.
  ASSERT_TRUE(start_agent({{"events", {{"0x412E", {{"status", -50}}}}}}));
  EXPECT_EQ(KeyAuditOffline("job", 0, 0, nullptr, nullptr), PARAM_ERROR);
  EXPECT_EQ(agent_->requests().size(), 1u);
}

// Three status requests (pending 2, 1, then 0): on one lane, the pauses being real.
TEST_P(ServiceApiAudit, OfflineJobOfThreeStatusRequests) {
  // Of the two lanes only the pipe runs this, because three real one-second pauses are too slow to
  // repeat.
  if (std::string(lane().channel) != "pipe") GTEST_SKIP() << "one lane is enough for 3 seconds";
  // Pending counts of 2, 1 and 0 give three status requests; no first_job is set, so each asks for
  // id 1.
  ASSERT_TRUE(start_agent({{"state", {{"audit", {{"job_pending", 2}}}}}}));
  ASSERT_EQ(KeyAuditOffline("job", 0, 0, nullptr, nullptr), 0);
  const std::vector<std::string> expected = {
      "412E s0 what:long=0x0 flag:long=0x0 name:text=\"job\"",
      "412E s0 what:long=0x1 auid:long=0x1",
      "412E s0 what:long=0x1 auid:long=0x1",
      "412E s0 what:long=0x1 auid:long=0x1",
  };
  EXPECT_EQ(summaries(agent_->requests(), lane().channel), expected);
}

// Only the first two service lanes run these tests.
const Lane kApiServiceLanes[] = {kServiceLanes[0], kServiceLanes[1]};
INSTANTIATE_TEST_SUITE_P(Service, ServiceApiAudit, ::testing::ValuesIn(kApiServiceLanes),
                         lane_name);

}  // namespace
}  // namespace orvex::e2e
