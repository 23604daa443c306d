// A caller never waits on an agent that is gone, and always on one that is alive: agentsim ending
// as the request arrives (`die`), taking the request and stopping later (`never_answer`), killed
// while an asynchronous call waits for its completion event, and answering slowly, over each
// desktop lane. The synchronous call and the asynchronous one each end with a transport status
// within a few of the 250 ms slices of the wait, the routine runs once, and the next agent serves
// the next call of the same process (the mutex and the objects were let go of).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "orvex/orvex.h"
#include "tests/e2e/lanes.h"

namespace orvex::e2e {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long an ended wait may take: a few slices of 250 ms, with room for a loaded machine (and
// Wine). A wait that is not ended runs into it.
constexpr milliseconds kGoneBound{5000};
// How long a caller is shown to keep waiting for a live agent that does not answer.
constexpr milliseconds kStillWaiting{1200};

// The routine of a flat asynchronous record: counts its calls and keeps the status.
struct Routine {
  std::mutex mutex;
  std::condition_variable done;
  int calls = 0;
  int32_t status = 0;

  static Routine& instance() {
    static Routine r;
    return r;
  }
  void reset() {
    std::lock_guard<std::mutex> lock(mutex);
    calls = 0;
    status = 0;
  }
  static void run(StatusRecord* record) {
    Routine& r = instance();
    {
      std::lock_guard<std::mutex> lock(r.mutex);
      ++r.calls;
      std::memcpy(&r.status, reinterpret_cast<uint8_t*>(record) + 24, 4);
    }
    r.done.notify_all();
  }
  bool wait(milliseconds bound) {
    std::unique_lock<std::mutex> lock(mutex);
    return done.wait_for(lock, bound, [this] { return calls >= 1; });
  }
  int count() {
    std::lock_guard<std::mutex> lock(mutex);
    return calls;
  }
};

// A flat status record for the version code, with the routine.
std::vector<uint8_t> flat_record() {
  std::vector<uint8_t> flat(ORVEX_WIRE_SIZE, 0);
  const int16_t code = ORVEX_CODE_VERSION;
  std::memcpy(flat.data() + 10, &code, 2);
  const StatusCompletion routine = Routine::run;
  std::memcpy(flat.data() + 16, &routine, sizeof routine);
  return flat;
}

// A call made on a thread of its own, so that the test can watch it wait.
struct Call {
  std::future<int32_t> result;

  template <class Fn>
  explicit Call(Fn fn) : result(std::async(std::launch::async, fn)) {}
  bool ended_within(milliseconds bound) {
    return result.wait_for(bound) == std::future_status::ready;
  }
};

class AgentGone : public LaneTest {
 protected:
  void SetUp() override {
    LaneTest::SetUp();
    Routine::instance().reset();
  }

  // Starts a sound agent in place of the one that is gone (or stopped), and shows that a call of
  // this process is served.
  void expect_next_agent_serves() {
    agent_->kill();  // reaps one that died by itself
    agent_ = std::make_unique<AgentSim>(*root_);
    ASSERT_TRUE(start_agent());
    uint32_t words[2] = {};
    EXPECT_EQ(Orvex_Version(&words[0], &words[1]), 0) << "the next agent serves the next call";
  }
};

TEST_P(AgentGone, AnAgentThatDiesAsTheRequestArrivesEndsTheCall) {
  ASSERT_TRUE(start_agent({{"hostile", "die"}}));
  uint32_t words[2] = {0x5A5A5A5A, 0x5A5A5A5A};
  Call call([&words] { return Orvex_Version(&words[0], &words[1]); });
  ASSERT_TRUE(call.ended_within(kGoneBound)) << "the caller waits on an agent that is gone";
  EXPECT_EQ(call.result.get(), AGENT_NO_REPLY);
  EXPECT_EQ(words[0], 0x5A5A5A5Au) << "nothing delivered";
  expect_next_agent_serves();
}

TEST_P(AgentGone, AnAsynchronousCallWhoseAgentDiesRunsItsRoutineOnce) {
  ASSERT_TRUE(start_agent({{"hostile", "die"}}));
  std::vector<uint8_t> flat = flat_record();
  Call call([&flat] { return Orvex_StatusFlatAsync(flat.data()); });
  ASSERT_TRUE(call.ended_within(kGoneBound));
  EXPECT_EQ(call.result.get(), 0);
  ASSERT_TRUE(Routine::instance().wait(kGoneBound));
  std::this_thread::sleep_for(milliseconds(300));  // a second run would show by now
  EXPECT_EQ(Routine::instance().count(), 1);
  EXPECT_EQ(Routine::instance().status, AGENT_NO_REPLY);
  expect_next_agent_serves();
}

// The agent takes the request and never answers: alive, it is waited for; once it stops, the
// call ends.
TEST_P(AgentGone, AnAgentThatTakesTheRequestAndStopsEndsTheCall) {
  ASSERT_TRUE(start_agent({{"hostile", "never_answer"}}));
  uint32_t words[2] = {0x5A5A5A5A, 0x5A5A5A5A};
  Call call([&words] { return Orvex_Version(&words[0], &words[1]); });
  EXPECT_FALSE(call.ended_within(kStillWaiting)) << "a live agent is waited for";
  // Ended at once: agentsim's pipe server under Windows does not end a pending read at the end
  // of its input.
  agent_->kill();
  const auto stopped = Clock::now();
  ASSERT_TRUE(call.ended_within(kGoneBound)) << "the caller waits on an agent that is gone";
  EXPECT_EQ(call.result.get(), AGENT_NO_REPLY);
  EXPECT_LT(Clock::now() - stopped, kGoneBound);
  EXPECT_EQ(words[0], 0x5A5A5A5Au);
  expect_next_agent_serves();
}

TEST_P(AgentGone, AnAsynchronousHandOverThatIsNeverAnsweredEndsOnceTheAgentStops) {
  ASSERT_TRUE(start_agent({{"hostile", "never_answer"}}));
  std::vector<uint8_t> flat = flat_record();
  Call call([&flat] { return Orvex_StatusFlatAsync(flat.data()); });
  EXPECT_FALSE(call.ended_within(kStillWaiting)) << "the hand-over waits for a live agent";
  EXPECT_EQ(Routine::instance().count(), 0);
  agent_->kill();
  ASSERT_TRUE(call.ended_within(kGoneBound));
  EXPECT_EQ(call.result.get(), 0);
  ASSERT_TRUE(Routine::instance().wait(kGoneBound));
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_EQ(Routine::instance().count(), 1);
  EXPECT_EQ(Routine::instance().status, AGENT_NO_REPLY);
  expect_next_agent_serves();
}

// The hand-over is answered, then the agent is killed before it sets the completion event: the
// worker stops waiting for the event once the agent's window is gone, and its collection finds no
// agent.
TEST_P(AgentGone, AWorkerWaitingForTheCompletionEventOfAKilledAgentEnds) {
  ASSERT_TRUE(start_agent({{"async", {{"event", "never"}}}}));
  std::vector<uint8_t> flat = flat_record();
  EXPECT_EQ(Orvex_StatusFlatAsync(flat.data()), 0);
  EXPECT_FALSE(Routine::instance().wait(kStillWaiting)) << "the worker waits for a live agent";
  agent_->kill();
  const auto killed = Clock::now();
  ASSERT_TRUE(Routine::instance().wait(kGoneBound)) << "the worker waits on an agent that is gone";
  EXPECT_LT(Clock::now() - killed, kGoneBound);
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_EQ(Routine::instance().count(), 1);
  EXPECT_EQ(Routine::instance().status, AGENT_UNREACHABLE);
  expect_next_agent_serves();
}

// An agent that answers after several slices is still answered, in both forms.
TEST_P(AgentGone, ASlowAgentIsStillAnswered) {
  constexpr int kDelay = 1100;  // more than four slices
  ASSERT_TRUE(start_agent({{"ops", {{"10", {{"delay_ms", kDelay}}}}},
                           {"async", {{"delay_ms", kDelay}}},
                           {"version", {"0x00020001", "0x00000007"}}}));
  uint32_t words[2] = {};
  const auto started = Clock::now();
  EXPECT_EQ(Orvex_Version(&words[0], &words[1]), 0);
  EXPECT_GE(Clock::now() - started, milliseconds(kDelay));
  EXPECT_EQ(words[0], 0x00020001u);
  EXPECT_EQ(words[1], 7u);

  std::vector<uint8_t> flat = flat_record();
  EXPECT_EQ(Orvex_StatusFlatAsync(flat.data()), 0);
  ASSERT_TRUE(Routine::instance().wait(milliseconds(kDelay) + kGoneBound));
  EXPECT_EQ(Routine::instance().status, 0);
  EXPECT_EQ(Routine::instance().count(), 1);
}

INSTANTIATE_TEST_SUITE_P(Desktop, AgentGone, ::testing::ValuesIn(kDesktopLanes), lane_name);

}  // namespace
}  // namespace orvex::e2e
