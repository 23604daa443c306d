/*
 * Runs agentsim as a child process for the end-to-end tests and reads back what it recorded.
 * TestRoot makes an owner-only temporary folder and, on POSIX, points XDG_RUNTIME_DIR at it for as
 * long as it lives. AgentSim writes the scenario into that folder, starts agentsim with the root's
 * environment, waits for its ready line, and later parses the JSONL record that agentsim writes
 * beside the scenario. AgentSim keeps a reference to its TestRoot, so the root must outlive it.
 * The free helpers claim the process for one mode, format hex the way agentsim records it, and
 * report the drive code and process id.
 */
#include "tests/e2e/agentsim_fixture.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace orvex::e2e {

namespace {

constexpr const char* kRuntimeDirVariable = "XDG_RUNTIME_DIR";

#ifndef _WIN32
// An empty optional unsets the variable, so a root created while XDG_RUNTIME_DIR was absent leaves
// it absent afterwards, not set to an empty string.
void set_variable(const char* name, const std::optional<std::string>& value) {
  if (value) {
    setenv(name, value->c_str(), 1);
  } else {
    unsetenv(name);
  }
}
#endif

// create_directory returns false when the name already exists, so a clash draws a new random
// suffix and each root gets a folder of its own, e.g. "orvex-e2e-4242-123456789".
std::filesystem::path make_unique_folder() {
  std::random_device seed;
  std::mt19937_64 random(seed());
  const auto base = std::filesystem::temp_directory_path();
  for (;;) {
    auto path = base / ("orvex-e2e-" + std::to_string(current_pid()) + "-" +
                        std::to_string(random() % 1000000000u));
    if (std::filesystem::create_directory(path)) return path;
  }
}

}  // namespace

TestRoot::TestRoot() : path_(make_unique_folder()) {
  // The library trusts a runtime root only when no one else can write to it.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace);
#ifndef _WIN32
  // The old value is saved before it is overwritten so that the destructor can put it back.
  if (const char* old = std::getenv(kRuntimeDirVariable)) saved_runtime_dir_ = old;
  set_variable(kRuntimeDirVariable, path_.string());
#endif
}

// The variable is restored first; the error_code overload of remove_all keeps a failed removal
// from throwing out of the destructor.
TestRoot::~TestRoot() {
#ifndef _WIN32
  set_variable(kRuntimeDirVariable, saved_runtime_dir_);
#endif
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::map<std::string, std::string> TestRoot::environment() const {
#ifdef _WIN32
  return {};
#else
  return {{kRuntimeDirVariable, path_.string()}};
#endif
}

// Only a running child is stopped, and stop's result is dropped, so an unclean exit goes
// unreported from here.
AgentSim::~AgentSim() {
  if (process_ && process_->running()) stop();
}

::testing::AssertionResult AgentSim::start(const json& scenario) {
  // Both file names are fixed within the root, so a second start in the same root writes the same
  // scenario and record paths.
  const auto scenario_file = root_.path() / "scenario.json";
  record_ = root_.path() / "record.jsonl";
  std::ofstream(scenario_file) << scenario.dump(2);
  process_ = std::make_unique<test::ChildProcess>();
  std::string error;
  if (!process_->start({ORVEX_AGENTSIM_PATH, "--scenario", scenario_file.string(), "--record",
                        record_.string(), "--verbose"},
                       root_.environment(), &error)) {
    return ::testing::AssertionFailure() << error;
  }
  std::vector<std::string> seen;
  // seen gathers the output read while waiting; on failure each line is indented on its own line
  // after the scenario.
  if (!process_->wait_for_line("agentsim ready", kStartBound, &seen)) {
    std::string output;
    for (const auto& line : seen) output += "\n  " + line;
    return ::testing::AssertionFailure()
           << "agentsim did not get ready with scenario " << scenario.dump() << output;
  }
  return ::testing::AssertionSuccess();
}

// The wait reaps the killed child, and the reset makes later kill, stop and destructor calls do
// nothing.
void AgentSim::kill() {
  if (!process_) return;
  process_->kill();
  process_->wait(kStopBound);
  process_.reset();
}

::testing::AssertionResult AgentSim::stop() {
  // Closing stdin is the signal to end. A child that outlives kStopBound is killed, and any exit
  // code other than 0 is a failure; process_ is cleared on every path.
  if (!process_) return ::testing::AssertionSuccess();
  process_->close_stdin();
  const std::optional<int> code = process_->wait(kStopBound);
  if (!code) {
    process_->kill();
    process_.reset();
    return ::testing::AssertionFailure() << "agentsim did not stop at the end of its input";
  }
  process_.reset();
  if (*code != 0) return ::testing::AssertionFailure() << "agentsim exited with " << *code;
  return ::testing::AssertionSuccess();
}

// The record is reread on each call. A missing file gives an empty list, blank lines are skipped,
// and json::parse throws on a line that is not complete JSON.
std::vector<json> AgentSim::lines() const {
  std::vector<json> out;
  std::ifstream in(record_);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) out.push_back(json::parse(line));
  }
  return out;
}

std::vector<json> AgentSim::requests() const {
  std::vector<json> out;
  for (json& line : lines()) {
    // Lines with no "channel" read as "" and so count as requests; file order is kept.
    if (line.value("channel", "") != "window") out.push_back(std::move(line));
  }
  return out;
}

// The check comes before the deadline test, so a request already recorded returns true even with a
// bound of 0.
bool AgentSim::wait_for_request(std::chrono::milliseconds bound) const {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (requests().empty()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::vector<json> AgentSim::window_asks() const {
  std::vector<json> out;
  for (json& line : lines()) {
    if (line.value("channel", "") == "window") out.push_back(std::move(line));
  }
  return out;
}

// The first caller's mode becomes the owner under a static mutex; the same mode is then always
// accepted and any other refused.
bool claim_process_for(const std::string& mode) {
  static std::mutex lock;
  static std::string owner;
  std::lock_guard<std::mutex> guard(lock);
  if (owner.empty()) owner = mode;
  return owner == mode;
}

// High nibble first: {3, 0xAA, 0xBB} gives "03aabb", and a length of 0 gives "".
std::string hex(const void* bytes, size_t length) {
  static const char kDigits[] = "0123456789abcdef";
  const auto* p = static_cast<const uint8_t*>(bytes);
  std::string out;
  for (size_t i = 0; i < length; ++i) {
    out += kDigits[p[i] >> 4];
    out += kDigits[p[i] & 15];
  }
  return out;
}

std::string hex(const std::string& text) {
  return hex(text.data(), text.size());
}

// The first character of the path decides: "C:\..." or "c:\..." gives 3, while a path starting
// with '/' or an empty path gives 0.
uint32_t expected_drive_code() {
  const std::string path = test::current_executable();
  if (path.empty()) return 0;
  const char c = path[0];
  if (c >= 'A' && c <= 'Z') return static_cast<uint32_t>(c - 'A' + 1);
  if (c >= 'a' && c <= 'z') return static_cast<uint32_t>(c - 'a' + 1);
  return 0;
}

uint32_t current_pid() {
#ifdef _WIN32
  return GetCurrentProcessId();
#else
  return static_cast<uint32_t>(getpid());
#endif
}

}  // namespace orvex::e2e
