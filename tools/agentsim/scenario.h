// What the simulated agent does: its mode, its channels, its window and the faults it injects.
// Read from a JSON file (docs/agentsim.md lists every key) or left at the defaults below.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace agentsim {

enum class Mode { kDesktop, kService };

// How the agent window answers the readiness message; kNone: there is no window at all.
enum class WindowAnswer { kReady, kRefuse, kNone };

// Overrides and faults for one operation code or one event code.
struct Rule {
  std::optional<int32_t> status;              // the status word to answer with
  uint32_t delay_ms = 0;                      // pause before answering
  std::optional<std::vector<uint8_t>> reply;  // these bytes instead of the real reply
  std::optional<uint32_t> reply_size;         // reply padded (0xEE) or cut to this many bytes
  std::optional<uint32_t> length_word;        // header's reply length word instead of the real one
  std::optional<uint32_t> pipe_cut;           // pipe only: send just this many bytes of the message
};

struct Scenario {
  Mode mode = Mode::kDesktop;
  // Desktop mode: the session suffix of every name; "auto" takes the terminal-session id the way
  // the library does (empty where there are no sessions). Service mode always uses "Service".
  std::string suffix = "auto";
  bool pipe = true;
  bool brokered_pipe = false;
  bool shared_memory = true;
  unsigned pipe_threads = 4;
  // Unset: a ready window in desktop mode, no window in service mode.
  std::optional<WindowAnswer> window;
  uint32_t not_yet_count = 0;  // answer `not_yet_value` to this many asks first
  uint32_t ready_count = 0;    // a refusing window: answer ready this many times before refusing
  int64_t ready_value = 0x4D4C0001;
  int64_t not_yet_value = 1;
  bool keep_startup_event = false;
  uint32_t version[2] = {0x00020001, 0x00000007};
  int32_t unknown_status = -1;  // unknown op or event code
  std::map<uint32_t, Rule> ops;
  std::map<uint32_t, Rule> events;

  WindowAnswer window_answer() const {
    if (window) return *window;
    return mode == Mode::kDesktop ? WindowAnswer::kReady : WindowAnswer::kNone;
  }
};

// Reads a scenario from JSON text over the defaults. False with a reason for malformed JSON, an
// unknown key or a value of the wrong kind (so a typo in a test's scenario does not pass unseen).
bool parse_scenario(const std::string& text, Scenario* scenario, std::string* error);
bool load_scenario(const std::string& path, Scenario* scenario, std::string* error);

bool parse_mode(const std::string& text, Mode* mode);

}  // namespace agentsim
