#include "tests/e2e/lanes.h"

#include "orvex/orvex.h"

namespace orvex::e2e {

namespace {

// Lets this process meet a service agent over its pipe once, which fixes the suffix "Service"
// for the rest of the process, as it is for any client of a service agent.
::testing::AssertionResult meet_service_agent() {
  static bool met = false;
  if (met) return ::testing::AssertionSuccess();
  TestRoot root;
  AgentSim agent(root);
  if (auto started = agent.start(json{{"mode", "service"}}); !started) return started;
  const int32_t status = Orvex_Probe();
  if (auto stopped = agent.stop(); !stopped) return stopped;
  if (status != 0) return ::testing::AssertionFailure() << "first probe gave " << status;
  met = true;
  return ::testing::AssertionSuccess();
}

}  // namespace

void LaneTest::SetUp() {
  if (!claim_process_for(lane().mode)) {
    GTEST_SKIP() << "this process has met an agent of the other mode; run service and desktop "
                    "tests in separate processes (ctest does)";
  }
  if (std::string(lane().mode) == "service") {
    ASSERT_TRUE(meet_service_agent());
  }
  root_ = std::make_unique<TestRoot>();
  agent_ = std::make_unique<AgentSim>(*root_);
}

void LaneTest::TearDown() {
  if (agent_) {
    EXPECT_TRUE(agent_->stop());
  }
  agent_.reset();
  root_.reset();
}

::testing::AssertionResult LaneTest::start_agent(const json& changes) {
  json scenario = json::parse(lane().scenario);
  scenario.merge_patch(changes);
  return agent_->start(scenario);
}

}  // namespace orvex::e2e
