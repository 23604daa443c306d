// Server poll: the request, the record as successive polls leave it, the change flag, and what a
// failed poll leaves alone.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "tests/unit/api_fixture.h"

namespace orvex::test {
namespace {

using ::testing::IsEmpty;

// Each test starts from a record filled with 0xAB, so any field or byte the poll does not write
// keeps 0xAB and shows up in the checks.
class ApiPoll : public ApiTest {
 protected:
  ApiPoll() { std::memset(&record_, 0xAB, sizeof record_); }

  // A reply with every value; `full` and `name` vary between polls.
  static ReplyBuilder values(uint32_t full, const std::string& name) {
    // These are the keywords a full poll reads. DERR, KEYS and MAXU carry high bits, so any field
    // narrowed to 16 bits shows the cut.
    ReplyBuilder b;
    b.long_("ISRV", 1)
        .long_("DERR", 0x00017001)
        .long_("TIME", 0x61000000)
        .long_("GMTO", 0xFFFFF1F0)
        .long_("FREE", 12)
        .long_("VERS", 0x00030002)
        .text("NAME", name)
        .long_("KEYS", 0x00010005)
        .long_("CURU", 7)
        .long_("MAXU", 0x12345678)
        .long_("FULL", full);
    return b;
  }

  // The record polled into. Each test reuses it across calls, so one poll's values are what the
  // next one sees.
  OrvexPollRecord record_;
};

// One poll sends no parameters and fills every field but spare. In state, a nonzero ISRV sets 1, a
// zero or unreadable ISRV sets 2, and a FULL that differs from the stored one adds 4.
TEST_F(ApiPoll, OneRequestWithoutParametersFillsEveryField) {
  answer(values(3, "vault-a"));
  // With FULL set to 0 beforehand, the reply's 3 counts as a change.
  record_.full = 0;
  ASSERT_EQ(KeyPoll(&record_), 0);
  const ParsedRequest r = only_sent();
  expect_envelope(r, 0x412C, 0);
  EXPECT_THAT(own_params(r), IsEmpty());

  EXPECT_EQ(record_.size, 72u);
  EXPECT_EQ(record_.state, 1u | 4u) << "server up, FULL changed from 0";
  EXPECT_EQ(record_.status, 0);
  EXPECT_EQ(record_.derr, 0x7001) << "low 16 bits";
  EXPECT_EQ(record_.time, 0x61000000u);
  EXPECT_EQ(record_.gmto, 0xFFFFF1F0u);
  EXPECT_EQ(record_.free, 12u);
  EXPECT_EQ(record_.vers, 0x00030002u);
  EXPECT_EQ(record_.name_length, 7);
  EXPECT_EQ(std::string(record_.name, 7), "vault-a");
  EXPECT_EQ(static_cast<uint8_t>(record_.name[7]), 0xAB) << "not terminated";
  EXPECT_EQ(record_.keys, 5);
  EXPECT_EQ(record_.curu, 7);
  // 0x12345678 is stored as 0x5678, as DERR and KEYS keep only their low 16 bits.
  EXPECT_EQ(record_.maxu, 0x5678);
  EXPECT_EQ(record_.full, 3u);
  EXPECT_EQ(record_.spare, 0xABAB) << "the spare field is never written";
}

// The change flag across successive polls of one record.
TEST_F(ApiPoll, ChangeFlagComparesWithThePreviousFull) {
  // The steps run in order on one record, so the FULL stored by one step is what the next step
  // compares with. Trace: 3 to 3 gives state 1; 3 to 4 gives 1|4 = 5; 4 to 4 with ISRV 0 gives 2;
  // 4 to 9 with ISRV 0 gives 2|4 = 6.
  record_.full = 3;
  const struct {
    const char* why;
    int full;  // -1: no "FULL" in the reply
    uint32_t isrv;
    uint32_t state;
    uint32_t stored;
  } steps[] = {
      {"equal: no flag", 3, 1, 1, 3},
      {"changed: flag, new value kept", 4, 1, 5, 4},
      {"equal again: no flag", 4, 0, 2, 4},
      {"changed while the server is down", 9, 0, 6, 9},
      {"missing reads 0: a change", -1, 0xFFFFFFFF, 5, 0},
      {"still 0", 0, 1, 1, 0},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.why);
    ReplyBuilder b;
    b.long_("ISRV", step.isrv);
    if (step.full >= 0) b.long_("FULL", static_cast<uint32_t>(step.full));
    answer(b);
    ASSERT_EQ(KeyPoll(&record_), 0);
    EXPECT_EQ(record_.state, step.state);
    EXPECT_EQ(record_.full, step.stored);
  }
}

// A failed poll still returns 0 and puts the failure in status. It rewrites size, state and derr
// and keeps every other byte.
TEST_F(ApiPoll, FailedPollLeavesTheValuesAlone) {
  answer(values(4, "vault-long-name"));
  ASSERT_EQ(KeyPoll(&record_), 0);
  OrvexPollRecord before;
  std::memcpy(&before, &record_, sizeof before);

  // The second value is a status that the poll records as PARAM_ERROR, as the status check below
  // shows.
  for (const int32_t failure : {kAgentRefuses, int32_t{0x00010000}}) {
    answer(status_reply(failure));
    ASSERT_EQ(KeyPoll(&record_), 0) << "the failure stands in the record";
    EXPECT_EQ(record_.size, 72u);
    EXPECT_EQ(record_.state, 0u);
    EXPECT_EQ(record_.derr, 0);
    EXPECT_EQ(record_.status, failure == kAgentRefuses ? kAgentRefuses : PARAM_ERROR);
    // Everything from `time` on, the full value and the spare field included, as it was.
    EXPECT_EQ(std::memcmp(reinterpret_cast<const uint8_t*>(&record_) + 12,
                          reinterpret_cast<const uint8_t*>(&before) + 12, 72 - 12),
              0);
  }
  // One good poll and two failed ones make three requests.
  EXPECT_EQ(request_count(), 3u);
}

// The name field holds at most 31 bytes and is never terminated. A 40-byte name keeps 31 bytes,
// and a shorter name overwrites only as many bytes as it has.
TEST_F(ApiPoll, NameIsCutTo31AndAShorterOneLeavesTheOlderBytes) {
  answer(values(0, std::string(40, 'N')));
  ASSERT_EQ(KeyPoll(&record_), 0);
  EXPECT_EQ(record_.name_length, 31);
  EXPECT_EQ(std::string(record_.name, 31), std::string(31, 'N'));
  EXPECT_EQ(record_.keys, 5) << "the field after the name is not overrun";

  answer(values(0, "abc"));
  ASSERT_EQ(KeyPoll(&record_), 0);
  EXPECT_EQ(record_.name_length, 3);
  // "abc" written over the earlier 31 'N's leaves the other 28 in place.
  EXPECT_EQ(std::string(record_.name, 31), "abc" + std::string(28, 'N'));

  // No "NAME": length 0, the bytes as they were.
  answer(ReplyBuilder().long_("ISRV", 1));
  ASSERT_EQ(KeyPoll(&record_), 0);
  EXPECT_EQ(record_.name_length, 0);
  EXPECT_EQ(std::string(record_.name, 3), "abc");

  // "NAME" of any type is taken.
  answer(ReplyBuilder().long_("NAME", 0x41424344));
  ASSERT_EQ(KeyPoll(&record_), 0);
  EXPECT_EQ(record_.name_length, 4);
  EXPECT_EQ(std::string(record_.name, 4), "ABCD");
}

// A number counts only as a long of exactly 4 bytes. A text, a 2-byte long or an 8-byte long reads
// 0, as if absent.
TEST_F(ApiPoll, MistypedOrMisSizedValuesReadAsMissing) {
  answer(ReplyBuilder()
             .text("ISRV", "1")
             .text("TIME", "1234")
             .entry("GMTO", "long", {1, 2})
             .entry("FREE", "long", {0, 0, 0, 1, 0, 0, 0, 2})
             .long_("VERS", 6));
  // FULL is 0 here and absent from the reply, so it reads 0 and adds no change flag; state is just
  // 2.
  record_.full = 0;
  ASSERT_EQ(KeyPoll(&record_), 0);
  EXPECT_EQ(record_.state, 2u) << "ISRV as text: server down";
  EXPECT_EQ(record_.time, 0u);
  EXPECT_EQ(record_.gmto, 0u) << "a long of 2 bytes";
  EXPECT_EQ(record_.free, 0u) << "a long of 8 bytes";
  EXPECT_EQ(record_.vers, 6u);
}

TEST_F(ApiPoll, NullRecordSendsNothing) {
  EXPECT_EQ(KeyPoll(nullptr), PARAM_ERROR);
  EXPECT_EQ(request_count(), 0u);
}

}  // namespace
}  // namespace orvex::test
