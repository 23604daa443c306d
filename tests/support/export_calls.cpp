#include "tests/support/export_calls.h"

#include <cstring>
#include <initializer_list>

#include "orvex/keyapi.h"
#include "orvex/orvex.h"

namespace orvex::test {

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

}  // namespace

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
      // New exports: one row each, here.
  };
  return calls;
}

}  // namespace orvex::test
