// What the simulated agent does: its mode, its channels, its window and the faults it injects.
// Read from a JSON file (docs/agentsim.md lists every key) or left at the defaults below.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tools/agentsim/families.h"
#include "tools/agentsim/hostile.h"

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
  bool empty_reply = false;                   // op 700: an empty top container
  bool malformed_reply = false;               // op 700: a top container longer than what follows
};

// How a session's server answers remote information requests (event 0x4100).
enum class RemoteAnswer { kRecord, kWrongKind, kShort };

// One of the agent's server sessions. Optional members left unset are left out of the replies.
struct Session {
  uint32_t sess = 0;
  std::optional<uint32_t> srvr;
  std::optional<std::string> user, host, zone;
  std::optional<std::string> maid;  // the bytes sent: a text, or X$<hex> turned into bytes
  std::optional<uint32_t> flag, addr, link, stat, trst;
  int32_t logon_status = 0;   // the answer to logon and authenticate requests
  std::string server_name;    // the name in the server's record 0x10000004
  int32_t remote_status = 0;  // non-zero: the server does not answer, with this status
  RemoteAnswer remote = RemoteAnswer::kRecord;
  std::map<uint32_t, std::vector<uint8_t>> remote_raw;  // "srsp" bytes per other selector
};

struct Message {
  std::string msgs, msgc;
};

// What the agent API's event codes answer from; handlers that change it keep it in State.
struct Model {
  uint32_t vers = 0x00010002, svrs = 0x00010000;
  uint32_t transport = 1, transport_flag = 0;
  std::optional<std::string> transport_host;
  uint32_t option_flag = 0, option_mask = 0;
  std::map<uint32_t, Message> messages;
  int32_t unknown_message_status = 0;  // 0: an unknown number gets two empty texts
  uint32_t lock = 0;                   // every session's lock until one is sent
  std::string prompt_name, prompt_pass;
  std::vector<Session> sessions;
  int32_t no_session_status = -1728;  // a session number not held, an index past the last
  bool endless_sessions = false;      // every index answers, with session number = index
  FamilyState families;               // poll, time, audit, preferences, host information
};

// Asynchronous calls (ops 14, 15): when the answer is ready and how the agent signals it.
enum class AsyncEvent { kWhenReady, kAtOnce, kNever };
struct AsyncSettings {
  uint32_t delay_ms = 0;   // the answer is ready this long after the hand-over
  uint32_t not_ready = 0;  // answer 1 to this many collecting requests first, ready or not
  // kWhenReady: set the completion event once the answer is ready; kAtOnce: at the hand-over
  // (the client collects early and polls); kNever: never (a client with an event waits forever).
  AsyncEvent event = AsyncEvent::kWhenReady;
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
  bool never_ready = false;  // the readiness event is made but never set: stuck in its start
  uint32_t version[2] = {0x00020001, 0x00000007};
  int32_t unknown_status = -1;  // unknown op or event code
  std::map<uint32_t, Rule> ops;
  std::map<uint32_t, Rule> events;
  Model state;
  AsyncSettings async;
  Hostile hostile = Hostile::kNone;  // misbehaviour on every request (hostile.h)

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
