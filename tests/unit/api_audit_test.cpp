// Audit: cookie and text, control, lists with their key and request blocks, and offline jobs whose
// one-second pauses go through the platform layer.
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/support/call_override.h"
#include "tests/unit/api_fixture.h"

namespace orvex::test {
namespace {

using ::testing::ElementsAre;

class ApiAudit : public ApiTest {};

// The cookie goes out as "cook" and is replaced by the reply's value; summaries print longs in
// hex, so the starting 41 shows as cook=29.
TEST_F(ApiAudit, InfoExchangesTheCookieAndReadsTheText) {
  answer(ReplyBuilder().long_("cook", 0x0BADF00D).text("msgc", "audit running"));
  int32_t cookie = 41;
  Guarded text(64);
  ASSERT_EQ(KeyAuditInfo(&cookie, text.data(), 64), 0);
  EXPECT_EQ(cookie, 0x0BADF00D);
  EXPECT_EQ(text.text(), "audit running");
  // "audit running" is 13 characters, so with its zero the call writes bytes 0 to 13 and leaves
  // byte 14 onward at the fill.
  EXPECT_TRUE(text.unwritten_from(14));

  // Without a cookie: no "cook" sent, the text still filled.
  Guarded again(64);
  ASSERT_EQ(KeyAuditInfo(nullptr, again.data(), 64), 0);
  EXPECT_EQ(again.text(), "audit running");
  // A null cookie pointer drops "cook" from the request entirely instead of sending a zero, while
  // the text is still read back.
  EXPECT_THAT(summaries(sent()), ElementsAre("4124 0 cook=29", "4124 0"));
}

// The size bounds the whole copy including the zero: with a 40-character answer, sizes 64 and 41
// get all 40 characters, size 40 gets 39 with the zero in its last byte, size 1 gets only the
// zero, and sizes 0 or below get no write at all.
TEST_F(ApiAudit, InfoTextSizes) {
  answer(ReplyBuilder().text("msgc", std::string(40, 't')));
  const struct {
    int32_t size;
    size_t copied;  // bytes before the zero; size below 1: untouched
  } cases[] = {{64, 40}, {41, 40}, {40, 39}, {1, 0}, {0, 0}, {-5, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    Guarded text(64);
    ASSERT_EQ(KeyAuditInfo(nullptr, text.data(), c.size), 0);
    if (c.size < 1) {
      EXPECT_TRUE(text.untouched());
      continue;
    }
    // The copied characters and the zero right after them must match exactly; the following check
    // then confirms that nothing past that zero was written.
    EXPECT_EQ(text.prefix(c.copied + 1), std::string(c.copied, 't') + '\0');
    EXPECT_TRUE(text.unwritten_from(c.copied + 1));
  }
}

// A refusing status returns before any output is touched: the cookie keeps 41 and neither the
// buffer nor its guards change.
TEST_F(ApiAudit, InfoFailureLeavesCookieAndText) {
  answer(status_reply(kAgentRefuses));
  int32_t cookie = 41;
  Guarded text(16);
  EXPECT_EQ(KeyAuditInfo(&cookie, text.data(), 16), kAgentRefuses);
  EXPECT_EQ(cookie, 41);
  EXPECT_TRUE(text.untouched());
}

// The threshold goes out as its 32-bit pattern, so -1 appears as ffffffff; the first call gets the
// fixture's default status 0 and the second returns the refusal unchanged.
TEST_F(ApiAudit, ControlSendsActionAndThreshold) {
  EXPECT_EQ(KeyAuditControl(3, -1), 0);
  answer(status_reply(kAgentRefuses));
  EXPECT_EQ(KeyAuditControl(0, 0), kAgentRefuses);
  EXPECT_THAT(summaries(sent()),
              ElementsAre("4125 0 actn=3 thrs=ffffffff", "4125 0 actn=0 thrs=0"));
}

TEST_F(ApiAudit, ListSendsSelectorKeyAndRequestBlocks) {
  // The key's first byte is its length counting itself, so 4 sends bytes 4, A1, A2 and A3, and the
  // trailing FF bytes are never sent.
  const uint8_t key[] = {4, 0xA1, 0xA2, 0xA3, 0xFF, 0xFF};
  // A length byte of 0 still sends "akey", only with no data, so the 0x77 after it is never read.
  const uint8_t empty_key[] = {0, 0x77};
  const uint8_t block[] = {1, 2, 3, 4, 5};
  EXPECT_EQ(KeyAuditList(7, key, block, 5, nullptr, nullptr), 0);
  // A block size of 0 drops "areq", and the selector -2 goes out as fffffffe.
  EXPECT_EQ(KeyAuditList(-2, empty_key, block, 0, nullptr, nullptr), 0);
  // A null key leaves "akey" out, and a negative block size drops "areq" even with a valid block
  // pointer.
  EXPECT_EQ(KeyAuditList(1, nullptr, block, -3, nullptr, nullptr), 0);
  // A null block pointer drops "areq" even though the size is positive.
  EXPECT_EQ(KeyAuditList(1, nullptr, nullptr, 5, nullptr, nullptr), 0);
  const std::vector<ParsedRequest> requests = sent();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(summary(requests[0]), "4127 0 what=7 akey=<data:4> areq=<data:5>");
  EXPECT_EQ(requests[0].find("akey")->value, std::vector<uint8_t>(key, key + 4))
      << "the size byte is the first data byte";
  EXPECT_EQ(requests[0].find("areq")->value, std::vector<uint8_t>(block, block + 5));
  EXPECT_EQ(summary(requests[1]), "4127 0 what=fffffffe akey=<data:0>");
  EXPECT_EQ(summary(requests[2]), "4127 0 what=1");
  EXPECT_EQ(summary(requests[3]), "4127 0 what=1");
}

// One response-copy scenario: whether a buffer is passed, the capacity the length holds going in,
// and the length and bytes the call leaves behind.
struct ListCase {
  const char* name;
  bool buffer;
  int32_t capacity;
  int32_t reported;  // the response length afterwards
  // Bytes written into the 64-byte buffer, counted from its start.
  size_t copied;
};

class ApiAuditListResponse : public ApiTest, public ::testing::WithParamInterface<ListCase> {};

TEST_P(ApiAuditListResponse, CutToTheCapacity) {
  const ListCase& c = GetParam();
  // Each byte holds its index modulo 256, so a copy from the wrong offset would not match the
  // expected prefix.
  std::vector<uint8_t> arsp(300);
  for (size_t i = 0; i < arsp.size(); ++i) arsp[i] = static_cast<uint8_t>(i);
  answer(ReplyBuilder().data("arsp", arsp));
  Guarded response(64);
  int32_t length = c.capacity;
  // The length pointer carries the capacity in and the result out; the buffer is 64 bytes, so no
  // case offers more than that.
  ASSERT_EQ(KeyAuditList(1, nullptr, nullptr, 0, c.buffer ? response.data() : nullptr, &length), 0);
  EXPECT_EQ(length, c.reported);
  EXPECT_EQ(response.prefix(c.copied), std::string(arsp.begin(), arsp.begin() + c.copied));
  EXPECT_TRUE(response.unwritten_from(c.copied));
  // The guards catch a copy that runs past 64 bytes even when the checked prefix looks right.
  EXPECT_TRUE(response.guards_intact());
}

// Capacity 64 or 10 cuts the 300-byte answer to exactly that many bytes and reports it; a null
// buffer with capacity 10 reports the full 300 and copies nothing; capacity 0 or -4 leaves the
// length as given and copies nothing, with or without a buffer.
INSTANTIATE_TEST_SUITE_P(
    Api, ApiAuditListResponse,
    ::testing::Values(ListCase{"Cut", true, 64, 64, 64}, ListCase{"Small", true, 10, 10, 10},
                      ListCase{"NullBufferGetsTheFullLength", false, 10, 300, 0},
                      ListCase{"CapacityZeroLeavesTheLength", true, 0, 0, 0},
                      ListCase{"NegativeCapacityLeavesTheLength", true, -4, -4, 0},
                      ListCase{"NullBufferCapacityZero", false, 0, 0, 0}),
    [](const ::testing::TestParamInfo<ListCase>& info) { return info.param.name; });

// A reply with no "arsp" sets the length to 0 and leaves the buffer untouched.
TEST_F(ApiAudit, ListWithoutResponseReportsZeroAndFailureLeavesAll) {
  answer(ReplyBuilder().long_("what", 1));
  Guarded response(8);
  int32_t length = 8;
  ASSERT_EQ(KeyAuditList(1, nullptr, nullptr, 0, response.data(), &length), 0);
  EXPECT_EQ(length, 0);
  EXPECT_TRUE(response.untouched());

  // 0x00010000 has zero low 16 bits, yet the call reports PARAM_ERROR instead of success, and the
  // length and buffer stay as they were.
  answer(status_reply(0x00010000));
  length = 8;
  EXPECT_EQ(KeyAuditList(1, nullptr, nullptr, 0, response.data(), &length), PARAM_ERROR);
  EXPECT_EQ(length, 8);
  EXPECT_TRUE(response.untouched());
}

// ---- Offline jobs ----

// An agent with one job: the start answers `auid` (or fails with `start_status`); each status
// request answers the next of `pending` ("pend" left out for nullopt), or fails once they are
// used up.
struct JobAgent {
  int32_t start_status = 0;
  uint32_t auid = 0x51;
  std::vector<std::optional<uint32_t>> pending;
  // Index of the next pending answer; it advances on every status request, including those
  // answered without "pend".
  size_t asked = 0;

  FakeReply operator()(const FakeRequest& request) {
    const ParsedRequest r = parse_request(request);
    // "what" 0 marks the start request; any other value is treated as a status request that
    // carries "auid".
    if (r.find("what")->as_long() == 0) {
      // These entries land in the same call log that records Sleep, which lets timeline interleave
      // requests and pauses in their real order.
      FakeAgent::active().log("request start");
      if (start_status != 0) return status_reply(start_status);
      return ReplyBuilder().long_("auid", auid).reply();
    }
    FakeAgent::active().log("request status " + std::to_string(r.find("auid")->as_long()));
    // Once pending is used up, the status request is refused with kAgentRefuses, which lets a case
    // end a wait by failing it.
    if (asked >= pending.size()) return status_reply(kAgentRefuses);
    const std::optional<uint32_t> p = pending[asked++];
    // A nullopt entry answers status 0 with no "pend" at all.
    return p ? ReplyBuilder().long_("pend", *p).reply() : ReplyBuilder().reply();
  }
};

class ApiAuditOffline : public ApiTest {
 protected:
  // Every request and every pause, in order: "start", "status <auid>", "Sleep 1000".
  std::vector<std::string> timeline() const {
    std::vector<std::string> out;
    for (const std::string& call : fake_.calls()) {
      // rfind from position 0 matches only at the start, so these are prefix tests; substr(8)
      // strips "request ", leaving "start" or "status <auid>", and any other logged call is
      // dropped.
      if (call.rfind("Sleep", 0) == 0) out.push_back(call);
      if (call.rfind("request ", 0) == 0) out.push_back(call.substr(8));
    }
    return out;
  }
};

TEST_F(ApiAuditOffline, StartRequestCarriesPathBeforeName) {
  JobAgent agent;
  // A single pending answer of 0 ends the wait after one status request, so exactly two requests
  // go out.
  agent.pending = {0};
  answer_with(std::ref(agent));
  const uint32_t tags[] = {0x11223344, 0xAABBCCDD, 7};
  // Three tags at 4 bytes each make the 12 bytes that "tags" carries.
  ASSERT_EQ(KeyAuditOffline("nightly", 0x21, 3, tags, "C:\\audit"), 0);
  const std::vector<ParsedRequest> requests = sent();
  ASSERT_EQ(requests.size(), 2u);
  expect_envelope(requests[0], 0x412E, 0);
  // "tags" is sent as a text parameter, so summary prints its raw bytes; the expected line appends
  // the same 12 bytes as they lie in memory, byte order included.
  EXPECT_EQ(summary(requests[0]), "412e 0 what=0 flag=21 path=C:\\audit name=nightly tags=" +
                                      std::string(reinterpret_cast<const char*>(tags), 12));
  EXPECT_EQ(describe(*requests[0].find("tags")), "tags text 12");
  EXPECT_EQ(requests[0].find("tags")->value,
            std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(tags),
                                 reinterpret_cast<const uint8_t*>(tags) + 12))
      << "as the items lie in memory";
  expect_envelope(requests[1], 0x412E, 0);
  // The status request names the job by the auid the start answered, 0x51, printed in hex as 51.
  EXPECT_EQ(summary(requests[1]), "412e 0 what=1 auid=51");
}

TEST_F(ApiAuditOffline, OptionalEntriesAreLeftOut) {
  JobAgent agent;
  agent.pending = {0, 0, 0, 0};
  answer_with(std::ref(agent));
  const uint32_t tags[] = {1};
  // Empty and null strings are both left out, and a tag count with a null pointer sends no "tags".
  ASSERT_EQ(KeyAuditOffline("", 0, 1, nullptr, ""), 0);
  // A count of 0 or -1 sends no "tags" even with a valid pointer.
  ASSERT_EQ(KeyAuditOffline(nullptr, 0, 0, tags, nullptr), 0);
  ASSERT_EQ(KeyAuditOffline(nullptr, 0, -1, tags, nullptr), 0);
  for (const ParsedRequest& r : sent()) {
    if (r.find("what")->as_long() == 0) {
      EXPECT_EQ(summary(r), "412e 0 what=0 flag=0");
    }
  }
}

// One wait scenario: the agent to answer with, the 16-bit status the call must return, and the
// expected sequence of requests and pauses.
struct OfflineCase {
  const char* name;
  JobAgent agent;
  int16_t status;
  std::vector<std::string> timeline;
};

class ApiAuditOfflineWait : public ApiAuditOffline,
                            public ::testing::WithParamInterface<OfflineCase> {};

TEST_P(ApiAuditOfflineWait, PausesAndStatusRequestsAsThePendingAnswersDictate) {
  const OfflineCase& c = GetParam();
  // The agent is copied out of the parameter, so its asked counter starts at 0 and advancing it
  // leaves the shared case untouched.
  JobAgent agent = c.agent;
  answer_with(std::ref(agent));
  // Clearing the log first keeps the timeline to this call's own requests and pauses.
  fake_.clear_log();
  EXPECT_EQ(KeyAuditOffline("job", 1, 0, nullptr, nullptr), c.status);
  EXPECT_EQ(timeline(), c.timeline);
}

// Each status request follows one such pause; the start request never does.
const std::string kPause = "Sleep 1000";
// auid 0x51 shows as status 81 because timeline prints it in decimal; pends 2 and 1 keep polling
// and a reply without "pend" ends after the third poll; 0xFFFFFFFF ends like 0; pend 5 polls again
// and the refused second poll still ends with 0; a failed start returns its status with no pause;
// a start status of 0x00010000, zero in its low 16 bits, returns PARAM_ERROR.
INSTANTIATE_TEST_SUITE_P(
    Api, ApiAuditOfflineWait,
    ::testing::Values(
        OfflineCase{"NothingPending", {0, 0x51, {0}}, 0, {"start", kPause, "status 81"}},
        OfflineCase{"TwoThenOneThenMissing",
                    {0, 9, {2, 1, std::nullopt}},
                    0,
                    {"start", kPause, "status 9", kPause, "status 9", kPause, "status 9"}},
        OfflineCase{"NegativeEnds", {0, 9, {0xFFFFFFFF}}, 0, {"start", kPause, "status 9"}},
        OfflineCase{"FailedStatusEndsSilently",
                    {0, 9, {5}},
                    0,
                    {"start", kPause, "status 9", kPause, "status 9"}},
        OfflineCase{"FailedStartDoesNotWait", {PARAM_ERROR, 9, {}}, PARAM_ERROR, {"start"}},
        OfflineCase{
            "StatusWithZeroLowBitsIsAFailedStart", {0x00010000, 9, {}}, PARAM_ERROR, {"start"}}),
    [](const ::testing::TestParamInfo<OfflineCase>& info) { return info.param.name; });

// A start reply without "auid" leads the status request to ask for job 0.
TEST_F(ApiAuditOffline, StartWithoutAuidPollsJobZero) {
  answer_with([](const FakeRequest& request) {
    return parse_request(request).find("what")->as_long() == 0
               ? ReplyBuilder().reply()
               : ReplyBuilder().long_("pend", 0).reply();
  });
  ASSERT_EQ(KeyAuditOffline(nullptr, 0, 0, nullptr, nullptr), 0);
  EXPECT_EQ(summary(sent().at(1)), "412e 0 what=1 auid=0");
}

TEST_F(ApiAuditOffline, TagListTooLargeForARequestIsRefusedUnread) {
  // Far more tags than the pointer could hold: never read.
  const uint32_t tag = 1;
  // 0x40000001 tags at 4 bytes each come to 0x100000004 bytes, just past 32 bits; both counts
  // return PARAM_ERROR before any request is sent.
  EXPECT_EQ(KeyAuditOffline("x", 0, 0x40000001, &tag, nullptr), PARAM_ERROR);
  EXPECT_EQ(KeyAuditOffline("x", 0, 0x7FFFFFFF, &tag, nullptr), PARAM_ERROR);
  EXPECT_EQ(request_count(), 0u);
}

// The real pause: the platform's own Sleep, given 1000 milliseconds once per status request.
uint32_t g_slept = 0;
TEST_F(ApiAuditOffline, KeepsTheRealPause) {
  JobAgent agent;
  agent.pending = {0};
  answer_with(std::ref(agent));
  g_slept = 0;
  // The replacement lambda captures nothing, so its total lives in the global g_slept; it forwards
  // each call to the platform's default Sleep so the wait really happens.
  ScopedCall<decltype(platform::CallTable::Sleep)> real(platform::sys.Sleep, [](uint32_t ms) {
    g_slept += ms;
    platform::default_calls().Sleep(ms);
  });
  // Ticks are read through default_calls, outside the replaced entry, and the unsigned subtraction
  // keeps the elapsed value right across a counter wrap.
  const uint32_t before = platform::default_calls().GetTickCount();
  ASSERT_EQ(KeyAuditOffline("job", 0, 0, nullptr, nullptr), 0);
  const uint32_t elapsed = platform::default_calls().GetTickCount() - before;
  EXPECT_EQ(g_slept, 1000u);
  // The check allows 100 ms below the requested 1000 for the tick counter's granularity.
  EXPECT_GE(elapsed, 900u) << "the pause really waited";
}

}  // namespace
}  // namespace orvex::test
