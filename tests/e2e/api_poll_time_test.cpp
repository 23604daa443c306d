// Server poll and time against agentsim: the requests as the agent received them, the poll record
// across successive polls with a "FULL" that changes, and the time values before and after a
// synchronisation, over the service agent's pipe and shared memory.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orvex/orvex.h"
#include "tests/e2e/api_requests.h"
#include "tests/e2e/lanes.h"

namespace orvex::e2e {
namespace {

using ServiceApiPollTime = LaneTest;

// The agent's "full" list holds 3, 3, 4, one value per poll, and the fourth poll is expected to
// see 4 again; record.full keeps the last value the caller saw and record.state reports whether
// the new one differs.
TEST_P(ServiceApiPollTime, PollRecordAcrossPolls) {
  ASSERT_TRUE(start_agent({{"state",
                            {{"poll",
                              {{"isrv", 1},
                               {"derr", "0x00017001"},
                               {"time", "0x61000000"},
                               {"gmto", -3600},
                               {"free", 12},
                               {"vers", "0x00030002"},
                               {"name", std::string(40, 'N')},
                               {"keys", "0x00010005"},
                               {"curu", 7},
                               {"maxu", 20},
                               {"full", {3, 3, 4}}}}}}}));
  OrvexPollRecord record;
  // Filling every byte with 0xAB shows which fields a poll leaves alone: spare is expected to read
  // 0xABAB afterwards.
  std::memset(&record, 0xAB, sizeof record);
  // Seeding full with 3, the value the first poll returns, makes that poll report no change, so
  // state reads 1.
  record.full = 3;
  ASSERT_EQ(KeyPoll(&record), 0);
  EXPECT_EQ(record.size, 72u);
  EXPECT_EQ(record.state, 1u) << "FULL unchanged";
  EXPECT_EQ(record.status, 0);
  // "derr" is sent as 0x00017001 and read back as 0x7001, only its low 16 bits.
  EXPECT_EQ(record.derr, 0x7001);
  EXPECT_EQ(record.time, 0x61000000u);
  // The agent's -3600 lands in an unsigned field, so the comparison uses its two's-complement
  // form.
  EXPECT_EQ(record.gmto, static_cast<uint32_t>(-3600));
  EXPECT_EQ(record.free, 12u);
  EXPECT_EQ(record.vers, 0x00030002u);
  // A 40-character name is cut to 31 characters and name_length says 31.
  EXPECT_EQ(record.name_length, 31);
  EXPECT_EQ(std::string(record.name, 31), std::string(31, 'N'));
  // "keys" 0x00010005 reads 5, again only the low 16 bits.
  EXPECT_EQ(record.keys, 5);
  EXPECT_EQ(record.curu, 7);
  EXPECT_EQ(record.maxu, 20);
  EXPECT_EQ(record.spare, 0xABAB) << "never written";
  EXPECT_EQ(record.full, 3u);

  // Second poll: the agent sends 3 again and record.full is still 3, so state stays 1.
  ASSERT_EQ(KeyPoll(&record), 0);
  EXPECT_EQ(record.state, 1u);
  // Third poll: the agent sends 4 and record.full holds 3, so state becomes 5 and full is updated
  // to 4.
  ASSERT_EQ(KeyPoll(&record), 0);
  EXPECT_EQ(record.state, 5u) << "FULL went from 3 to 4";
  EXPECT_EQ(record.full, 4u);
  // Fourth poll: 4 matches the stored 4, so state falls back to 1.
  ASSERT_EQ(KeyPoll(&record), 0);
  EXPECT_EQ(record.state, 1u) << "4 again";

  // A null record is refused with PARAM_ERROR before anything is sent; the request list below
  // holds only the four real polls.
  EXPECT_EQ(KeyPoll(nullptr), PARAM_ERROR);
  // Each successful poll is one request with event code 412C on session 0.
  const std::vector<std::string> polls(4, "412C s0");
  EXPECT_EQ(summaries(agent_->requests(), lane().channel), polls);
}

TEST_P(ServiceApiPollTime, FailedPollLeavesTheValuesAndAbsentOnesReadZero) {
  // isrv and full are null in the agent's state, and every 412C answer carries status 0x00010000,
  // whose low 16 bits are zero.
  ASSERT_TRUE(start_agent(
      {{"state", {{"poll", {{"isrv", nullptr}, {"name", "abc"}, {"time", 99}, {"full", nullptr}}}}},
       {"events", {{"0x412C", {{"status", "0x00010000"}}}}}}));
  OrvexPollRecord record;
  std::memset(&record, 0xAB, sizeof record);
  // A copy of the filled record, for the byte-for-byte check below.
  OrvexPollRecord before = record;
  ASSERT_EQ(KeyPoll(&record), 0);
  // KeyPoll itself returns 0; the failure appears only in record.status.
  EXPECT_EQ(record.status, PARAM_ERROR) << "a status with zero low bits is a failure";
  // state and derr are written with 0 even though the poll failed.
  EXPECT_EQ(record.state, 0u);
  EXPECT_EQ(record.derr, 0);
  // Bytes 12 to 71, the rest of the 72-byte record, must match the 0xAB fill, so the agent's name
  // and time never reach the caller.
  EXPECT_EQ(std::memcmp(reinterpret_cast<uint8_t*>(&record) + 12,
                        reinterpret_cast<uint8_t*>(&before) + 12, 60),
            0);
}

TEST_P(ServiceApiPollTime, TimeInfoAndSync) {
  ASSERT_TRUE(start_agent(
      {{"state", {{"time", {{"diff", -10}, {"offs", 3600}, {"last", "0x61000000"}}}}}}));
  // Distinct nonzero seeds show that each output really was written.
  int32_t diff = 1, offs = 2, last = 3;
  ASSERT_EQ(KeyTimeInfo(&diff, &offs, &last), 0);
  EXPECT_EQ(diff, -10);
  EXPECT_EQ(offs, 3600);
  EXPECT_EQ(last, 0x61000000);
  // A successful sync leaves agentsim without a difference; the outputs come from the reading.
  diff = offs = 7;
  // A sync costs two requests: a 4107 and then a 4111 read, which supplies the outputs.
  ASSERT_EQ(KeyTimeSync(&diff, &offs), 0);
  // agentsim clears its difference after a successful sync, so diff reads 0; offs keeps the 3600
  // from the reading.
  EXPECT_EQ(diff, 0);
  EXPECT_EQ(offs, 3600);
  // Null outputs still send both requests; with a third argument of 0 the 4107 carries flag 0x18,
  // and with 5 it carries 0x8.
  ASSERT_EQ(KeyTimeSyncEx(nullptr, nullptr, 0), 0);
  ASSERT_EQ(KeyTimeSyncEx(&diff, nullptr, 5), 0);
  const std::vector<std::string> expected = {
      "4111 s0", "4107 s0 flag:long=0x8 diff:long=0x0 offs:long=0x0",
      "4111 s0", "4107 s0 flag:long=0x18 diff:long=0x0 offs:long=0x0",
      "4111 s0", "4107 s0 flag:long=0x8 diff:long=0x0 offs:long=0x0",
      "4111 s0",
  };
  EXPECT_EQ(summaries(agent_->requests(), lane().channel), expected);
}

TEST_P(ServiceApiPollTime, FailedSyncStillReadsTheValues) {
  ASSERT_TRUE(
      start_agent({{"state", {{"time", {{"diff", 40}, {"offs", -60}, {"sync_status", -5003}}}}}}));
  int32_t diff = 1, offs = 2;
  // The agent's status is returned as it stands.
  EXPECT_EQ(KeyTimeSyncEx(&diff, &offs, 0), -5003);
  EXPECT_EQ(diff, 40) << "filled by the second request";
  EXPECT_EQ(offs, -60);
  // Two requests are expected: the failed sync and the 4111 read that still follows it.
  EXPECT_EQ(agent_->requests().size(), 2u);
}

// Only the first two service lanes run this suite.
const Lane kApiServiceLanes[] = {kServiceLanes[0], kServiceLanes[1]};
INSTANTIATE_TEST_SUITE_P(Service, ServiceApiPollTime, ::testing::ValuesIn(kApiServiceLanes),
                         lane_name);

}  // namespace
}  // namespace orvex::e2e
