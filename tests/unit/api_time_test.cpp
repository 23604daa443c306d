// Time: the time values, cleared before the request, and the synchronisation followed by a fresh
// reading whatever it answered.
#include <cstdint>
#include <string>
#include <vector>

#include "tests/unit/api_fixture.h"

namespace orvex::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Fixture whose agent() scripts the fake agent for the time requests. A test may call it again
// partway through to change the answers for the calls that follow.
class ApiTime : public ApiTest {
 protected:
  // Answers time information with these values and the sync request with `sync_status`.
  void agent(int32_t sync_status, int32_t info_status = 0) {
    answer_with([=](const FakeRequest& request) {
      const ParsedRequest r = parse_request(request);
      // Only the sync request (code 0x4107) gets sync_status. Every other request falls through to
      // the time-information answers, so a failing info_status never changes the sync's own
      // result.
      if (r.code() == 0x4107) return status_reply(sync_status);
      if (info_status != 0) return status_reply(info_status);
      // 0xFFFFFFF6 goes out as an unsigned long. Stored into an int32_t it reads as -10, which is
      // the diff the tests expect.
      return ReplyBuilder().long_("diff", 0xFFFFFFF6).long_("offs", 3600).long_("last", 77).reply();
    });
  }
};

TEST_F(ApiTime, InfoReadsTheThreeValues) {
  agent(0);
  int32_t diff = 1, offs = 2, last = 3;
  ASSERT_EQ(KeyTimeInfo(&diff, &offs, &last), 0);
  EXPECT_EQ(diff, -10);
  EXPECT_EQ(offs, 3600);
  EXPECT_EQ(last, 77);
  // Null outputs still cost a round trip, so two requests are logged, each with the info code
  // 0x4111 and no parameters of its own.
  ASSERT_EQ(KeyTimeInfo(nullptr, nullptr, nullptr), 0) << "still one round trip";
  const std::vector<ParsedRequest> requests = sent();
  ASSERT_EQ(requests.size(), 2u);
  for (const ParsedRequest& r : requests) {
    expect_envelope(r, 0x4111, 0);
    EXPECT_THAT(own_params(r), IsEmpty());
  }
}

TEST_F(ApiTime, InfoClearsOutputsBeforeSending) {
  answer(ReplyBuilder().long_("diff", 5).text("offs", "6"));
  int32_t diff = 1, offs = 2, last = 3;
  ASSERT_EQ(KeyTimeInfo(&diff, &offs, &last), 0);
  EXPECT_EQ(diff, 5);
  // offs arrives as text rather than a long, so it reads as 0. last is absent and reads as 0 too.
  EXPECT_EQ(offs, 0) << "wrong type";
  EXPECT_EQ(last, 0) << "missing";

  // Both failure kinds leave 0 in all three outputs. A refusal is passed through unchanged.
  // 0x00010000 has zero low 16 bits and comes back as PARAM_ERROR.
  for (const int32_t failure : {kAgentRefuses, int32_t{0x00010000}}) {
    answer(status_reply(failure));
    diff = 1, offs = 2, last = 3;
    EXPECT_EQ(KeyTimeInfo(&diff, &offs, &last), failure == kAgentRefuses ? failure : PARAM_ERROR);
    EXPECT_EQ(diff, 0);
    EXPECT_EQ(offs, 0);
    EXPECT_EQ(last, 0);
  }
}

struct SyncCase {
  const char* name;
  bool plain;  // KeyTimeSync rather than KeyTimeSyncEx
  int32_t mode;
  uint32_t flag;
};

class ApiTimeSync : public ApiTime, public ::testing::WithParamInterface<SyncCase> {};

TEST_P(ApiTimeSync, SendsTheFlagAndZerosThenReadsInfo) {
  const SyncCase& c = GetParam();
  agent(0);
  int32_t diff = 1, offs = 2;
  const int16_t status = c.plain ? KeyTimeSync(&diff, &offs) : KeyTimeSyncEx(&diff, &offs, c.mode);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(diff, -10);
  EXPECT_EQ(offs, 3600);
  const std::vector<ParsedRequest> requests = sent();
  ASSERT_EQ(requests.size(), 2u);
  // The sync request goes first, with the mode's flag and with diff and offs sent as 0. The info
  // request that fills the outputs follows it.
  expect_envelope(requests[0], 0x4107, 0);
  const std::vector<Param> p = own_params(requests[0]);
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(describe(p[0]), "flag long 4");
  EXPECT_EQ(p[0].as_long(), c.flag);
  EXPECT_EQ(describe(p[1]), "diff long 4");
  EXPECT_EQ(p[1].as_long(), 0u);
  EXPECT_EQ(describe(p[2]), "offs long 4");
  EXPECT_EQ(p[2].as_long(), 0u);
  expect_envelope(requests[1], 0x4111, 0);
}

// Only KeyTimeSyncEx with mode 0 sends flag 0x18. The plain call and every other mode tried,
// negative included, send 8. The lambda names each case after its name field.
INSTANTIATE_TEST_SUITE_P(
    Api, ApiTimeSync,
    ::testing::Values(SyncCase{"Sync", true, 0, 8}, SyncCase{"ModeZero", false, 0, 0x18},
                      SyncCase{"ModeOne", false, 1, 8}, SyncCase{"ModeFive", false, 5, 8},
                      SyncCase{"ModeNegative", false, -7, 8}),
    [](const ::testing::TestParamInfo<SyncCase>& info) { return info.param.name; });

TEST_F(ApiTime, FailedSyncStillFillsOutputsFromTheReading) {
  agent(PARAM_ERROR);
  int32_t diff = 1, offs = 2;
  // The sync fails, yet the following reading still runs and fills both outputs.
  EXPECT_EQ(KeyTimeSync(&diff, &offs), PARAM_ERROR);
  EXPECT_EQ(diff, -10);
  EXPECT_EQ(offs, 3600);

  // The reading fails after a good sync: the result is the sync's, the outputs 0.
  agent(0, kAgentRefuses);
  diff = 1, offs = 2;
  EXPECT_EQ(KeyTimeSyncEx(&diff, &offs, 0), 0);
  EXPECT_EQ(diff, 0);
  EXPECT_EQ(offs, 0);

  // Both fail: the sync's status.
  agent(-5001, kAgentRefuses);
  EXPECT_EQ(KeyTimeSync(&diff, nullptr), -5001);
  // Three calls of two requests each: every sync, failed or not, is followed by a reading, giving
  // 6.
  EXPECT_EQ(request_count(), 6u);
}

}  // namespace
}  // namespace orvex::test
