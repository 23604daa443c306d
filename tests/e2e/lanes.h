// The ways a client reaches an agent, as agentsim scenarios: the end-to-end tests run their gate
// cases once per lane.
#pragma once

#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "tests/e2e/agentsim_fixture.h"

namespace orvex::e2e {

struct Lane {
  const char* name;
  const char* mode;      // "service" or "desktop"
  const char* channel;   // the channel agentsim must see the requests on: "pipe" or "shm"
  const char* scenario;  // the lane's base scenario
};

inline std::ostream& operator<<(std::ostream& out, const Lane& lane) {
  return out << lane.name;
}

// A service agent is reached over its pipe. Its shared-memory objects carry the suffix
// "Service", which a client uses once it has seen the service pipe; without the pipe, a window
// makes the locating step choose shared memory.
inline const Lane kServiceLanes[] = {
    {"Pipe", "service", "pipe", R"({"mode": "service"})"},
    {"SharedMemory", "service", "shm",
     R"({"mode": "service", "pipe": false, "window": {"answer": "ready"}})"},
};

// A desktop agent: its pipe when there is one; shared memory when there is none (found by the
// window test), or when its startup event stays (every client does the window handshake).
inline const Lane kDesktopLanes[] = {
    {"Pipe", "desktop", "pipe", R"({})"},
    {"SharedMemoryWindowTest", "desktop", "shm", R"({"pipe": false})"},
    {"SharedMemoryHandshake", "desktop", "shm", R"({"keep_startup_event": true})"},
};

inline std::string lane_name(const ::testing::TestParamInfo<Lane>& info) {
  return info.param.name;
}

// Runs each test in a fresh root with agentsim set up for the lane.
class LaneTest : public ::testing::TestWithParam<Lane> {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts agentsim with the lane's scenario, patched with `changes` (JSON merge patch).
  ::testing::AssertionResult start_agent(const json& changes = json::object());
  const Lane& lane() const { return GetParam(); }

  std::unique_ptr<TestRoot> root_;
  std::unique_ptr<AgentSim> agent_;
};

}  // namespace orvex::e2e
