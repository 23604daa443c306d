// Asynchronous status and control calls against the fake agent: the two transactions and their
// header, the completion event's name and life, the routine on the worker thread or on the
// calling thread, polling while the agent is not ready, and the refusals.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agentlink/agentlink.h"
#include "agentlink/async.h"
#include "agentlink/status.h"
#include "orvex/orvex.h"
#include "tests/support/call_override.h"
#include "tests/support/failing_heap.h"
#include "tests/support/fake_agent.h"

namespace orvex {
namespace {

// A packed record field as a value (gtest would bind a reference to it, which may be misaligned).
template <class T>
T value_of(T value) {
  return value;
}

using platform::Handle;
using platform::sys;
using test::FakeAgent;
using test::FakeReply;
using test::FakeRequest;
using test::ScopedCall;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

using Bytes = std::vector<uint8_t>;

uint32_t load32(const Bytes& b, size_t at) {
  return uint32_t{b[at]} | (uint32_t{b[at + 1]} << 8) | (uint32_t{b[at + 2]} << 16) |
         (uint32_t{b[at + 3]} << 24);
}
void put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// What the routine saw, and a way to wait for it. One test at a time uses it.
struct Completion {
  std::mutex mutex;
  std::condition_variable done;
  int calls = 0;
  std::thread::id thread;
  int32_t status = 0;
  Bytes record;  // the record's bytes when the routine ran

