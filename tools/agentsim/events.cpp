// Op 700: one handler per event code. To answer a new event code, write its handler
// `Reply handle_name(State&, const Request&)` and add one row to kEvents.
//
// The handlers answer the agent API's event codes from the scenario's state model (State::model,
// see docs/agentsim.md): requests that set something change the model, later requests see it.
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "messages/ntld.h"
#include "tools/agentsim/agent.h"
#include "tools/agentsim/families.h"
#include "tools/agentsim/tagged.h"

namespace agentsim {

namespace {

using orvex::fourcc;

// ---- Reading the request (it passed ntld_check_bytes before any handler runs) ----

uint32_t get_long(const Request& r, const char (&keyword)[5]) {
  return orvex::ntld_get_long_bytes(r.payload, fourcc(keyword));
}

// The data of a parameter whatever its type, or nothing when it is absent.
std::optional<std::string> get_bytes(const Request& r, const char (&keyword)[5]) {
  const uint8_t* entry = orvex::ntld_find_bytes(r.payload, fourcc(keyword));
  if (entry == nullptr) return std::nullopt;
  const uint32_t length = orvex::load_be32(entry + 8);
  const auto* data = reinterpret_cast<const char*>(entry + orvex::kEntryHeaderSize);
  return std::string(data, length);
}

// ---- Answers ----

Reply ok(TaggedWriter& reply) {
  return Reply{0, reply.finish()};
}

// A status with an empty reply message.
Reply status_only(int32_t status) {
  return Reply{status, TaggedWriter().finish()};
}

// The session the model holds under `number`, or null. Call with the state's mutex held.
const Session* find_session(const State& state, uint32_t number) {
  for (const Session& s : state.model.sessions) {
    if (s.sess == number) return &s;
  }
  return nullptr;
}

// ---- Version, transport and options ----

Reply handle_version(State& state, const Request&) {
  std::lock_guard<std::mutex> lock(state.mutex);
  TaggedWriter reply;
  reply.add_long("vers", state.model.vers);
  reply.add_long("svrs", state.model.svrs);
  return ok(reply);
}

Reply handle_get_transport(State& state, const Request&) {
  std::lock_guard<std::mutex> lock(state.mutex);
  TaggedWriter reply;
  reply.add_long("trns", state.model.transport);
  reply.add_long("flag", state.model.transport_flag);
  if (state.model.transport_host) reply.add_text("host", *state.model.transport_host);
  return ok(reply);
}

// Stores the transport and the host as sent; a request without "host" clears it.
Reply handle_set_transport(State& state, const Request& r) {
  std::lock_guard<std::mutex> lock(state.mutex);
  state.model.transport = get_long(r, "trns");
  state.model.transport_host = get_bytes(r, "host");
  return status_only(0);
}

Reply handle_get_options(State& state, const Request&) {
  std::lock_guard<std::mutex> lock(state.mutex);
  TaggedWriter reply;
  reply.add_long("flag", state.model.option_flag);
  reply.add_long("mask", state.model.option_mask);
  return ok(reply);
}

Reply handle_set_options(State& state, const Request& r) {
  std::lock_guard<std::mutex> lock(state.mutex);
  state.model.option_flag = get_long(r, "flag");
  state.model.option_mask = get_long(r, "mask");
  return status_only(0);
}

// ---- Messages, log and server requests ----

// The two texts of a message number; an unknown number gets `unknown_message_status`, or two
// empty texts when that is 0.
Reply handle_get_message(State& state, const Request& r) {
  std::lock_guard<std::mutex> lock(state.mutex);
  const auto it = state.model.messages.find(get_long(r, "errn"));
  if (it == state.model.messages.end() && state.model.unknown_message_status != 0) {
    return status_only(state.model.unknown_message_status);
  }
  const Message none;
  const Message& message = it != state.model.messages.end() ? it->second : none;
  TaggedWriter reply;
  reply.add_text("msgs", message.msgs);
  reply.add_text("msgc", message.msgc);
  return ok(reply);
}

// Keeps the line; the record holds it too.
Reply handle_log(State& state, const Request& r) {
  std::lock_guard<std::mutex> lock(state.mutex);
  state.log.push_back(get_bytes(r, "mesg").value_or(""));
  return status_only(0);
}

// The user message (flag, icon, text) is in the record; the answer is an empty message.
Reply handle_user_message(State&, const Request&) {
  return status_only(0);
}

constexpr size_t kRemoteRequestSize = 22;
constexpr uint8_t kRemoteRequestKind = 18;
constexpr uint8_t kRemoteResponseKind = 15;
constexpr uint8_t kWrongKind = 14;
constexpr uint32_t kSelectorSupported = 0x10000004;

void put_be32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

// The server's answer to a remote information request: kind 15, an unused byte, the record.
// Record 0x10000004: the id (32-bit big-endian), the server number at 4-5 and the index at 6-7
// (high byte first), the name's length at 8 and the name from 9. Other selectors: the session's
// raw response for the selector, or an empty record.
std::vector<uint8_t> remote_response(const Session& session, const std::string& request) {
  const auto* q = reinterpret_cast<const uint8_t*>(request.data());
  const uint32_t selector = orvex::load_be32(q + 18);
  std::vector<uint8_t> response = {kRemoteResponseKind, 0};
  if (selector == kSelectorSupported) {
    const std::string& name = session.server_name;
    const uint32_t number = session.srvr.value_or(0);
    response.resize(2 + 9 + name.size());
    uint8_t* record = response.data() + 2;
    put_be32(response, 2, orvex::load_be32(q + 8));
    record[4] = static_cast<uint8_t>(number >> 8);
    record[5] = static_cast<uint8_t>(number);
    record[6] = q[12];
    record[7] = q[13];
    record[8] = static_cast<uint8_t>(name.size());
    std::memcpy(record + 9, name.data(), name.size());
  } else if (auto raw = session.remote_raw.find(selector); raw != session.remote_raw.end()) {
    response = raw->second;
  }
  if (session.remote == RemoteAnswer::kWrongKind && !response.empty()) response[0] = kWrongKind;
  if (session.remote == RemoteAnswer::kShort) response = {kRemoteResponseKind, 0};
  return response;
}

// The server request channel. "stmp", "intr" and "retr" are in the record. The session's server
// answers a 22-byte request of kind 18 with a remote information record and echoes any other
// block; without a block there is no "srsp".
Reply handle_send_request(State& state, const Request& r) {
  std::lock_guard<std::mutex> lock(state.mutex);
  const Session* session = find_session(state, static_cast<uint32_t>(r.session));
  if (session == nullptr) return status_only(state.model.no_session_status);
  if (session->remote_status != 0) return status_only(session->remote_status);
  const std::optional<std::string> block = get_bytes(r, "sreq");
  TaggedWriter reply;
  if (block) {
    if (block->size() == kRemoteRequestSize &&
        static_cast<uint8_t>((*block)[0]) == kRemoteRequestKind) {
      const std::vector<uint8_t> response = remote_response(*session, *block);
      reply.add("srsp", "data", response.data(), response.size());
    } else {
      reply.add("srsp", "data", block->data(), block->size());
    }
  }
  return ok(reply);
}

// ---- Sessions ----

// Every detail the scenario gives for the session; what it leaves out is not sent.
Reply session_reply(const Session& s) {
  TaggedWriter reply;
  reply.add_long("sess", s.sess);
  if (s.srvr) reply.add_long("srvr", *s.srvr);
  if (s.user) reply.add_text("user", *s.user);
  if (s.host) reply.add_text("host", *s.host);
  if (s.zone) reply.add_text("zone", *s.zone);
  if (s.maid) reply.add_text("maid", *s.maid);
  if (s.flag) reply.add_long("flag", *s.flag);
  if (s.addr) reply.add_long("addr", *s.addr);
  if (s.link) reply.add_long("link", *s.link);
  if (s.stat) reply.add_long("stat", *s.stat);
  if (s.trst) reply.add_long("trst", *s.trst);
  return ok(reply);
}

Reply handle_session(State& state, const Request& r) {
  std::lock_guard<std::mutex> lock(state.mutex);
  const Session* session = find_session(state, static_cast<uint32_t>(r.session));
  if (session == nullptr) return status_only(state.model.no_session_status);
  return session_reply(*session);
}

// "indx" counts from 1; 0 and an index past the last session get `no_session_status`, which
// ends every walk over the sessions.
Reply handle_indexed_session(State& state, const Request& r) {
  std::lock_guard<std::mutex> lock(state.mutex);
  const uint32_t index = get_long(r, "indx");
  if (state.model.endless_sessions && index != 0) {
    TaggedWriter reply;
    reply.add_long("sess", index);
    return ok(reply);
  }
  if (index == 0 || index > state.model.sessions.size()) {
    return status_only(state.model.no_session_status);
  }
  return session_reply(state.model.sessions[index - 1]);
}

// ---- Identity ----

// Logon and authenticate: the session's `logon_status`. Name, password (its length only) and
// flag are in the record.
Reply handle_logon(State& state, const Request& r) {
  std::lock_guard<std::mutex> lock(state.mutex);
  const Session* session = find_session(state, static_cast<uint32_t>(r.session));
  if (session == nullptr) return status_only(state.model.no_session_status);
  return status_only(session->logon_status);
}

// The identity lock, one per request session: answers the value held so far (the scenario's
// `lock` until one was sent) and keeps the value sent.
Reply handle_lock(State& state, const Request& r) {
  std::lock_guard<std::mutex> lock(state.mutex);
  const auto key = static_cast<uint32_t>(r.session);
  const auto held = state.locks.find(key);
  const uint32_t previous = held != state.locks.end() ? held->second : state.model.lock;
  state.locks[key] = get_long(r, "lock");
  TaggedWriter reply;
  reply.add_long("lock", previous);
  return ok(reply);
}

// The prompt's answer from the scenario; the offered name (and the password's length) are in the
// record.
Reply handle_prompt(State& state, const Request&) {
  std::lock_guard<std::mutex> lock(state.mutex);
  TaggedWriter reply;
  reply.add_text("name", state.model.prompt_name);
  reply.add_text("pass", state.model.prompt_pass);
  return ok(reply);
}

// One row per event code the simulator answers; codes without a row get unknown_event().
const std::vector<EventEntry> kEvents = {
    {0x40FF, "version", handle_version},
    {0x4100, "server request", handle_send_request},
    {0x4101, "user message", handle_user_message},
    {0x4102, "log", handle_log},
    {0x4106, "logon", handle_logon},
    {0x410D, "get transport", handle_get_transport},
    {0x410E, "set transport", handle_set_transport},
    {0x410F, "session", handle_session},
    {0x4112, "message", handle_get_message},
    {0x4115, "get options", handle_get_options},
    {0x4116, "set options", handle_set_options},
    {0x4117, "indexed session", handle_indexed_session},
    {0x4122, "identity lock", handle_lock},
    {0x4123, "identity prompt", handle_prompt},
    {0x4107, "time sync", handle_time_sync},
    {0x4111, "time information", handle_time_info},
    {0x4124, "audit information", handle_audit_info},
    {0x4125, "audit control", handle_audit_control},
    {0x4127, "audit list", handle_audit_list},
    {0x4129, "preference data", handle_pref_data},
    {0x412C, "poll", handle_poll},
    {0x412E, "audit job", handle_audit_job},
    {0x4133, "host information", handle_host_info},
    {0x4134, "server page", handle_server_page},
};

}  // namespace

const EventEntry* find_event(uint32_t code) {
  for (const EventEntry& entry : kEvents) {
    if (entry.code == code) return &entry;
  }
  return nullptr;
}

// The scenario's status for codes it does not know, and an empty reply message.
Reply unknown_event(State& state, const Request&) {
  return Reply{state.scenario.unknown_status, TaggedWriter().finish()};
}

}  // namespace agentsim
