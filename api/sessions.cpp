// Sessions and servers: a session's details by number or by index, and remote information records
// fetched from a session's server through KeySendRequest.
#include <algorithm>
#include <cstring>

#include "api/api.h"

using namespace orvex;
using namespace orvex::api;

namespace {

constexpr uint32_t kUserCap = ORVEX_USER_SIZE - 1;
constexpr uint32_t kHostCap = ORVEX_HOST_SIZE - 1;
constexpr uint32_t kZoneCap = ORVEX_ZONE_SIZE - 1;
// Both forms cut "maid" to 31 bytes; KeyGetSessionEx then expands it within its 64 bytes.
constexpr uint32_t kMaidCap = ORVEX_IND_MAID_SIZE - 1;

// ---- Session details ----

// The texts and numbers a session query may deliver; null members are not written.
struct SessionOutputs {
  uint32_t* session = nullptr;
  char* user = nullptr;
  char* host = nullptr;
  char* zone = nullptr;
  char* maid = nullptr;
  uint32_t* srvr = nullptr;
};

// Rewrites the binary bytes of a "maid" of the form X$<bytes> in place as uppercase hex, from
// maid[1] over the '$'. Runs from the last byte backwards: every byte is read before the digits
// of a later byte can reach it.
void expand_maid(char* maid, uint32_t n) {
  if (n < 3 || maid[1] != '$') return;
  static constexpr char kDigits[] = "0123456789ABCDEF";
  maid[2 * n - 3] = '\0';
  for (uint32_t i = n - 1; i >= 2; --i) {
    const auto byte = static_cast<uint8_t>(maid[i]);
    maid[2 * i - 3] = kDigits[byte >> 4];
    maid[2 * i - 2] = kDigits[byte & 0x0F];
  }
}

void read_session(const Reply& reply, const SessionOutputs& out, bool expand) {
  read_long(reply, fourcc("sess"), out.session);
  read_long(reply, fourcc("srvr"), out.srvr);
  copy_text(reply, fourcc("user"), out.user, kUserCap);
  copy_text(reply, fourcc("host"), out.host, kHostCap);
  copy_text(reply, fourcc("zone"), out.zone, kZoneCap);
  const uint32_t n = copy_text(reply, fourcc("maid"), out.maid, kMaidCap);
  if (expand && out.maid != nullptr) expand_maid(out.maid, n);
}

int16_t query_session(uint32_t session, const SessionOutputs& out, bool expand) {
  Reply reply;
  const int16_t status = round_trip(kEventSession, envelope_session(session), &reply);
  if (status == 0) read_session(reply, out, expand);
  return status;
}

int16_t query_index(uint32_t index, const SessionOutputs& out) {
  Reply reply;
  const int16_t status = round_trip(kEventIndexedSession, 0, &reply, [&](ntld_list* request) {
    ntld_append_long(request, fourcc("indx"), index);
  });
  if (status == 0) read_session(reply, out, false);
  return status;
}

// Reads "long" parameters of a session query into their outputs.
struct LongOutput {
  FourCC keyword;
  uint32_t* out;
};

template <size_t N>
int16_t query_longs(uint32_t session, const LongOutput (&outputs)[N]) {
  Reply reply;
  const int16_t status = round_trip(kEventSession, envelope_session(session), &reply);
  if (status != 0) return status;
  for (const LongOutput& o : outputs) read_long(reply, o.keyword, o.out);
  return 0;
}

// ---- Remote information ----

constexpr size_t kRemoteRequestSize = 22;
constexpr uint8_t kRemoteRequestKind = 18;
constexpr uint8_t kRemoteResponseKind = 15;
constexpr int32_t kRemoteResponseRoom = 600;
constexpr uint32_t kSelectorSupported = 0x10000004;

// Asks a session's server for a remote information record and copies the record into `record`
// (ORVEX_REMOTE_RECORD_SIZE bytes, may be null). `*record_length` receives the number of record
// bytes delivered.
int16_t remote_info_query(uint32_t session, uint32_t id, uint32_t index, uint32_t selector,
                          uint8_t* record, int32_t* record_length) {
  uint8_t request[kRemoteRequestSize] = {kRemoteRequestKind};
  store_be32(request + 8, id);
  request[12] = static_cast<uint8_t>(index >> 8);
  request[13] = static_cast<uint8_t>(index);
  store_be32(request + 18, selector);

  uint8_t response[kRemoteResponseRoom];
  int32_t n = kRemoteResponseRoom;
  const int16_t status = KeySendRequest(session, request, sizeof request, response, &n);
  if (status != 0) return status;
  if (n < 1 || response[0] != kRemoteResponseKind) return BAD_REMOTE_REPLY;
  const int32_t length = std::max(n - 2, 0);
  *record_length = length;
  if (record == nullptr) return 0;
  if (length > 0) std::memcpy(record, response + 2, static_cast<size_t>(length));
  // The leading word reaches the caller in host order; a record too short to hold it is left as
  // received rather than turning bytes the server never sent.
  if (length >= 4) {
    const uint32_t word = load_be32(record);
    std::memcpy(record, &word, sizeof word);
  }
  return 0;
}

// What KeySupported reads from the record of selector 0x10000004: the number at offsets 4 and 5
// and the name at offset 9, whose length byte at offset 8 is believed only as far as the record
// that actually arrived.
void read_supported(const uint8_t* record, int32_t length, char* name, uint32_t* number) {
  if (number != nullptr) *number = record[4] * 256u + record[5];
  if (name == nullptr) return;
  const int32_t present = std::max(length - 9, 0);
  const auto n = static_cast<size_t>(std::min<int32_t>(record[8], present));
  std::memcpy(name, record + 9, n);
  name[n] = '\0';
}

// KeySupported over every session: the first session whose server answers, within the first
// kMaxWalkSessions indexes.
int16_t supported_anywhere(uint32_t id, uint8_t* record, int32_t* length) {
  for (uint32_t index = 1; index <= kMaxWalkSessions; ++index) {
    uint32_t session = 0;
    if (session_at_index(index, &session) != 0) return NO_SERVER_ANSWER;
    if (remote_info_query(session, id, 0, kSelectorSupported, record, length) == 0) return 0;
  }
  return NO_SERVER_ANSWER;
}

}  // namespace

