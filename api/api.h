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
inline constexpr uint32_t kEventTimeSync = 0x4107;
inline constexpr uint32_t kEventTimeInfo = 0x4111;
inline constexpr uint32_t kEventAuditInfo = 0x4124;
inline constexpr uint32_t kEventAuditControl = 0x4125;
inline constexpr uint32_t kEventAuditList = 0x4127;
inline constexpr uint32_t kEventPrefData = 0x4129;
inline constexpr uint32_t kEventPoll = 0x412C;
inline constexpr uint32_t kEventAuditJob = 0x412E;
inline constexpr uint32_t kEventHostInfo = 0x4133;
inline constexpr uint32_t kEventServerPage = 0x4134;

// The session number sent in a request envelope.
constexpr uint32_t envelope_session(uint32_t session) {
  return session == kAllSessions ? 0 : session;
}

// The agent API's status for a round trip's 32-bit status: its low 16 bits, read as signed. A
// non-zero status whose low 16 bits are 0 (0x00010000, say) would read as success; it is reported
// as PARAM_ERROR, a reply the 16-bit status cannot carry, so every function treats it as the
// failure it is: outputs untouched, walks ended.
constexpr int16_t api_status(int32_t status) {
  const auto low = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(status)));
  return status != 0 && low == 0 ? static_cast<int16_t>(PARAM_ERROR) : low;
}

// A received reply, freed when it goes out of scope. Empty (null) until a round trip succeeds.
class Reply {
 public:
  Reply() = default;
  ~Reply() { key_apic_stop(raw_); }
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;

  OrvexReply** slot() { return &raw_; }
  // The reply as the bytes it is: readers never take it for a live list.
  const uint8_t* bytes() const { return reinterpret_cast<const uint8_t*>(raw_); }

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
  return api_status(key_apic_call(request, reply != nullptr ? reply->slot() : nullptr));
}

inline int16_t round_trip(uint32_t code, uint32_t session, Reply* reply) {
  return round_trip(code, session, reply, [](ntld_list*) {});
}

// The reply's readers, on its raw bytes: the first direct child with the keyword, or null; and
// the value of a "long" of 4 bytes, 0 when missing or of another type or length.
inline const uint8_t* find(const Reply& reply, FourCC keyword) {
  return ntld_find_bytes(reply.bytes(), keyword);
}
inline uint32_t get_long(const Reply& reply, FourCC keyword) {
  return ntld_get_long_bytes(reply.bytes(), keyword);
}
// The data length of an entry that find() returned. The reply passed ntld_check, so the data lies
// inside the bytes received and the length fits a signed 32-bit count.
inline int32_t entry_length(const uint8_t* entry) {
  return static_cast<int32_t>(load_be32(entry + 8));
}
inline const uint8_t* entry_data(const uint8_t* entry) {
  return entry + kEntryHeaderSize;
}

// Stores the reply's "long" parameter through `out` unless `out` is null.
template <class Int>
void read_long(const Reply& reply, FourCC keyword, Int* out) {
  static_assert(sizeof(Int) == 4);
  if (out != nullptr) *out = static_cast<Int>(get_long(reply, keyword));
}

// Copies n = min(data length, cap) bytes of the parameter's data into `buffer` as they are (zero
// bytes included) and a zero at buffer[n]; an absent parameter gives "". `buffer` holds cap + 1
// bytes; a null buffer is skipped. Returns n.
uint32_t copy_text(const Reply& reply, FourCC keyword, char* buffer, uint32_t cap);

// Copies the data of an entry (null: none) into a block of `capacity` bytes, cut to it, without
// a terminator, and returns the count for the caller's length output. With a null `block` nothing
// is copied and the count is the full length (how a caller learns the size). A capacity below 1
// copies nothing and counts 0.
int32_t copy_block(const uint8_t* entry, void* block, int32_t capacity);

// Stores 0 through each non-null output: the outputs a function clears before it sends.
template <class Int>
void clear(Int* out) {
  if (out != nullptr) *out = 0;
}

// The walks over every session (KeyLogon, KeyAuthenticate, KeySupported) end after this many
// indexes even if the agent answers every one: far more sessions than any agent keeps.
inline constexpr uint32_t kMaxWalkSessions = ORVEX_MAX_SESSIONS;

// Opens the indexed-session request for `index` (1 and up) and returns the reply's "sess" (0 when
// missing) through `session`. A non-zero status ends every walk over the agent's sessions.
int16_t session_at_index(uint32_t index, uint32_t* session);

}  // namespace orvex::api
