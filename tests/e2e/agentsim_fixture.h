// The agent simulator as a peer process for end-to-end tests, in a runtime root of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/process.h"

namespace orvex::e2e {

using nlohmann::json;

// Safety nets only: a Wine prefix can take many seconds to start a process.
inline constexpr std::chrono::seconds kStartBound{60};
inline constexpr std::chrono::seconds kStopBound{30};

// A fresh folder for one test's files. On POSIX it is also the runtime root of this process and
// of its children (XDG_RUNTIME_DIR, which the library reads on every use); on Windows the objects
// are machine-wide, so tests run one after the other and rely on agentsim removing its objects.
class TestRoot {
 public:
  TestRoot();
  ~TestRoot();
  TestRoot(const TestRoot&) = delete;
  TestRoot& operator=(const TestRoot&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // What children need in their environment to share this root.
  std::map<std::string, std::string> environment() const;

 private:
  std::filesystem::path path_;
  std::optional<std::string> saved_runtime_dir_;
};

class AgentSim {
 public:
  explicit AgentSim(const TestRoot& root) : root_(root) {}
  ~AgentSim();

  // Starts agentsim with `scenario` and waits for "agentsim ready".
  ::testing::AssertionResult start(const json& scenario);
  // Closes its standard input and expects it to end by itself with exit code 0.
  ::testing::AssertionResult stop();
  // Ends it at once, as a crash would: its objects stay behind for the next agent to replace.
  void kill();

  // What it recorded: the requests (in arrival order) and the window's readiness answers.
  std::vector<json> requests() const;
  std::vector<json> window_asks() const;
  // Whether a request has arrived within `bound` (looked at every 20 ms).
  bool wait_for_request(std::chrono::milliseconds bound) const;

 private:
  std::vector<json> lines() const;

  const TestRoot& root_;
  std::unique_ptr<test::ChildProcess> process_;
  std::filesystem::path record_;
};

// This process's naming state is settled by the first agent it meets (a service pipe fixes the
// suffix "Service" for good), so one process runs the tests of one mode only. Claims the process
// for `mode` ("service" or "desktop"); false when the other mode already has it.
bool claim_process_for(const std::string& mode);

// Lower-case hex of bytes, as agentsim records them.
std::string hex(const void* bytes, size_t length);
std::string hex(const std::string& text);

// The drive code the library reports for this executable (1-26 for a drive letter, else 0; this
// test never runs from a network share).
uint32_t expected_drive_code();
uint32_t current_pid();

}  // namespace orvex::e2e
