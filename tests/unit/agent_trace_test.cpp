// The transaction hook: what it sees, on both channels, and that an unset hook sees nothing.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agentlink/agentlink.h"
#include "agentlink/trace.h"
#include "tests/support/fake_agent.h"

namespace orvex {
namespace {

using test::FakeAgent;
using test::FakeReply;
using test::FakeRequest;

// What the hook saw of one transaction, copied while the lists were alive.
struct Seen {
  uint32_t op = 0;
  std::vector<uint8_t> request;  // the request segments back to back
  // True whenever a reply list pointer was passed, even if nothing arrived into it.
  bool had_reply = false;
  std::vector<std::vector<uint8_t>> reply;  // each reply segment up to the terminator
  int32_t status = 0;
};

// Function-local static shared by record and every test; SetUp empties it, so each test starts
// from no entries.
std::vector<Seen>& seen() {
  static std::vector<Seen> all;
  return all;
}

// Walks each list up to a null list or its first zero-length entry, the same end the tests expect
// the transaction to use.
void record(uint32_t op, const DataSegment* request, const DataSegment* reply, int32_t status) {
  Seen s;
  s.op = op;
  for (const DataSegment* at = request; at != nullptr && at->length != 0; ++at) {
    const auto* bytes = static_cast<const uint8_t*>(at->data);
    // A null data pointer with a length stands for that many zero bytes, which is why the request
    // {2, "ab"}, {3, nullptr} is expected as 'a','b',0,0,0.
    if (bytes == nullptr) {
      s.request.insert(s.request.end(), at->length, 0);
    } else {
      s.request.insert(s.request.end(), bytes, bytes + at->length);
    }
  }
  s.had_reply = reply != nullptr;
  // Each reply segment is kept apart, with the length the transaction left in it, so a test can
  // check how the reply was split.
  for (const DataSegment* at = reply; at != nullptr && at->length != 0; ++at) {
    const auto* bytes = static_cast<const uint8_t*>(at->data);
    s.reply.emplace_back(bytes, bytes + at->length);
  }
  s.status = status;
  seen().push_back(std::move(s));
}

// The parameter names the channel, so every test below runs once over the pipe and once over
// shared memory.
class TraceHook : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override { seen().clear(); }
  // Clearing the hook here keeps a failed test from leaving record installed, where it would
  // append to seen() in later tests.
  void TearDown() override { agent_set_trace(nullptr); }

  static FakeAgent::Config config() {
    FakeAgent::Config c;
    c.kind = FakeAgent::Kind::kDesktop;
    // Any parameter other than "pipe" selects shared memory.
    c.desktop_pipe = GetParam() == "pipe";
    return c;
  }
};

INSTANTIATE_TEST_SUITE_P(Channels, TraceHook, ::testing::Values("pipe", "shm"),
                         [](const auto& info) { return info.param; });

TEST_P(TraceHook, SeesTheOpTheRequestAndTheScatteredReply) {
  FakeAgent fake(config(), [](const FakeRequest&) {
    FakeReply reply;
    reply.status = 9;
    reply.payload = {1, 2, 3, 4, 5, 6, 7};
    return reply;
  });
  agent_set_trace(record);
  char head[] = "ab";
  const DataSegment request[] = {{2, head}, {3, nullptr}, {0, nullptr}};
  uint8_t first[4] = {}, second[16] = {};
  // The 7 reply bytes scatter as 4 into first and 3 into second, even though second could take 16.
  DataSegment reply[] = {{sizeof first, first}, {sizeof second, second}, {0, nullptr}};
  ASSERT_EQ(agent_transact(1, 700, reply, request), 9);

  ASSERT_EQ(seen().size(), 1u);
  const Seen& s = seen()[0];
  EXPECT_EQ(s.op, 700u);
  EXPECT_EQ(s.request, (std::vector<uint8_t>{'a', 'b', 0, 0, 0}));
  EXPECT_TRUE(s.had_reply);
  // The lengths are those after the scatter: 4 into the first segment, the other 3 after it.
  ASSERT_EQ(s.reply.size(), 2u);
  EXPECT_EQ(s.reply[0], (std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(s.reply[1], (std::vector<uint8_t>{5, 6, 7}));
  EXPECT_EQ(s.status, 9);
}

TEST_P(TraceHook, SeesFailuresAndCallsWithoutAReplyList) {
  FakeAgent fake(config());
  agent_set_trace(record);
  // One byte over kBasketPayloadSize, so the call is refused before anything is sent.
  std::vector<uint8_t> too_big(kBasketPayloadSize + 1);
  const DataSegment over[] = {{static_cast<uint32_t>(too_big.size()), too_big.data()},
                              {0, nullptr}};
  EXPECT_EQ(agent_transact(1, 11, nullptr, over), kRequestTooLarge);
  ASSERT_EQ(seen().size(), 1u);
  EXPECT_EQ(seen()[0].op, 11u);
  EXPECT_FALSE(seen()[0].had_reply);
  EXPECT_EQ(seen()[0].status, kRequestTooLarge);
  // The refused call still reached the hook, although the fake agent received no request.
  EXPECT_TRUE(fake.requests().empty());
}

TEST_P(TraceHook, UnsetOrRemovedHookSeesNothing) {
  FakeAgent fake(config());
  char text[] = "x";
  // Length 2 sends "x" together with its terminating zero.
  const DataSegment request[] = {{2, text}, {0, nullptr}};
  // Made before any hook is set; the second call comes after the hook was set and cleared. Neither
  // reaches record, yet both reach the agent.
  EXPECT_EQ(agent_transact(1, 11, nullptr, request), 0);
  agent_set_trace(record);
  agent_set_trace(nullptr);
  EXPECT_EQ(agent_transact(1, 11, nullptr, request), 0);
  EXPECT_TRUE(seen().empty());
  EXPECT_EQ(fake.requests().size(), 2u);
}

}  // namespace
}  // namespace orvex