extern "C" {

ORVEX_API int16_t KeyGetSession(uint32_t session, char* user, char* host, uint32_t* srvr) {
  return query_session(session, {.user = user, .host = host, .srvr = srvr}, false);
}

ORVEX_API int16_t KeyGetSessionEx(uint32_t session, char* user, char* host, char* zone, char* maid,
                                  uint32_t* srvr) {
  return query_session(
      session, {.user = user, .host = host, .zone = zone, .maid = maid, .srvr = srvr}, true);
}

ORVEX_API int16_t KeyGetSessionStatus(uint32_t session, uint32_t* flags, uint32_t* addr,
                                      uint32_t* link) {
  return query_longs(session,
                     {{fourcc("flag"), flags}, {fourcc("addr"), addr}, {fourcc("link"), link}});
}

ORVEX_API int16_t KeyGetSessionState(uint32_t session, uint32_t* state) {
  return query_longs(session, {{fourcc("stat"), state}});
}

ORVEX_API int16_t KeyGetSessionTrust(uint32_t session, uint32_t* trust) {
  clear(trust);
  return query_longs(session, {{fourcc("trst"), trust}});
}

ORVEX_API int16_t KeyGetIndSession(uint32_t index, uint32_t* session, char* user, char* host,
                                   uint32_t* srvr) {
  return query_index(index, {.session = session, .user = user, .host = host, .srvr = srvr});
}

ORVEX_API int16_t KeyGetIndSessionEx(uint32_t index, uint32_t* session, char* user, char* host,
                                     char* zone, char* maid, uint32_t* srvr) {
  return query_index(
      index,
      {.session = session, .user = user, .host = host, .zone = zone, .maid = maid, .srvr = srvr});
}

ORVEX_API int16_t KeyGetRemoteInfo(uint32_t session, uint32_t id, uint32_t selector, void* record) {
  int32_t length = 0;
  return remote_info_query(session, id, 0, selector, static_cast<uint8_t*>(record), &length);
}

ORVEX_API int16_t KeyGetIndRemoteInfo(uint32_t session, uint32_t index, uint32_t selector,
                                      void* record) {
  int32_t length = 0;
  return remote_info_query(session, 0, index, selector, static_cast<uint8_t*>(record), &length);
}

ORVEX_API int16_t KeySupported(uint32_t session, uint32_t id, char* name, uint32_t* number) {
  if (name != nullptr) name[0] = '\0';
  clear(number);
  uint8_t record[ORVEX_REMOTE_RECORD_SIZE] = {};
  int32_t length = 0;
  const int16_t status =
      session == kAllSessions
          ? supported_anywhere(id, record, &length)
          : remote_info_query(session, id, 0, kSelectorSupported, record, &length);
  if (status != 0) return status;
  read_supported(record, length, name, number);
  return 0;
}

}  // extern "C"
