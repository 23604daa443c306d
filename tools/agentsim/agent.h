// The simulated agent's answer to one request, independent of the channel it came by.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agentlink/agentlink.h"
#include "tools/agentsim/scenario.h"

namespace agentsim {

enum class Channel { kPipe, kSharedMemory };
const char* channel_name(Channel channel);

// The agent's own statuses.
inline constexpr int32_t kStatusBadRequest = -50;  // too short, malformed or inconsistent

// One request as received.
struct Request {
  Channel channel = Channel::kPipe;
  uint32_t sequence = 0;
  uint32_t op = 0;
  const uint8_t* payload = nullptr;  // `length` bytes, followed by zero bytes up to kPayloadSlack
  size_t length = 0;                 // payload bytes received
  uint32_t declared = 0;             // the header's payload length word
  bool whole_header = true;          // false: the message was shorter than the 16-byte header
  // Op 700: the request envelope's event code and session, when the message is well formed.
  std::optional<uint32_t> code;
  int32_t session = 0;
};

// Readers may look this far past the payload without bounds checks of their own.
inline constexpr size_t kPayloadSlack = 64;

struct Reply {
  Reply(int32_t s = 0, std::vector<uint8_t> p = {}, std::string n = {})
      : status(s), payload(std::move(p)), note(std::move(n)) {}
  int32_t status;
  std::vector<uint8_t> payload;
  std::string note;  // a JSON object whose members go into the request's record line
};

// The model the handlers answer from: the scenario's state, changed by the requests that set
// something. Several channel threads serve at once: handlers take `mutex` around `model`,
// `locks` and `log`.
struct State {
  explicit State(const Scenario& s) : scenario(s), model(s.state) {}
  const Scenario& scenario;
  std::mutex mutex;
  Model model;
  std::map<uint32_t, uint32_t> locks;  // identity lock per session, once one was sent
  std::vector<std::string> log;        // the lines handed to the log (event 0x4102)
};

// The op 700 handlers: one function per event code, one row each in the table (events.cpp).
using Handler = Reply (*)(State& state, const Request& request);
struct EventEntry {
  uint32_t code;
  const char* name;
  Handler handler;
};
const EventEntry* find_event(uint32_t code);

// The reply to op 700 for an event code without a handler.
Reply unknown_event(State& state, const Request& request);

// What goes back on the channel: the header, the payload (within the basket's payload area)
// and, on the pipe, how many bytes of the message to send.
struct Outgoing {
  orvex::BasketHeader header{};
  std::vector<uint8_t> payload;
  size_t message_limit = orvex::kBasketSize;
  uint32_t delay_ms = 0;
  std::string note;                  // the handler's Reply::note
  Hostile hostile = Hostile::kNone;  // what the servers do beyond sending the answer
};

class Recorder;

class Agent {
 public:
  Agent(const Scenario& scenario, Recorder* recorder, bool verbose);

  // One exchange. `message` holds `received` bytes: the header and whatever payload arrived.
  // Reads nothing beyond `received` and never answers -102. The payload is copied first (the
  // shared basket can change under the agent).
  Outgoing exchange(Channel channel, const uint8_t* message, size_t received);

  // The same for a message in the agent's own buffer of `room` bytes: when the payload and its
  // kPayloadSlack zero bytes fit, the slack is written and the payload read in place, uncopied.
  Outgoing exchange_owned(Channel channel, uint8_t* message, size_t received, size_t room);

  // Records (and logs) one readiness ask of the agent window and the answer given.
  void window_asked(uint32_t ask, int64_t answer);

 private:
  Outgoing answer(Channel channel, const uint8_t* message, size_t received, uint8_t* owned,
                  size_t room);
  Reply dispatch(const Request& request);
  const Rule* rule_for(const Request& request) const;
  void log(const Request& request, const Outgoing& out) const;

  State state_;
  Recorder* recorder_;
  bool verbose_;
  uint32_t pid_;
  std::atomic<uint32_t> sequence_{0};
};

}  // namespace agentsim