  static Completion& instance() {
    static Completion c;
    return c;
  }
  void reset() {
    std::lock_guard<std::mutex> lock(mutex);
    calls = 0;
    record.clear();
  }
  static void routine(StatusRecord* record) {
    Completion& c = instance();
    std::lock_guard<std::mutex> lock(c.mutex);
    ++c.calls;
    c.thread = std::this_thread::get_id();
    std::memcpy(&c.status, reinterpret_cast<uint8_t*>(record) + 24, 4);
    c.record.assign(reinterpret_cast<uint8_t*>(record), reinterpret_cast<uint8_t*>(record) + 92);
  }
  bool wait(int count = 1) {
    std::unique_lock<std::mutex> lock(mutex);
    return done.wait_for(lock, std::chrono::seconds(10), [&] { return calls >= count; }) ||
           calls >= count;
  }
};

// The routine signals through the condition variable as well.
void signalling_routine(StatusRecord* record) {
  Completion::routine(record);
  Completion::instance().done.notify_all();
}

FakeAgent::Config desktop_pipe() {
  FakeAgent::Config config;
  config.desktop_pipe = true;
  return config;
}

StatusRecord version_record() {
  StatusRecord r;
  std::memset(&r, 0, sizeof r);
  r.code = ORVEX_CODE_VERSION;
  r.status = 0x5A5A;
  r.completion = signalling_routine;
  return r;
}

// The agent: takes the hand-over, answers `not_ready` collections with 1, then the record with
// its body bytes set to 0xB0.
FakeAgent::Handler agent_answering(int not_ready = 0) {
  auto left = std::make_shared<std::atomic<int>>(not_ready);
  auto handed = std::make_shared<Bytes>();
  return [left, handed](const FakeRequest& request) {
    FakeReply reply;
    const uint32_t flags = load32(request.payload, 4);
    if ((flags & kAsyncCollect) == 0) {
      handed->assign(request.payload.begin() + kAsyncHeaderSize, request.payload.end());
      return reply;
    }
    if (left->fetch_sub(1) > 0) {
      reply.status = 1;
      return reply;
    }
    reply.payload = *handed;
    for (size_t i = 24; i < reply.payload.size(); ++i) reply.payload[i] = 0xB0;
    return reply;
  };
}

class AsyncTest : public ::testing::Test {
 protected:
  void SetUp() override { Completion::instance().reset(); }
};

TEST_F(AsyncTest, RoutineRunsOnAWorkerThreadWithTheAnswerAndZeroStatus) {
  FakeAgent fake(desktop_pipe(), agent_answering());
  ScopedCall pid(
      sys.GetCurrentProcessId, +[]() -> uint32_t { return 0x1A2B; });
  ScopedCall tick(
      sys.GetTickCount, +[]() -> uint32_t { return 0x00C0FFEE; });
  StatusRecord r = version_record();
  EXPECT_EQ(Orvex_StatusAsync(&r), 0);
  ASSERT_TRUE(Completion::instance().wait());
  ASSERT_TRUE(fake.wait_for_calls("CloseHandle async event", 1));
  Completion& c = Completion::instance();
  EXPECT_EQ(c.calls, 1);
  EXPECT_NE(c.thread, std::this_thread::get_id());
  EXPECT_EQ(value_of(c.status), 0);
  for (int i = 32; i < 64; ++i) ASSERT_EQ(c.record[i], 0xB0) << i;

  // The event: created per call (auto reset, not signalled), waited for, then closed.
  EXPECT_THAT(fake.calls_starting("CreateEventA"),
              ElementsAre("CreateEventA 0 0 Global\\OrvexAEv1A2BC0FFEE"));
  EXPECT_THAT(fake.calls_starting("WaitForSingleObject async event"),
              ElementsAre("WaitForSingleObject async event 0xfa"));
  // Hand-over: header with the event flag, then the 92-byte packed record; collection: the header
  // alone with the collect flag added.
  ASSERT_THAT(fake.requests(), SizeIs(2));
  const Bytes& first = fake.requests()[0].payload;
  const Bytes& second = fake.requests()[1].payload;
  EXPECT_EQ(fake.requests()[0].op, 14u);
  EXPECT_EQ(fake.requests()[1].op, 14u);
  ASSERT_EQ(first.size(), 40u + 92u);
  EXPECT_EQ(load32(first, 0), 40u);
  EXPECT_EQ(load32(first, 4), 2u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(first.data() + 8)),
            "Global\\OrvexAEv1A2BC0FFEE");
  ASSERT_EQ(second.size(), 40u);
  EXPECT_EQ(load32(second, 4), 3u);
  EXPECT_TRUE(std::equal(first.begin() + 8, first.begin() + 40, second.begin() + 8));
}

TEST_F(AsyncTest, EventNamesStayUniqueWithinOneTickAndFollowThePlatform) {
  FakeAgent::Config config = desktop_pipe();
  config.major = 5;
  config.minor = 0;  // below 5.1: the local name
  FakeAgent fake(config, agent_answering());
  ScopedCall pid(
      sys.GetCurrentProcessId, +[]() -> uint32_t { return 0x10; });
  ScopedCall tick(
      sys.GetTickCount, +[]() -> uint32_t { return 0x500; });
  Bytes flat(4000, 0);
  const StatusCompletion routine = signalling_routine;
  std::memcpy(flat.data() + 16, &routine, sizeof routine);
  EXPECT_EQ(Orvex_StatusFlatAsync(flat.data()), 0);
  ASSERT_TRUE(Completion::instance().wait(1));
  ASSERT_TRUE(fake.wait_for_calls("CloseHandle async event", 1));
  EXPECT_EQ(Orvex_StatusFlatAsync(flat.data()), 0);
  ASSERT_TRUE(Completion::instance().wait(2));
  ASSERT_TRUE(fake.wait_for_calls("CloseHandle async event", 2));
  const auto created = fake.calls_starting("CreateEventA");
  ASSERT_THAT(created, SizeIs(2));
  EXPECT_EQ(created[0].rfind("CreateEventA 0 0 OrvexAsyncEvent10", 0), 0u) << created[0];
  EXPECT_NE(created[0], created[1]) << "same process, same tick: still two names";
}

TEST_F(AsyncTest, FlatRecordReceivesTheAnswerAndZeroAndTheRoutineReadAtHandOver) {
  FakeAgent fake(desktop_pipe(), agent_answering());
  Bytes flat(4000, 0x11);
  const StatusCompletion routine = signalling_routine;
  std::memcpy(flat.data() + 16, &routine, sizeof routine);
  EXPECT_EQ(Orvex_ControlFlatAsync(flat.data()), 0);
  ASSERT_TRUE(Completion::instance().wait());
  ASSERT_TRUE(fake.wait_for_calls("CloseHandle async event", 1));
  EXPECT_EQ(fake.requests()[0].op, 15u);
  EXPECT_EQ(fake.requests()[0].payload.size(), 40u + 4000u);
  // The answer overwrote the record (the routine's bytes at 16 too, with 0xB0 from 24 on); the
  // routine called is the one the record held when it was handed over.
  EXPECT_EQ(Completion::instance().status, 0);
  EXPECT_EQ(flat[30], 0xB0);
  EXPECT_EQ(flat[3999], 0xB0);
}

TEST_F(AsyncTest, WithNoAgentTheRoutineRunsOnTheCallingThreadBeforeReturning) {
  FakeAgent::Config none;
  none.kind = FakeAgent::Kind::kNone;
  FakeAgent fake(none);
  Bytes flat(4000, 0);
  const StatusCompletion routine = Completion::routine;
  std::memcpy(flat.data() + 16, &routine, sizeof routine);
  EXPECT_EQ(Orvex_StatusFlatAsync(flat.data()), 0);
  Completion& c = Completion::instance();
  EXPECT_EQ(c.calls, 1) << "before the export returned";
  EXPECT_EQ(c.thread, std::this_thread::get_id());
  EXPECT_EQ(value_of(c.status), AGENT_UNREACHABLE);
  EXPECT_THAT(fake.calls_starting("CloseHandle async event"), SizeIs(1));
  EXPECT_THAT(fake.calls_starting("WaitForSingleObject async event"), IsEmpty());
}

TEST_F(AsyncTest, NotReadyAnswersArePolledAgainAfterThePause) {
  FakeAgent fake(desktop_pipe(), agent_answering(2));
  StatusRecord r = version_record();
  EXPECT_EQ(Orvex_StatusAsync(&r), 0);
  ASSERT_TRUE(Completion::instance().wait());
  ASSERT_TRUE(fake.wait_for_calls("CloseHandle async event", 1));
  EXPECT_THAT(fake.calls_starting("Sleep"), ElementsAre("Sleep 500", "Sleep 500"));
  EXPECT_THAT(fake.requests(), SizeIs(4)) << "hand-over and three collections";
  EXPECT_EQ(Completion::instance().status, 0);
}

TEST_F(AsyncTest, WithoutAnEventTheAnswerIsCollectedAtOnce) {
  FakeAgent::Config config = desktop_pipe();
  config.async_events = false;
  FakeAgent fake(config, agent_answering(1));
  StatusRecord r = version_record();
  EXPECT_EQ(Orvex_StatusAsync(&r), 0);
  ASSERT_TRUE(Completion::instance().wait());
  ASSERT_TRUE(fake.wait_for_calls("Sleep", 1));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the worker frees its context
  ASSERT_THAT(fake.requests(), SizeIs(3));
  EXPECT_EQ(load32(fake.requests()[0].payload, 4), 0u) << "no event flag";
  EXPECT_EQ(load32(fake.requests()[1].payload, 4), 1u);
  EXPECT_THAT(fake.calls_starting("WaitForSingleObject async"), IsEmpty());
}

TEST_F(AsyncTest, ControlAsyncIsRefusedAndNoRoutineIsCalled) {
  FakeAgent fake(desktop_pipe(), agent_answering());
  StatusRecord r = version_record();
  EXPECT_EQ(Orvex_ControlAsync(&r), NO_MEMORY);
  EXPECT_EQ(Orvex_ControlAsync(nullptr), NO_MEMORY);
  EXPECT_EQ(Completion::instance().calls, 0);
  EXPECT_THAT(fake.requests(), IsEmpty());
  EXPECT_EQ(fake.calls_starting("CreateEventA").size(),
            fake.calls_starting("CloseHandle async event").size());
  StatusRecord unknown = version_record();
  unknown.code = 0x4100;
  EXPECT_EQ(Orvex_StatusAsync(&unknown), NO_MEMORY);
  EXPECT_EQ(Orvex_StatusAsync(nullptr), PARAM_ERROR);
  EXPECT_EQ(Completion::instance().calls, 0);
  EXPECT_THAT(fake.requests(), IsEmpty());
}

TEST_F(AsyncTest, NoThreadOrNoMemoryRunsTheWholeCallOnTheCallingThread) {
  FakeAgent fake(desktop_pipe(), agent_answering());
  {
    ScopedCall no_thread(
        sys.CreateThread,
        +[](void*, size_t, platform::ThreadProc, void*, uint32_t, uint32_t*) -> Handle {
          return nullptr;
        });
    StatusRecord r = version_record();
    EXPECT_EQ(Orvex_StatusAsync(&r), 0);
    EXPECT_EQ(Completion::instance().calls, 1);
    EXPECT_EQ(Completion::instance().thread, std::this_thread::get_id());
    EXPECT_EQ(Completion::instance().status, 0);
  }
  {
    Bytes flat(4000, 0);
    const StatusCompletion routine = Completion::routine;
    std::memcpy(flat.data() + 16, &routine, sizeof routine);
    test::FailingHeap heap(1);  // the heap context is the flat call's first allocation
    EXPECT_EQ(Orvex_StatusFlatAsync(flat.data()), 0);
    EXPECT_EQ(Completion::instance().calls, 2);
    EXPECT_EQ(Completion::instance().thread, std::this_thread::get_id());
  }
  EXPECT_EQ(fake.calls_starting("CreateEventA").size(),
            fake.calls_starting("CloseHandle async event").size());
}

TEST_F(AsyncTest, MalformedCollectedAnswerFailsTheRecordAndStillCallsTheRoutine) {
  FakeAgent fake(desktop_pipe(), [](const FakeRequest& request) {
    FakeReply reply;
    if ((load32(request.payload, 4) & kAsyncCollect) == 0) return reply;
    reply.payload.assign(4000, 0);
    reply.payload[10] = 0x0F;
    reply.payload[11] = 0x41;
    put32(reply.payload, 24, 4000);  // the user area lies outside the record
    return reply;
  });
  StatusRecord r;
  std::memset(&r, 0, sizeof r);
  r.code = ORVEX_CODE_SESSION;
  r.completion = signalling_routine;
  std::vector<uint8_t> user(32, 0xA5);
  r.body.session.user = user.data();
  EXPECT_EQ(Orvex_StatusAsync(&r), 0);
  ASSERT_TRUE(Completion::instance().wait());
  ASSERT_TRUE(fake.wait_for_calls("CloseHandle async event", 1));
  EXPECT_EQ(Completion::instance().status, PARAM_ERROR);
  EXPECT_EQ(user, std::vector<uint8_t>(32, 0xA5));
}

// The completion event is waited for in slices while the agent's window stands; once it is gone
// (the agent with it), the collection finds no agent and the routine runs once with that.
TEST_F(AsyncTest, CompletionWaitEndsWhenTheAgentsWindowGoes) {
  FakeAgent fake(desktop_pipe(), agent_answering());
  static std::atomic<int> slices;
  static platform::CallTable fakes;
  slices = 0;
  fakes = sys;
  ScopedCall wait(
      sys.WaitForSingleObject, +[](Handle object, uint32_t ms) -> uint32_t {
        if (ms != kAgentWaitSlice) return fakes.WaitForSingleObject(object, ms);
        fakes.WaitForSingleObject(object, ms);  // logged
        if (++slices == 3) FakeAgent::active().config().kind = FakeAgent::Kind::kNone;
        return platform::kWaitTimeout;  // the agent never sets the event
      });
  StatusRecord r = version_record();
  r.first = 0x1234;
  EXPECT_EQ(Orvex_StatusAsync(&r), 0);
  ASSERT_TRUE(Completion::instance().wait());
  ASSERT_TRUE(fake.wait_for_calls("CloseHandle async event", 1));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a second routine would run now
  Completion& c = Completion::instance();
  EXPECT_EQ(c.calls, 1);
  EXPECT_EQ(c.status, AGENT_UNREACHABLE);
  EXPECT_EQ(load32(c.record, 8), 0x1234u) << "the record restored from its packed copy";
  EXPECT_EQ(slices, 3);
  const auto looks = fake.calls_starting("IsWindow");
  EXPECT_EQ(looks.size(), 2u) << "found after the first slice, gone after the third";
  EXPECT_THAT(fake.requests(), SizeIs(1)) << "the collection found no agent to ask";
}

// A collected answer that ends early, with the agent's status: the status reaches the record and
// the routine; the areas that never arrived leave the caller's buffers alone (before, the packed
// request's zeros were unpacked into them as if the agent had sent them).
TEST_F(AsyncTest, EarlyCollectedAnswerHandsOverTheAgentsStatusOnly) {
  for (const size_t cut : {24, 68}) {
    SCOPED_TRACE(cut);
    Completion::instance().reset();
    FakeAgent fake(desktop_pipe(), [cut](const FakeRequest& request) {
      FakeReply reply;
      if ((load32(request.payload, 4) & kAsyncCollect) == 0) return reply;
      reply.status = 0x55;
      reply.payload.assign(4000, 0);
      reply.payload[10] = 0x12;
      reply.payload[11] = 0x41;
      put32(reply.payload, 16, 0x55);
      reply.payload.resize(cut);
      return reply;
    });
    StatusRecord r;
    std::memset(&r, 0, sizeof r);
    r.code = ORVEX_CODE_GET_MESSAGE;
    r.completion = signalling_routine;
    std::vector<uint8_t> msgs(256, 0xA5), msgc(256, 0xA5);
    r.body.get_message.msgs = msgs.data();
    r.body.get_message.msgc = msgc.data();
    EXPECT_EQ(Orvex_StatusAsync(&r), 0);
    ASSERT_TRUE(Completion::instance().wait());
    ASSERT_TRUE(fake.wait_for_calls("CloseHandle async event", 1));
    EXPECT_EQ(Completion::instance().calls, 1);
    EXPECT_EQ(Completion::instance().status, 0x55);
    EXPECT_EQ(msgs, std::vector<uint8_t>(256, 0xA5));
    EXPECT_EQ(msgc, std::vector<uint8_t>(256, 0xA5));
  }
}

TEST_F(AsyncTest, HandOverFailureIsReportedThroughTheRecord) {
  FakeAgent fake(desktop_pipe(), [](const FakeRequest&) {
    FakeReply reply;
    reply.status = -33;
    return reply;
  });
  StatusRecord r = version_record();
  EXPECT_EQ(Orvex_StatusAsync(&r), 0);
  EXPECT_EQ(Completion::instance().calls, 1);
  EXPECT_EQ(Completion::instance().thread, std::this_thread::get_id());
  EXPECT_EQ(Completion::instance().status, -33);
  EXPECT_THAT(fake.requests(), SizeIs(1)) << "no collection after a failed hand-over";
}

}  // namespace
}  // namespace orvex
