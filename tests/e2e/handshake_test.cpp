// Finding a desktop agent: no agent at all, and the readiness handshake with its window.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orvex/orvex.h"
#include "tests/e2e/agentsim_fixture.h"
#include "tests/e2e/request_record.h"

namespace orvex::e2e {
namespace {

constexpr uint32_t kUntouched = 0xDDDDDDDDu;

class DesktopHandshake : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!claim_process_for("desktop")) {
      GTEST_SKIP() << "this process has met a service agent; run desktop tests in a process of "
                      "their own (ctest does)";
    }
    root_ = std::make_unique<TestRoot>();
    agent_ = std::make_unique<AgentSim>(*root_);
  }
  void TearDown() override {
    if (agent_) {
      EXPECT_TRUE(agent_->stop());
    }
  }

  std::unique_ptr<TestRoot> root_;
  std::unique_ptr<AgentSim> agent_;
};

TEST_F(DesktopHandshake, NoAgentIsUnreachable) {
  EXPECT_EQ(Orvex_LibVersion(), 2) << "needs no agent";
  EXPECT_EQ(Orvex_Probe(), AGENT_UNREACHABLE);
  uint32_t first = kUntouched, second = kUntouched;
  EXPECT_EQ(Orvex_Version(&first, &second), AGENT_UNREACHABLE);
  EXPECT_EQ(first, kUntouched);
  EXPECT_EQ(second, kUntouched);
  EXPECT_EQ(Orvex_Post("anyone?"), AGENT_UNREACHABLE);
  RequestRecord record(10, 9);
  const std::vector<uint8_t> sent = record.bytes;
  EXPECT_EQ(Orvex_Request(record.get()), AGENT_UNREACHABLE);
  EXPECT_EQ(record.bytes, sent);
}

// A startup event without a window: the readiness wait finds no agent, but the locating step
// still tries the pipe; without a pipe nothing is left to reach.
TEST_F(DesktopHandshake, StartupEventWithoutWindowLeavesOnlyThePipe) {
  struct Case {
    bool pipe;
    int32_t status;
  };
  for (const Case c : {Case{true, 0}, Case{false, AGENT_UNREACHABLE}}) {
    SCOPED_TRACE(c.pipe ? "with a pipe" : "without a pipe");
    TestRoot root;
    AgentSim agent(root);
    ASSERT_TRUE(agent.start(
        {{"keep_startup_event", true}, {"pipe", c.pipe}, {"window", {{"answer", "none"}}}}));
    EXPECT_EQ(Orvex_Probe(), c.status);
    ASSERT_TRUE(agent.stop());
    const auto requests = agent.requests();
    EXPECT_EQ(requests.size(), c.pipe ? 1u : 0u);
    if (!requests.empty()) {
      EXPECT_EQ(requests[0]["channel"], "pipe");
    }
  }
}

// The window refuses (answers 0): the client reports that and sends nothing, although the
// agent's channel objects exist.
// A window that refuses while the agent is being located does not stop the call: it goes on with
// the channel chosen so far, shared memory, which the agent serves or not.
TEST_F(DesktopHandshake, RefusalWhileLocatingGoesOnOverSharedMemory) {
  ASSERT_TRUE(agent_->start({{"keep_startup_event", true}, {"window", {{"answer", "refuse"}}}}));
  EXPECT_EQ(Orvex_Probe(), 0);
  ASSERT_EQ(agent_->requests().size(), 1u);
  EXPECT_EQ(agent_->window_asks().size(), 1u);
}

TEST_F(DesktopHandshake, RefusalWithoutChannelObjectsIsUnreachable) {
  ASSERT_TRUE(agent_->start({{"keep_startup_event", true},
                             {"shared_memory", false},
                             {"window", {{"answer", "refuse"}}}}));
  EXPECT_EQ(Orvex_Probe(), AGENT_UNREACHABLE);
  EXPECT_TRUE(agent_->requests().empty());
}

// Not answering comes from the handshake that follows a ready one: the window was ready while
// the agent was located and refuses when asked again before the request goes out.
TEST_F(DesktopHandshake, RefusalAfterReadyIsNotAnswering) {
  ASSERT_TRUE(agent_->start(
      {{"keep_startup_event", true}, {"window", {{"answer", "refuse"}, {"ready_count", 1}}}}));
  EXPECT_EQ(Orvex_Probe(), AGENT_NOT_ANSWERING);
  EXPECT_TRUE(agent_->requests().empty()) << "nothing is sent to an agent that refused";
  EXPECT_EQ(agent_->window_asks().size(), 2u);
}

// Any answer without the mark in bits 16-31 (other than 0) means "not yet": the client asks
// again every 500 ms and goes on once the window answers with the mark.
TEST_F(DesktopHandshake, NotYetAnswersAreAskedAgainUntilReady) {
  struct Case {
    const char* not_yet;
    const char* ready;
  };
  const Case cases[] = {{"1", "0x4D4C0001"}, {"0x4D4B0000", "0x4D4CFFFF"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("not yet ") + c.not_yet + ", ready " + c.ready);
    TestRoot root;
    AgentSim agent(root);
    ASSERT_TRUE(agent.start(
        {{"keep_startup_event", true},
         {"window",
          {{"not_yet_count", 2}, {"not_yet_value", c.not_yet}, {"ready_value", c.ready}}}}));
    ASSERT_EQ(Orvex_Probe(), 0);
    ASSERT_TRUE(agent.stop());

    // Locating: two "not yet", then ready. A handshake while locating means "go on over shared
    // memory", which asks the window once more before the request goes out.
    const auto asks = agent.window_asks();
    ASSERT_EQ(asks.size(), 4u);
    const int64_t not_yet = std::stoll(c.not_yet, nullptr, 0);
    const int64_t ready = std::stoll(c.ready, nullptr, 0);
    EXPECT_EQ(asks[0]["answer"], not_yet);
    EXPECT_EQ(asks[1]["answer"], not_yet);
    EXPECT_EQ(asks[2]["answer"], ready);
    EXPECT_EQ(asks[3]["answer"], ready);
    const auto requests = agent.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["channel"], "shm");
    EXPECT_GT(requests[0]["seq"], asks[3]["seq"]);
  }
}

}  // namespace
}  // namespace orvex::e2e
