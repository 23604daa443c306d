#include "tests/support/export_calls.h"

#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "orvex/keyapi.h"
#include "orvex/orvex.h"

namespace orvex::test {

namespace {
std::chrono::milliseconds g_completion_bound{5000};
void (*g_worker_wait)() = nullptr;
}  // namespace

void set_completion_bound(std::chrono::milliseconds bound) {
  g_completion_bound = bound;
}

void set_worker_wait(void (*wait)()) {
  g_worker_wait = wait;
}

bool GuardedBytes::guards_intact() const {
  for (size_t i = 0; i < kGuard; ++i) {
    if (bytes_[i] != kFill || bytes_[kGuard + size_ + i] != kFill) return false;
  }
  return true;
}

bool GuardedBytes::terminated() const {
  return std::memchr(bytes_.data() + kGuard, 0, size_) != nullptr;
}

bool GuardedBytes::untouched() const {
  for (uint8_t b : bytes_) {
    if (b != kFill) return false;
  }
  return true;
}

namespace {

// The outputs of one call: numbers and blocks are checked for their guards, texts also for
// their terminator once written.
struct Outputs {
  std::initializer_list<GuardedBytes*> numbers;
  std::initializer_list<GuardedBytes*> texts = {};

  CallOutcome outcome(int32_t status, bool check_untouched = true) const {
    CallOutcome out;
    out.status = status;
    for (const GuardedBytes* b : numbers) {
      out.guards_intact = out.guards_intact && b->guards_intact();
      if (status != 0 && check_untouched) {
        out.untouched_on_failure = out.untouched_on_failure && b->untouched();
      }
    }
    for (const GuardedBytes* b : texts) {
      out.guards_intact = out.guards_intact && b->guards_intact();
      if (status == 0 && !b->terminated()) out.guards_intact = false;
      if (status != 0 && check_untouched) {
        out.untouched_on_failure = out.untouched_on_failure && b->untouched();
      }
    }
    return out;
  }
};

uint32_t* word(GuardedBytes& b) {
  return static_cast<uint32_t*>(b.data());
}

// Sessions and indexes the variants walk through: the first ones a scenario usually holds,
// -1, 0 and a large number.
uint32_t session_of(uint32_t variant) {
  constexpr uint32_t kSessions[] = {1, 5, 7, 0xFFFFFFFFu, 0, 0x7FFFFFFF};
  return kSessions[variant % (sizeof kSessions / sizeof kSessions[0])];
}

// A length-prefixed text for KeyLog and KeyMessage.
const uint8_t kLine[] = {5, 'h', 'e', 'l', 'l', 'o'};

CallOutcome call_lib_version(uint32_t) {
  return Outputs{{}}.outcome(Orvex_LibVersion() == 2 ? 0 : -1);
}

CallOutcome call_version(uint32_t variant) {
  GuardedBytes first(4), second(4);
  const int32_t status = variant % 2 == 0 ? Orvex_Version(word(first), word(second))
                                          : Orvex_Version(nullptr, word(second));
  return Outputs{{&first, &second}}.outcome(status);
}

CallOutcome call_probe(uint32_t) {
  return Outputs{{}}.outcome(Orvex_Probe());
}

CallOutcome call_post(uint32_t variant) {
  return Outputs{{}}.outcome(Orvex_Post(variant % 2 == 0 ? "hostile" : ""));
}

CallOutcome call_request(uint32_t variant) {
  GuardedBytes record(ORVEX_REQUEST_ROOM);
  std::memset(record.data(), 0, ORVEX_REQUEST_HEAD);
  const uint32_t length = variant % 3 == 0 ? 0 : 100;
  std::memcpy(static_cast<uint8_t*>(record.data()) + ORVEX_REQUEST_LENGTH_OFFSET, &length, 4);
  const int32_t status = Orvex_Request(record.data());
  CallOutcome out = Outputs{{&record}}.outcome(status, false);
  // An agent status other than 0 still delivers its reply; a transport code delivers nothing.
  if (status == AGENT_UNREACHABLE || status == AGENT_NOT_ANSWERING || status == AGENT_NO_REPLY) {
    const auto* head = static_cast<const uint8_t*>(record.data());
    for (size_t i = 0; i < ORVEX_REQUEST_HEAD; ++i) {
      if (head[i] != (i == ORVEX_REQUEST_LENGTH_OFFSET ? static_cast<uint8_t>(length) : 0)) {
        out.untouched_on_failure = false;
      }
    }
  }
  return out;
}

void release(OrvexNtld* request) {
  auto* object = reinterpret_cast<OrvexObject*>(request);
  object->release(object);
}

// The request operations as a caller of its own uses them: start, a second reference, call,
// read the reply, stop.
CallOutcome call_apic(uint32_t variant) {
  OrvexNtld* request = key_apic_start(0x40FF + variant % 0x36, session_of(variant));
  if (request == nullptr) return Outputs{{}}.outcome(NO_MEMORY);
  OrvexNtld* second = key_apic_getntld(request);
  if (second != nullptr) release(second);
  OrvexReply* const kUnset = reinterpret_cast<OrvexReply*>(uintptr_t{0x5A5A5A5A});
  OrvexReply* reply = kUnset;
  const int32_t status = key_apic_call(request, variant % 4 == 3 ? nullptr : &reply);
  CallOutcome out = Outputs{{}}.outcome(status);
  if (status == 0 && reply != kUnset) {
    const auto* bytes = static_cast<const uint8_t*>(key_apic_getdata(reply));
    out.guards_intact = bytes == reinterpret_cast<const uint8_t*>(reply);
    key_apic_stop(reply);
  } else if (reply != kUnset) {
    out.untouched_on_failure = false;
  }
  return out;
}

CallOutcome call_key_version(uint32_t) {
  GuardedBytes version(2), servers(2);
  const int16_t status =
      KeyVersion(static_cast<uint16_t*>(version.data()), static_cast<uint16_t*>(servers.data()));
  return Outputs{{&version, &servers}}.outcome(status);
}

CallOutcome call_get_transport(uint32_t) {
  GuardedBytes transport(4), flags(4);
  return Outputs{{&transport, &flags}}.outcome(KeyGetTransport(word(transport), word(flags)));
}

CallOutcome call_set_transport(uint32_t variant) {
  return Outputs{{}}.outcome(KeySetTransport(variant, variant % 2 == 0 ? "relay" : nullptr));
}

CallOutcome call_get_options(uint32_t) {
  GuardedBytes flags(4), mask(4);
  // Both outputs are cleared before the request, so a failure leaves 0, not the fill.
  return Outputs{{&flags, &mask}}.outcome(KeyGetOptions(0, word(flags), word(mask)), false);
}

CallOutcome call_set_options(uint32_t variant) {
  return Outputs{{}}.outcome(KeySetOptions(0, variant, 0xFFFFFFFF));
}

CallOutcome call_get_message(uint32_t variant) {
  GuardedBytes msgs(ORVEX_MESSAGE_SIZE), msgc(ORVEX_MESSAGE_SIZE);
  const int16_t status = KeyGetMessage(variant, msgs.text(), msgc.text());
  return Outputs{{}, {&msgs, &msgc}}.outcome(status);
}

CallOutcome call_get_message_ex(uint32_t variant) {
  // Sizes from none to a few bytes, so the cut and the terminator are tried at every edge.
  const int32_t size = static_cast<int32_t>(variant % 6);
  GuardedBytes msgs(size > 0 ? size : 1), msgc(7);
  const int16_t status = KeyGetMessageEx(variant, msgs.text(), size, msgc.text(), 7);
  Outputs outputs{{}, {&msgc}};
  CallOutcome out = outputs.outcome(status);
  out.guards_intact = out.guards_intact && msgs.guards_intact();
  if (size < 1 && !msgs.untouched()) out.guards_intact = false;
  if (size >= 1 && status == 0 && !msgs.terminated()) out.guards_intact = false;
  return out;
}

CallOutcome call_log(uint32_t) {
  return Outputs{{}}.outcome(KeyLog(kLine));
}

CallOutcome call_message(uint32_t) {
  return Outputs{{}}.outcome(KeyMessage(kLine));
}

CallOutcome call_send_request(uint32_t variant) {
  const uint8_t block[] = {1, 2, 3, 4, 5, 6, 7, 8};
  const int32_t capacities[] = {600, 0, 5, -1};
  const int32_t capacity = capacities[variant % 4];
  GuardedBytes response(600), length(4);
  std::memcpy(length.data(), &capacity, 4);
  GuardedBytes sealed_length = length;
  const int16_t status = KeySendRequest(session_of(variant), block, sizeof block,
                                        variant % 5 == 4 ? nullptr : response.data(),
                                        static_cast<int32_t*>(length.data()));
  CallOutcome out = Outputs{{&response}}.outcome(status);
  out.guards_intact = out.guards_intact && length.guards_intact();
  int32_t delivered = 0;
  std::memcpy(&delivered, length.data(), 4);
  // The count is the smaller of the response's length and the capacity, compared signed: a
  // negative capacity comes back as it was, with nothing copied.
  if (status == 0 && variant % 5 != 4 &&
      ((delivered < 0 && delivered != capacity) || delivered > (capacity < 0 ? 0 : capacity))) {
    out.guards_intact = false;
  }
  // Nothing past the capacity may be written.
  const auto* bytes = static_cast<const uint8_t*>(response.data());
  for (int32_t i = capacity < 0 ? 0 : capacity; i < 600; ++i) {
    if (bytes[i] != GuardedBytes::kFill) out.guards_intact = false;
  }
  if (status != 0 && std::memcmp(length.data(), sealed_length.data(), 4) != 0) {
    out.untouched_on_failure = false;
  }
  return out;
}

CallOutcome call_get_session(uint32_t variant) {
  GuardedBytes user(ORVEX_USER_SIZE), host(ORVEX_HOST_SIZE), srvr(4);
  const int16_t status = KeyGetSession(session_of(variant), user.text(), host.text(), word(srvr));
  return Outputs{{&srvr}, {&user, &host}}.outcome(status);
}

CallOutcome call_get_session_ex(uint32_t variant) {
  GuardedBytes user(ORVEX_USER_SIZE), host(ORVEX_HOST_SIZE), zone(ORVEX_ZONE_SIZE),
      maid(ORVEX_MAID_SIZE), srvr(4);
  const int16_t status = KeyGetSessionEx(session_of(variant), user.text(), host.text(), zone.text(),
                                         maid.text(), word(srvr));
  return Outputs{{&srvr}, {&user, &host, &zone, &maid}}.outcome(status);
}

CallOutcome call_get_session_status(uint32_t variant) {
  GuardedBytes flags(4), addr(4), link(4);
  const int16_t status =
      KeyGetSessionStatus(session_of(variant), word(flags), word(addr), word(link));
  return Outputs{{&flags, &addr, &link}}.outcome(status);
}

CallOutcome call_get_session_state(uint32_t variant) {
  GuardedBytes state(4);
  return Outputs{{&state}}.outcome(KeyGetSessionState(session_of(variant), word(state)));
}

CallOutcome call_get_session_trust(uint32_t variant) {
  GuardedBytes trust(4);
  // Cleared before the request.
  return Outputs{{&trust}}.outcome(KeyGetSessionTrust(session_of(variant), word(trust)), false);
}

CallOutcome call_get_ind_session(uint32_t variant) {
  GuardedBytes session(4), user(ORVEX_USER_SIZE), host(ORVEX_HOST_SIZE), srvr(4);
  const int16_t status =
      KeyGetIndSession(1 + variant % 3, word(session), user.text(), host.text(), word(srvr));
  return Outputs{{&session, &srvr}, {&user, &host}}.outcome(status);
}

CallOutcome call_get_ind_session_ex(uint32_t variant) {
  GuardedBytes session(4), user(ORVEX_USER_SIZE), host(ORVEX_HOST_SIZE), zone(ORVEX_ZONE_SIZE),
      maid(ORVEX_IND_MAID_SIZE), srvr(4);
  const int16_t status = KeyGetIndSessionEx(1 + variant % 3, word(session), user.text(),
                                            host.text(), zone.text(), maid.text(), word(srvr));
  return Outputs{{&session, &srvr}, {&user, &host, &zone, &maid}}.outcome(status);
}

CallOutcome call_get_remote_info(uint32_t variant) {
  GuardedBytes record(ORVEX_REMOTE_RECORD_SIZE);
  const uint32_t selector = variant % 2 == 0 ? 0x10000004 : 0x20000001;
  const int16_t status = KeyGetRemoteInfo(session_of(variant), 42, selector, record.data());
  return Outputs{{&record}}.outcome(status);
}

CallOutcome call_get_ind_remote_info(uint32_t variant) {
  GuardedBytes record(ORVEX_REMOTE_RECORD_SIZE);
  const uint32_t selector = variant % 2 == 0 ? 0x10000004 : 0x20000001;
  const int16_t status =
      KeyGetIndRemoteInfo(session_of(variant), 1 + variant % 3, selector, record.data());
  return Outputs{{&record}}.outcome(status);
}

CallOutcome call_supported(uint32_t variant) {
  GuardedBytes name(ORVEX_HOST_SIZE), number(4);
  const uint32_t session = variant % 2 == 0 ? ORVEX_ALL_SESSIONS : session_of(variant);
  const int16_t status = KeySupported(session, 42, name.text(), word(number));
  // Both outputs are cleared before anything is sent.
  CallOutcome out = Outputs{{&number}, {&name}}.outcome(status, false);
  if (!name.terminated()) out.guards_intact = false;
  return out;
}

CallOutcome call_logon(uint32_t variant) {
  const char* passwords[] = {"secret", nullptr, ORVEX_PASSWORD_SENTINEL, ""};
  const int32_t session = variant % 3 == 0 ? -1 : static_cast<int32_t>(session_of(variant));
  return Outputs{{}}.outcome(KeyLogon(session, "alice", passwords[variant % 4]));
}

CallOutcome call_authenticate(uint32_t variant) {
  const int32_t session = variant % 2 == 0 ? -1 : static_cast<int32_t>(session_of(variant));
  return Outputs{{}}.outcome(KeyAuthenticate(session));
}

CallOutcome call_lock_ident(uint32_t variant) {
  GuardedBytes lock(4);
  std::memset(lock.data(), 0, 4);
  const int16_t status =
      KeyLockIdent(static_cast<int32_t>(session_of(variant)), static_cast<int32_t*>(lock.data()));
  return Outputs{{&lock}}.outcome(status, false);
}

CallOutcome call_prompt_ident(uint32_t variant) {
  GuardedBytes user(ORVEX_USER_SIZE), password(ORVEX_PASSWORD_SIZE);
  std::strcpy(user.text(), "alice");
  std::strcpy(password.text(), "offered");
  const int16_t status =
      KeyPromptIdent(static_cast<int32_t>(session_of(variant)), user.text(), password.text());
  CallOutcome out = Outputs{{}, {&user, &password}}.outcome(status, false);
  if (status != 0 &&
      (std::strcmp(user.text(), "alice") != 0 || std::strcmp(password.text(), "offered") != 0)) {
    out.untouched_on_failure = false;
  }
  return out;
}

// ---- Time, poll, audit, preferences, host information, server page, launch and quit ---------

// Every non-null output is set to 0 before the request: a failure leaves 0, not the fill.
bool all_zero(GuardedBytes& b) {
  const auto* bytes = static_cast<const uint8_t*>(b.data());
  for (size_t i = 0; i < b.size(); ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

CallOutcome call_time_info(uint32_t variant) {
  GuardedBytes difference(4), offset(4), last(4);
  auto* d = static_cast<int32_t*>(difference.data());
  const int16_t status =
      KeyTimeInfo(variant % 3 == 2 ? nullptr : d, static_cast<int32_t*>(offset.data()),
                  static_cast<int32_t*>(last.data()));
  CallOutcome out = Outputs{{&difference, &offset, &last}}.outcome(status, false);
  if (status != 0 && (!all_zero(offset) || !all_zero(last))) out.untouched_on_failure = false;
  if (variant % 3 == 2 && !difference.untouched()) out.guards_intact = false;
  return out;
}

// KeyTimeSync and KeyTimeSyncEx: the outputs always hold what the second request delivered, 0
// when it failed, whatever the synchronisation's status: only their guards are checked.
CallOutcome call_time_sync(uint32_t) {
  GuardedBytes difference(4), offset(4);
  const int16_t status =
      KeyTimeSync(static_cast<int32_t*>(difference.data()), static_cast<int32_t*>(offset.data()));
  return Outputs{{&difference, &offset}}.outcome(status, false);
}

CallOutcome call_time_sync_ex(uint32_t variant) {
  GuardedBytes difference(4), offset(4);
  const int16_t status =
      KeyTimeSyncEx(variant % 2 == 0 ? nullptr : static_cast<int32_t*>(difference.data()),
                    static_cast<int32_t*>(offset.data()), static_cast<int32_t>(variant % 3));
  CallOutcome out = Outputs{{&difference, &offset}}.outcome(status, false);
  if (variant % 2 == 0 && !difference.untouched()) out.guards_intact = false;
  return out;
}

// The poll record is always written when given (the status stands in it); a failed poll leaves
// state and derr 0 and everything from `time` on as it was. `spare` is never written.
CallOutcome call_poll(uint32_t variant) {
  GuardedBytes record(ORVEX_POLL_RECORD_SIZE);
  if (variant % 4 == 3) {
    const int16_t status = KeyPoll(nullptr);
    return Outputs{{}}.outcome(status == PARAM_ERROR ? 0 : status);
  }
  auto* poll = static_cast<OrvexPollRecord*>(record.data());
  const GuardedBytes before = record;
  const int16_t status = KeyPoll(poll);
  CallOutcome out = Outputs{{&record}}.outcome(status, false);
  const auto* now = static_cast<const uint8_t*>(record.data());
  const auto* was = static_cast<const uint8_t*>(before.data());
  if (poll->size != ORVEX_POLL_RECORD_SIZE || now[62] != was[62] || now[63] != was[63]) {
    out.guards_intact = false;
  }
  if (poll->status == 0 && poll->name_length > sizeof poll->name) out.guards_intact = false;
  if (poll->status != 0) {
    out.status = poll->status;
    if (poll->state != 0 || poll->derr != 0 ||
        std::memcmp(now + offsetof(OrvexPollRecord, time), was + offsetof(OrvexPollRecord, time),
                    ORVEX_POLL_RECORD_SIZE - offsetof(OrvexPollRecord, time)) != 0) {
      out.untouched_on_failure = false;
    }
  }
  if (status != 0) out.status = status;
  return out;
}

CallOutcome call_audit_info(uint32_t variant) {
  // Sizes from none to a few bytes, then a roomy one.
  const int32_t sizes[] = {256, 0, 1, 5, -1};
  const int32_t size = sizes[variant % 5];
  GuardedBytes cookie(4), text(size > 0 ? size : 1);
  std::memset(cookie.data(), 0, 4);
  const int16_t status = KeyAuditInfo(
      variant % 3 == 1 ? nullptr : static_cast<int32_t*>(cookie.data()), text.text(), size);
  CallOutcome out = Outputs{{}}.outcome(status);
  out.guards_intact = cookie.guards_intact() && text.guards_intact();
  if (size < 1 && !text.untouched()) out.guards_intact = false;
  if (size >= 1 && status == 0 && !text.terminated()) out.guards_intact = false;
  if (status != 0 && (!text.untouched() || !all_zero(cookie))) out.untouched_on_failure = false;
  return out;
}

CallOutcome call_audit_control(uint32_t variant) {
  return Outputs{{}}.outcome(KeyAuditControl(static_cast<int32_t>(variant), -1));
}

CallOutcome call_audit_list(uint32_t variant) {
  const uint8_t key[] = {4, 'k', 'e', 'y'};
  const uint8_t block[] = {9, 8, 7, 6, 5};
  const int32_t capacities[] = {64, 0, 3, -1, 64};
  const int32_t capacity = capacities[variant % 5];
  GuardedBytes response(64), length(4);
  std::memcpy(length.data(), &capacity, 4);
  const GuardedBytes sealed_length = length;
  const bool null_response = variant % 5 == 4;
  const int16_t status = KeyAuditList(
      static_cast<int32_t>(variant), variant % 2 == 0 ? key : nullptr, block, sizeof block,
      null_response ? nullptr : response.data(), static_cast<int32_t*>(length.data()));
  CallOutcome out = Outputs{{&response}}.outcome(status);
  out.guards_intact = out.guards_intact && length.guards_intact();
  int32_t delivered = 0;
  std::memcpy(&delivered, length.data(), 4);
  const bool unchanged_length = std::memcmp(length.data(), sealed_length.data(), 4) == 0;
  // A capacity below 1 delivers nothing and leaves the length as it was.
  if (capacity < 1 && (!unchanged_length || !response.untouched())) out.guards_intact = false;
  if (status == 0 && capacity >= 1 && !null_response && (delivered < 0 || delivered > capacity)) {
    out.guards_intact = false;
  }
  const auto* bytes = static_cast<const uint8_t*>(response.data());
  for (int32_t i = capacity < 0 ? 0 : capacity; i < 64; ++i) {
    if (bytes[i] != GuardedBytes::kFill) out.guards_intact = false;
  }
  if (status != 0 && !unchanged_length) out.untouched_on_failure = false;
  return out;
}

// KeyAuditOffline asks once a second for as long as the agent reports its job pending, without a
// bound of its own. The harness bounds it through its agents, not through the call: the fuzz
// target's agent ends every call after a few requests with "no such session", and the hostile
// test's agent starts jobs with nothing pending, which no mode can raise (a bent answer reads as
// 0 pending or fails the status request; either ends the wait). A started job costs at least a
// second, so only every fourth variant starts one; the others are tag lists too large for a
// request, refused before they are read or anything is sent (counted as 0 here).
CallOutcome call_audit_offline(uint32_t variant) {
  const uint32_t tags[] = {1, 2, 3};
  if (variant % 4 != 0) {
    const int32_t count = variant % 2 == 0 ? 0x7FFFFFFF : 65537;
    const int16_t status = KeyAuditOffline("big", 0, count, tags, nullptr);
    return Outputs{{}}.outcome(status == PARAM_ERROR ? 0 : status);
  }
  return Outputs{{}}.outcome(KeyAuditOffline("nightly", 0x11, 3, tags, "/srv/audit"));
}

CallOutcome call_get_pref_data(uint32_t variant) {
  const int32_t capacities[] = {32, 0, 3, -1, 32};
  const int32_t capacity = capacities[variant % 5];
  const bool null_data = variant % 5 == 4;
  GuardedBytes mark(4), data(32), length(4);
  const int16_t status = KeyGetPrefData(
      session_of(variant), ORVEX_SELECTOR("abcd"), static_cast<int32_t*>(mark.data()), capacity,
      null_data ? nullptr : data.data(), static_cast<int32_t*>(length.data()));
  CallOutcome out = Outputs{{&mark, &data, &length}}.outcome(status);
  int32_t delivered = 0;
  std::memcpy(&delivered, length.data(), 4);
  if (status == 0) {
    if (capacity < 1 && delivered != 0) out.guards_intact = false;
    if (!null_data && (delivered < 0 || delivered > (capacity < 0 ? 0 : capacity))) {
      out.guards_intact = false;
    }
  }
  const auto* bytes = static_cast<const uint8_t*>(data.data());
  for (int32_t i = null_data || capacity < 0 ? 0 : capacity; i < 32; ++i) {
    if (bytes[i] != GuardedBytes::kFill) out.guards_intact = false;
  }
  return out;
}

CallOutcome call_get_host_info(uint32_t variant) {
  const int32_t sizes[] = {64, 0, 1, 4, 64};
  const int32_t size = sizes[variant % 5];
  const bool null_text = variant % 5 == 4;
  GuardedBytes text(size > 0 ? size : 1), length(4);
  const int16_t status = KeyGetHostInfo(ORVEX_SELECTOR("osvr"), null_text ? nullptr : text.text(),
                                        size, static_cast<int32_t*>(length.data()));
  // The length is set to 0 before the request.
  CallOutcome out = Outputs{{}, {}}.outcome(status);
  out.guards_intact = text.guards_intact() && length.guards_intact();
  int32_t reported = 0;
  std::memcpy(&reported, length.data(), 4);
  if (status != 0 && reported != 0) out.untouched_on_failure = false;
  if (status != 0 && !text.untouched()) out.untouched_on_failure = false;
  if ((size < 1 || null_text) && !text.untouched()) out.guards_intact = false;
  if (status == 0 && !null_text) {
    if (size >= 1 && (!text.terminated() || reported < 0 || reported > size - 1)) {
      out.guards_intact = false;
    }
    if (size < 1 && reported != 0) out.guards_intact = false;
  }
  return out;
}

CallOutcome call_display_server_page(uint32_t variant) {
  return Outputs{{}}.outcome(KeyDisplayServerPage(session_of(variant), ORVEX_SELECTOR("home")));
}

// The launch and quit reports are notifications: their inputs are only read. A missing identity
// (or record) is refused with PARAM_ERROR before anything is read or sent, counted as 0 here.
CallOutcome call_launch(uint32_t variant) {
  const uint8_t identity[ORVEX_IDENTITY_SIZE] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  const uint8_t record[ORVEX_PROGRAM_RECORD_SIZE] = {0x10, 0x20};
  int32_t status = 0;
  if (variant % 4 == 3) {
    status = KeyLaunch(identity, nullptr, "app", nullptr, nullptr, nullptr) == PARAM_ERROR ? 0 : -1;
  } else if (variant % 2 == 0) {
    status = KeyLaunch(identity, record, "app", "1.0", "Quorra", "/opt/app");
  } else {
    status = KeyLaunch(identity, record, nullptr, "", nullptr, nullptr);
  }
  return Outputs{{}}.outcome(status);
}

CallOutcome call_quit(uint32_t variant) {
  const uint8_t identity[ORVEX_IDENTITY_SIZE] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  if (variant % 4 == 3) return Outputs{{}}.outcome(KeyQuit(nullptr) == PARAM_ERROR ? 0 : -1);
  return Outputs{{}}.outcome(KeyQuit(identity));
}

// ---- Structured status and control calls ---------------------------------------------------

// A StatusRecord inside guard bytes and the application buffers of its code, each inside guard
// bytes too. Variants walk through codes with out buffers (sessions, messages), in/out and
// counted buffers (audit list) and a plain block.
struct StatusCase {
  GuardedBytes record{ORVEX_STATUS_RECORD_SIZE};
  GuardedBytes a{256}, b{256}, c{256}, d{32};
  GuardedBytes request{8};  // only read

  explicit StatusCase(uint32_t variant) {
    std::memset(record.data(), 0, ORVEX_STATUS_RECORD_SIZE);
    StatusRecord* r = get();
    r->first = 0x01020304;
    r->second = 0x0506;
    // As a caller sends it: an empty answer leaves the request in place, and this is what the
    // call then returns.
    r->status = 0;
    r->third = 0x0708090A;
    switch (variant % 4) {
      case 0:
        r->code = ORVEX_CODE_SESSION;
        r->body.session.user = static_cast<uint8_t*>(d.data());
        r->body.session.host = static_cast<uint8_t*>(a.data());
        r->body.session.zone = static_cast<uint8_t*>(b.data());
        r->body.session.maid = variant % 8 == 4 ? nullptr : static_cast<uint8_t*>(c.data());
        r->body.session.session = session_of(variant);
        break;
      case 1:
        r->code = ORVEX_CODE_GET_MESSAGE;
        r->body.get_message.number = variant / 4;
        r->body.get_message.msgs = static_cast<uint8_t*>(a.data());
        r->body.get_message.msgc = static_cast<uint8_t*>(b.data());
        break;
      case 2: {
        r->code = ORVEX_CODE_AUDIT_LIST;
        r->body.audit_list.what = 7;
        static const uint8_t kKey[] = {3, 'k', 'e', 'y'};
        std::memcpy(a.data(), kKey, sizeof kKey);
        r->body.audit_list.key = static_cast<uint8_t*>(a.data());
        r->body.audit_list.request_size = 8;
        r->body.audit_list.request = static_cast<const uint8_t*>(request.data());
        r->body.audit_list.response_size = variant % 8 == 6 ? 0 : 256;
        r->body.audit_list.response = static_cast<uint8_t*>(b.data());
        break;
      }
      default:
        r->code = ORVEX_CODE_VERSION;
        std::memset(&r->body.plain, 0x11, sizeof r->body.plain);
        break;
    }
  }
  StatusRecord* get() { return static_cast<StatusRecord*>(record.data()); }
  const StatusRecord* get() const { return static_cast<const StatusRecord*>(record.data()); }

  bool guards_intact() const {
    return record.guards_intact() && a.guards_intact() && b.guards_intact() && c.guards_intact() &&
           d.guards_intact() && request.untouched();
  }
  // No answer: the record is rewritten from its own packed copy, so it holds what it held, and the
  // buffers of its in/out fields (the audit list's key) what was sent: the key's text (its 256
  // bytes come back from the zero-filled packed copy). Out buffers receive what the packed copy
  // holds for them (nothing was sent: an empty text, zeros), as documented.
  bool restored(const StatusCase& before) const {
    if (!same(record, before.record)) return false;
    const auto* key = static_cast<const uint8_t*>(before.a.data());
    return get()->code != ORVEX_CODE_AUDIT_LIST || std::memcmp(a.data(), key, key[0] + 1u) == 0;
  }
  static bool same(const GuardedBytes& x, const GuardedBytes& y) {
    return std::memcmp(x.data(), y.data(), x.size()) == 0;
  }

  // An empty answer leaves the record pointing into a buffer the library kept: released here, and
  // after the release no pointer field may point into it any more.
  bool release_retained() {
    StatusRecord* r = get();
    if (r->retained == nullptr) return true;
    const auto base = reinterpret_cast<uintptr_t>(r->retained);
    Orvex_StatusRelease(r);
    if (r->retained != nullptr) return false;
    const uint8_t* pointers[] = {r->body.session.user,     r->body.session.host,
                                 r->body.session.zone,     r->body.session.maid,
                                 r->body.get_message.msgs, r->body.get_message.msgc,
                                 r->body.audit_list.key,   r->body.audit_list.response};
    switch (r->code) {
      case ORVEX_CODE_SESSION:
        for (int i = 0; i < 4; ++i) {
          const auto at = reinterpret_cast<uintptr_t>(pointers[i]);
          if (at >= base && at < base + ORVEX_WIRE_SIZE) return false;
        }
        break;
      case ORVEX_CODE_GET_MESSAGE:
        for (int i = 4; i < 6; ++i) {
          const auto at = reinterpret_cast<uintptr_t>(pointers[i]);
          if (at >= base && at < base + ORVEX_WIRE_SIZE) return false;
        }
        break;
      default:
        break;
    }
    return true;
  }
};

// The only status that certainly means "no answer was unpacked": the transaction scatters nothing
// with -102, so the record is restored from its own packed copy. (-100 and -101 may also be an
// agent's status word that came with an answer.) A record whose status field says -102 itself
// may be an answer.
bool certainly_unanswered(int32_t status, int32_t field) {
  return status == AGENT_NO_REPLY && field != AGENT_NO_REPLY;
}

CallOutcome call_status(uint32_t variant) {
  StatusCase call(variant);
  // The copy's pointer fields still name the original's buffers: byte for byte, what an
  // untouched record holds.
  const StatusCase before = call;
  const int32_t status = Orvex_Status(call.get());
  CallOutcome out;
  out.status = status;
  out.guards_intact = call.guards_intact();
  if (certainly_unanswered(status, call.get()->status) && !call.restored(before)) {
    out.untouched_on_failure = false;
  }
  if (!call.release_retained()) out.guards_intact = false;
  return out;
}

// A flat record of ORVEX_WIRE_SIZE bytes, sent as it stands; the answer is received over it.
CallOutcome call_flat(int32_t (*fn)(void*), uint32_t variant) {
  GuardedBytes flat(ORVEX_WIRE_SIZE);
  std::memset(flat.data(), 0, ORVEX_WIRE_SIZE);
  auto* bytes = static_cast<uint8_t*>(flat.data());
  const uint16_t codes[] = {ORVEX_CODE_VERSION, ORVEX_CODE_SESSION, ORVEX_CODE_TIME_INFO,
                            ORVEX_CODE_AUDIT_CONTROL};
  const uint16_t code = codes[variant % 4];
  std::memcpy(bytes + offsetof(StatusRecord, code), &code, 2);
  const GuardedBytes before = flat;
  const int32_t status = fn(flat.data());
  CallOutcome out;
  out.status = status;
  out.guards_intact = flat.guards_intact();
  int32_t field = 0;
  std::memcpy(&field, bytes + offsetof(StatusRecord, status), 4);
  if (certainly_unanswered(status, field) &&
      std::memcmp(flat.data(), before.data(), ORVEX_WIRE_SIZE) != 0) {
    out.untouched_on_failure = false;
  }
  // Status 0 comes from the record's own status word as answered.
  if (status == 0 && field != 0) out.guards_intact = false;
  return out;
}

CallOutcome call_status_flat(uint32_t variant) {
  return call_flat(Orvex_StatusFlat, variant);
}

CallOutcome call_control_flat(uint32_t variant) {
  return call_flat(Orvex_ControlFlat, variant);
}

// Present but unused: NO_MEMORY whatever it is given, nothing read or written.
CallOutcome call_control(uint32_t variant) {
  GuardedBytes flat(ORVEX_WIRE_SIZE);
  const int32_t status = Orvex_Control(variant % 2 == 0 ? flat.data() : nullptr);
  CallOutcome out;
  out.status = status == NO_MEMORY ? 0 : status;
  out.guards_intact = flat.untouched();
  return out;
}

// ---- Asynchronous calls -----------------------------------------------------------------------

// The completion routines seen, by record address, with the status field as the routine found it.
struct Completions {
  std::mutex mutex;
  std::condition_variable called;
  std::map<const void*, std::pair<int, int32_t>> seen;
};

Completions& completions() {
  static auto* all = new Completions;
  return *all;
}

void count_completion(StatusRecord* record) {
  int32_t field = 0;
  std::memcpy(&field, reinterpret_cast<const uint8_t*>(record) + offsetof(StatusRecord, status), 4);
  Completions& all = completions();
  std::lock_guard<std::mutex> lock(all.mutex);
  auto& entry = all.seen[record];
  ++entry.first;
  entry.second = field;
  all.called.notify_all();
}

// Records whose routine did not come within the bound: a worker of the library may still write
// them, so they are kept (reachable, never reused) until the process ends.
std::vector<std::unique_ptr<StatusCase>>& parked_cases() {
  static auto* parked = new std::vector<std::unique_ptr<StatusCase>>;
  return *parked;
}
std::vector<std::unique_ptr<GuardedBytes>>& parked_flats() {
  static auto* parked = new std::vector<std::unique_ptr<GuardedBytes>>;
  return *parked;
}

// Waits (bounded) for the routine of `record`; the number of calls it saw, and its status field.
std::pair<int, int32_t> await_completion(const void* record, std::chrono::milliseconds bound) {
  // The routine runs before the worker finishes: once it has, the count is final.
  if (g_worker_wait != nullptr) g_worker_wait();
  Completions& all = completions();
  std::unique_lock<std::mutex> lock(all.mutex);
  if (g_worker_wait == nullptr) {
    all.called.wait_for(lock, bound, [&] { return all.seen[record].first > 0; });
  }
  const std::pair<int, int32_t> result = all.seen[record];
  all.seen.erase(record);
  return result;
}

void expect_completion(const void* record) {
  Completions& all = completions();
  std::lock_guard<std::mutex> lock(all.mutex);
  all.seen[record] = {0, 0};
}

// A refused call runs no routine: what it saw at once, without waiting.
int calls_so_far(const void* record) {
  Completions& all = completions();
  std::lock_guard<std::mutex> lock(all.mutex);
  const int calls = all.seen[record].first;
  all.seen.erase(record);
  return calls;
}

// Orvex_StatusAsync: the outcome is the record's status field as the routine found it. The routine
// runs exactly once, except after an empty answer, which clears the completion field: then it
// does not run at all. Unless a worker wait is set, the harness cannot tell when the library's
// worker is done with the record then: the record is parked, and the call counts as status 0.
CallOutcome call_status_async(uint32_t variant) {
  auto call = std::make_unique<StatusCase>(variant);
  call->get()->completion = count_completion;
  expect_completion(call->get());
  const int32_t handed = Orvex_StatusAsync(call->get());
  CallOutcome out;
  if (handed != 0) {
    // Refused: nothing sent, no routine.
    out.status = handed;
    out.completed_once = calls_so_far(call->get()) == 0;
    return out;
  }
  const auto [calls, field] = await_completion(call->get(), g_completion_bound);
  if (calls == 0 && g_worker_wait == nullptr) {
    parked_cases().push_back(std::move(call));
    return out;
  }
  // With no routine (an empty answer) the worker is known to be done: the status field is final.
  out.status = calls == 0 ? call->get()->status : field;
  out.completed_once = calls <= 1;
  out.guards_intact = call->guards_intact() && call->release_retained();
  return out;
}

// The flat asynchronous calls: the routine's address is read from offset 16 at the hand-over and
// runs exactly once, with the outcome in the status field.
CallOutcome call_flat_async(int32_t (*fn)(void*), uint32_t variant) {
  auto flat = std::make_unique<GuardedBytes>(ORVEX_WIRE_SIZE);
  std::memset(flat->data(), 0, ORVEX_WIRE_SIZE);
  auto* bytes = static_cast<uint8_t*>(flat->data());
  const uint16_t codes[] = {ORVEX_CODE_VERSION, ORVEX_CODE_TIME_INFO, ORVEX_CODE_SESSION,
                            ORVEX_CODE_GET_OPTIONS};
  const uint16_t code = codes[variant % 4];
  std::memcpy(bytes + offsetof(StatusRecord, code), &code, 2);
  const StatusCompletion routine = count_completion;
  std::memcpy(bytes + offsetof(StatusRecord, completion), &routine, sizeof routine);
  expect_completion(flat->data());
  const int32_t handed = fn(flat->data());
  CallOutcome out;
  if (handed != 0) {
    out.status = handed;
    out.completed_once = calls_so_far(flat->data()) == 0;
    return out;
  }
  const auto [calls, field] = await_completion(flat->data(), g_completion_bound);
  out.status = field;
  out.completed_once = calls == 1;
  out.completion_missing = calls == 0;
  out.guards_intact = flat->guards_intact();
  if (calls == 0) parked_flats().push_back(std::move(flat));
  return out;
}

CallOutcome call_status_flat_async(uint32_t variant) {
  return call_flat_async(Orvex_StatusFlatAsync, variant);
}

CallOutcome call_control_flat_async(uint32_t variant) {
  return call_flat_async(Orvex_ControlFlatAsync, variant);
}

}  // namespace

// Every export of orvex64.def that reaches the agent, in its order (the formatter, date and Java
// bridge exports have none: see export_calls.h).
const std::vector<ExportCall>& export_calls() {
  static const std::vector<ExportCall> calls = {
      {"Orvex_LibVersion", "gate", 0, call_lib_version},
      {"Orvex_Version", "gate", 0, call_version},
      {"Orvex_Probe", "gate", 0, call_probe},
      {"Orvex_Post", "gate", 0, call_post},
      {"Orvex_Request", "gate", 0, call_request},
      {"key_apic_start/getntld/call/getdata/stop", "request", 0, call_apic},
      {"KeyVersion", "version_options", 0x40FF, call_key_version},
      {"KeyGetTransport", "version_options", 0x410D, call_get_transport},
      {"KeySetTransport", "version_options", 0x410E, call_set_transport},
      {"KeyGetOptions", "version_options", 0x4115, call_get_options},
      {"KeySetOptions", "version_options", 0x4116, call_set_options},
      {"KeyGetMessage", "messages", 0x4112, call_get_message},
      {"KeyGetMessageEx", "messages", 0x4112, call_get_message_ex},
      {"KeyLog", "messages", 0x4102, call_log},
      {"KeyMessage", "messages", 0x4101, call_message},
      {"KeySendRequest", "messages", 0x4100, call_send_request},
      {"KeyGetSession", "sessions", 0x410F, call_get_session},
      {"KeyGetSessionEx", "sessions", 0x410F, call_get_session_ex},
      {"KeyGetSessionStatus", "sessions", 0x410F, call_get_session_status},
      {"KeyGetSessionState", "sessions", 0x410F, call_get_session_state},
      {"KeyGetSessionTrust", "sessions", 0x410F, call_get_session_trust},
      {"KeyGetIndSession", "sessions", 0x4117, call_get_ind_session},
      {"KeyGetIndSessionEx", "sessions", 0x4117, call_get_ind_session_ex},
      {"KeyGetRemoteInfo", "sessions", 0x4100, call_get_remote_info},
      {"KeyGetIndRemoteInfo", "sessions", 0x4117, call_get_ind_remote_info},
      {"KeySupported", "sessions", 0x4100, call_supported},
      {"KeyLogon", "identity", 0x4106, call_logon},
      {"KeyAuthenticate", "identity", 0x4106, call_authenticate},
      {"KeyLockIdent", "identity", 0x4122, call_lock_ident},
      {"KeyPromptIdent", "identity", 0x4123, call_prompt_ident},
      {"KeyTimeInfo", "time", 0x4111, call_time_info},
      {"KeyTimeSync", "time", 0x4107, call_time_sync},
      {"KeyTimeSyncEx", "time", 0x4107, call_time_sync_ex},
      {"KeyPoll", "poll", 0x412C, call_poll},
      {"KeyAuditInfo", "audit", 0x4124, call_audit_info},
      {"KeyAuditControl", "audit", 0x4125, call_audit_control},
      {"KeyAuditList", "audit", 0x4127, call_audit_list},
      {"KeyAuditOffline", "audit", 0x412E, call_audit_offline},
      {"KeyGetPrefData", "prefs_hostinfo", 0x4129, call_get_pref_data},
      {"KeyGetHostInfo", "prefs_hostinfo", 0x4133, call_get_host_info},
      {"KeyDisplayServerPage", "prefs_hostinfo", 0x4134, call_display_server_page},
      {"KeyLaunch", "launch", 0, call_launch},
      {"KeyQuit", "launch", 0, call_quit},
      {"Orvex_Status", "structured", 0, call_status},
      {"Orvex_StatusFlat", "structured", 0, call_status_flat},
      {"Orvex_ControlFlat", "structured", 0, call_control_flat},
      {"Orvex_Control", "structured", 0, call_control},
      {"Orvex_StatusAsync", "async", 0, call_status_async},
      {"Orvex_StatusFlatAsync", "async", 0, call_status_flat_async},
      {"Orvex_ControlFlatAsync", "async", 0, call_control_flat_async},
      // New exports: one row each, here.
  };
  return calls;
}

}  // namespace orvex::test
