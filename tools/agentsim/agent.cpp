#include "tools/agentsim/agent.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "messages/decode.h"
#include "messages/ntld.h"
#include "platform/platform.h"
#include "tools/agentsim/record.h"
#include "tools/agentsim/structured.h"
#include "tools/agentsim/tagged.h"

namespace agentsim {

namespace {

using orvex::kBasketHeaderSize;
using orvex::kBasketPayloadSize;

// Op 400: the preamble's size and the most of the caller's record that a reply carries.
constexpr size_t kRequestPreamble = 40;
constexpr size_t kRequestHead = 28;
constexpr size_t kRequestRoom = 628;
// Written over the first four bytes of the echoed op 400 record, so a caller can tell the
// agent's answer from its own bytes.
constexpr char kRequestMark[4] = {'S', 'I', 'M', 'R'};
constexpr uint32_t kClientStampSize = 12;
constexpr uint8_t kPadByte = 0xEE;

uint32_t le32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

void put_le32(std::vector<uint8_t>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A top container that claims 16 bytes more than follow it.
std::vector<uint8_t> malformed_message() {
  std::vector<uint8_t> bytes = TaggedWriter().finish();
  if (bytes.size() >= 12) bytes[11] = static_cast<uint8_t>(bytes[11] + 16);
  return bytes;
}

Reply bad_request() {
  return Reply{kStatusBadRequest, {}};
}

// Op 6 (launch report) and op 7 (quit report): counted, nothing to answer (families.h).
Reply op_notice(State& state, const Request& r) {
  return r.op == orvex::kOpLaunch ? op_launch(state, r) : op_quit(state, r);
}

// Op 10: empty request: the two version words; a ClientStamp: the announcement of a client.
Reply op_version(State& state, const Request& r) {
  Reply reply;
  if (r.length == 0) {
    put_le32(reply.payload, state.scenario.version[0]);
    put_le32(reply.payload, state.scenario.version[1]);
  } else if (r.length != kClientStampSize || le32(r.payload) != kClientStampSize) {
    return bad_request();
  }
  return reply;
}

// Op 11: a posted text; nothing to answer.
Reply op_post(State&, const Request&) {
  return {};
}

// Op 400: the preamble with its size word, then the caller's record echoed back (cut to the
// room the caller has) with its first four bytes set to the mark.
Reply op_request(State&, const Request& r) {
  if (r.length < kRequestPreamble + kRequestHead) return bad_request();
  const size_t record = std::min(r.length - kRequestPreamble, kRequestRoom);
  Reply reply;
  reply.payload.resize(kRequestPreamble + record);
  uint8_t* out = reply.payload.data();
  std::memcpy(out, r.payload, kRequestPreamble + record);
  std::memset(out, 0, 4);
  out[0] = static_cast<uint8_t>(kRequestPreamble);
  std::memcpy(out + kRequestPreamble, kRequestMark, sizeof kRequestMark);
  return reply;
}

// Op 700: a tagged request, answered by its event code.
Reply op_apic(State& state, const Request& r) {
  if (!r.code) return bad_request();
  const EventEntry* entry = find_event(*r.code);
  return entry != nullptr ? entry->handler(state, r) : unknown_event(state, r);
}

struct OpEntry {
  uint32_t op;
  Handler handler;
};

// clang-format off
constexpr OpEntry kOps[] = {
    {orvex::kOpLaunch, op_notice}, {orvex::kOpQuit, op_notice},     {orvex::kOpVersion, op_version},
    {orvex::kOpPost, op_post},     {orvex::kOpRequest, op_request}, {orvex::kOpApic, op_apic},
    {orvex::kOpStatus, op_structured}, {orvex::kOpControlFlat, op_structured},
    {orvex::kOpStatusAsync, op_async}, {orvex::kOpControlAsync, op_async},
};
// clang-format on

}  // namespace

const char* channel_name(Channel channel) {
  return channel == Channel::kPipe ? "pipe" : "shm";
}

Agent::Agent(const Scenario& scenario, Recorder* recorder, bool verbose)
    : state_(scenario),
      recorder_(recorder),
      verbose_(verbose),
      pid_(orvex::platform::sys.GetCurrentProcessId()) {}

Reply Agent::dispatch(const Request& request) {
  if (!request.whole_header) return bad_request();
  for (const OpEntry& entry : kOps) {
    if (entry.op == request.op) return entry.handler(state_, request);
  }
  return Reply{state_.scenario.unknown_status, {}};
}

const Rule* Agent::rule_for(const Request& request) const {
  const Scenario& s = state_.scenario;
  if (request.code) {
    auto it = s.events.find(*request.code);
    if (it != s.events.end()) return &it->second;
  }
  auto it = s.ops.find(request.op);
  return it != s.ops.end() ? &it->second : nullptr;
}

Outgoing Agent::exchange(Channel channel, const uint8_t* message, size_t received) {
  return answer(channel, message, received, nullptr, 0);
}

Outgoing Agent::exchange_owned(Channel channel, uint8_t* message, size_t received, size_t room) {
  return answer(channel, message, received, message, room);
}

Outgoing Agent::answer(Channel channel, const uint8_t* message, size_t received, uint8_t* owned,
                       size_t room) {
  Request request;
  request.channel = channel;
  request.sequence = ++sequence_;

  // Handlers may look at fixed-size prefixes, so the payload has zero bytes behind it: in the
  // agent's own buffer when they fit there, else in a copy.
  std::vector<uint8_t> copy;
  if (received < kBasketHeaderSize) {
    request.whole_header = false;
    if (received >= 8) request.op = le32(message + 4);
  } else {
    orvex::BasketHeader header;
    std::memcpy(&header, message, sizeof header);
    request.op = header.op;
    request.declared = header.payload_length;
    // Bound by what arrived, whatever the header claims.
    request.length = std::min<size_t>(header.payload_length, received - kBasketHeaderSize);
  }
  const size_t start = request.whole_header ? kBasketHeaderSize : 0;
  if (owned != nullptr && received <= room && room - start - request.length >= kPayloadSlack) {
    std::memset(owned + start + request.length, 0, kPayloadSlack);
    request.payload = owned + start;
  } else {
    copy.reserve(request.length + kPayloadSlack);
    copy.assign(message + start, message + start + request.length);
    copy.resize(request.length + kPayloadSlack, 0);
    request.payload = copy.data();
  }
  if (request.op == orvex::kOpApic && orvex::ntld_check_bytes(request.payload, request.length) &&
      orvex::ntld_find_bytes(request.payload, orvex::fourcc("code")) != nullptr) {
    request.code = orvex::ntld_get_long_bytes(request.payload, orvex::fourcc("code"));
    request.session =
        static_cast<int32_t>(orvex::ntld_get_long_bytes(request.payload, orvex::fourcc("sess")));
  }

  const Rule* rule = rule_for(request);
  // A request an event rule fails is not taken in: the model stays as it was.
  const bool refused = request.code && rule != nullptr && rule->status && *rule->status != 0;
  Reply reply = refused ? Reply{0, TaggedWriter().finish()} : dispatch(request);
  Outgoing out;
  out.header.status = reply.status;
  out.header.op = request.op;
  out.header.agent_pid = pid_;
  out.payload = std::move(reply.payload);
  out.note = std::move(reply.note);
  std::optional<uint32_t> length_word;
  if (rule != nullptr) {
    if (rule->status) out.header.status = *rule->status;
    if (rule->empty_reply) out.payload = TaggedWriter().finish();
    if (rule->malformed_reply) out.payload = malformed_message();
    if (rule->reply) out.payload = *rule->reply;
    if (rule->reply_size) out.payload.resize(*rule->reply_size, kPadByte);
    length_word = rule->length_word;
    if (rule->pipe_cut) out.message_limit = *rule->pipe_cut;
    out.delay_ms = rule->delay_ms;
  }
  if (out.payload.size() > kBasketPayloadSize) out.payload.resize(kBasketPayloadSize);
  out.header.payload_length = length_word.value_or(static_cast<uint32_t>(out.payload.size()));
  if (out.header.status == orvex::kAgentNoReply) out.header.status = kStatusBadRequest;
  out.hostile = state_.scenario.hostile;
  if (out.hostile != Hostile::kNone) apply_hostile(out.hostile, request, &out);

  if (recorder_ != nullptr) recorder_->write(request, out);
  if (verbose_) log(request, out);
  return out;
}

void Agent::window_asked(uint32_t ask, int64_t answer) {
  const uint32_t sequence = ++sequence_;
  if (recorder_ != nullptr) recorder_->write_window(sequence, ask, answer);
  if (verbose_) {
    std::fprintf(stderr, "agentsim: #%u window readiness ask %u -> 0x%llX\n", sequence, ask,
                 static_cast<unsigned long long>(answer));
  }
}

void Agent::log(const Request& r, const Outgoing& out) const {
  std::string line = "agentsim: #" + std::to_string(r.sequence) + " " + channel_name(r.channel);
  if (!r.whole_header) {
    line += " short message";
  } else {
    line += " op " + std::to_string(r.op) + ", " + std::to_string(r.length) + " bytes";
    if (r.declared != r.length) line += " (header says " + std::to_string(r.declared) + ")";
  }
  if (r.code) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%04X", *r.code);
    line += std::string(", event ") + code;
  }
  line += " -> status " + std::to_string(out.header.status) + ", " +
          std::to_string(out.payload.size()) + " reply bytes\n";
  std::fputs(line.c_str(), stderr);
  if (r.op != orvex::kOpApic) return;
  // The decoded request, indented under its line.
  const std::string text = orvex::ntld_describe(r.payload, r.length);
  std::string indented;
  for (size_t at = 0; at < text.size();) {
    const size_t end = std::min(text.find('\n', at), text.size());
    indented += "    " + text.substr(at, end - at) + "\n";
    at = end + 1;
  }
  std::fputs(indented.c_str(), stderr);
}

}  // namespace agentsim
