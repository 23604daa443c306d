// What the agent API functions share: the calling order of one round trip, the reply they read
// from, the session and status conventions, and the bounded copies into caller buffers.
#pragma once

#include <cstdint>

#include "messages/ntld.h"
#include "orvex/orvex.h"

namespace orvex::api {

// The session argument that means "every session" where a function knows it, and that is sent as
// session 0 everywhere else.
inline constexpr uint32_t kAllSessions = 0xFFFFFFFFu;

// Event codes of the requests sent by these families.
inline constexpr uint32_t kEventSendRequest = 0x4100;
inline constexpr uint32_t kEventMessage = 0x4101;
inline constexpr uint32_t kEventLog = 0x4102;
inline constexpr uint32_t kEventLogon = 0x4106;
inline constexpr uint32_t kEventVersion = 0x40FF;
inline constexpr uint32_t kEventGetTransport = 0x410D;
inline constexpr uint32_t kEventSetTransport = 0x410E;
inline constexpr uint32_t kEventSession = 0x410F;
inline constexpr uint32_t kEventGetMessage = 0x4112;
inline constexpr uint32_t kEventGetOptions = 0x4115;
inline constexpr uint32_t kEventSetOptions = 0x4116;
inline constexpr uint32_t kEventIndexedSession = 0x4117;
inline constexpr uint32_t kEventLockIdent = 0x4122;
inline constexpr uint32_t kEventPromptIdent = 0x4123;

// The session number sent in a request envelope.
constexpr uint32_t envelope_session(uint32_t session) {
  return session == kAllSessions ? 0 : session;
}

// The agent API's status: the low 16 bits of a round trip's status, read as signed.
constexpr int16_t narrow(int32_t status) {
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(status)));
}

// A received reply, freed when it goes out of scope. A round trip whose 32-bit status is not 0 but
// has zero low bits counts as a success with nothing in it: the readers find no parameter in a
// reply that never arrived.
class Reply {
 public:
  Reply() = default;
  ~Reply() { key_apic_stop(raw_); }
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;

  OrvexReply** slot() { return &raw_; }
  const void* handle() const { return raw_; }

 private:
  OrvexReply* raw_ = nullptr;
};

// One round trip: opens the request for `code` and `session` (sent as given), lets `append` write
// the function's parameters through a second reference, and sends it. With `reply`, a successful
// reply is left there. Returns the 16-bit status.
template <class Append>
int16_t round_trip(uint32_t code, uint32_t session, Reply* reply, Append&& append) {
  OrvexNtld* request = key_apic_start(code, session);
  if (OrvexNtld* own = key_apic_getntld(request)) {
    append(own);
    ntld_release(own);
  }
  // A request that could not be opened is null here, and key_apic_call reports it.
  return narrow(key_apic_call(request, reply != nullptr ? reply->slot() : nullptr));
}

inline int16_t round_trip(uint32_t code, uint32_t session, Reply* reply) {
  return round_trip(code, session, reply, [](ntld_list*) {});
}

// Stores the reply's "long" parameter through `out` unless `out` is null.
inline void read_long(const Reply& reply, FourCC keyword, uint32_t* out) {
  if (out != nullptr) *out = ntld_get_long(reply.handle(), keyword);
}

// Copies n = min(data length, cap) bytes of the parameter's data into `buffer` as they are (zero
// bytes included) and a zero at buffer[n]; an absent parameter gives "". `buffer` holds cap + 1
// bytes; a null buffer is skipped. Returns n.
uint32_t copy_text(const Reply& reply, FourCC keyword, char* buffer, uint32_t cap);

// Stores 0 through each non-null output: the outputs a function clears before it sends.
inline void clear(uint32_t* out) {
  if (out != nullptr) *out = 0;
}

// Opens the indexed-session request for `index` (1 and up) and returns the reply's "sess" (0 when
// missing) through `session`. A non-zero status ends every walk over the agent's sessions.
int16_t session_at_index(uint32_t index, uint32_t* session);

}  // namespace orvex::api
