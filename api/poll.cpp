// Server poll: a summary of the agent's server state into the caller's poll record, with a change
// flag for the "FULL" value.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "api/api.h"

using namespace orvex;
using namespace orvex::api;

// The record is shared with code built apart from the library: its layout is fixed.
static_assert(sizeof(OrvexPollRecord) == ORVEX_POLL_RECORD_SIZE);
static_assert(offsetof(OrvexPollRecord, size) == 0);
static_assert(offsetof(OrvexPollRecord, state) == 4);
static_assert(offsetof(OrvexPollRecord, status) == 8);
static_assert(offsetof(OrvexPollRecord, derr) == 10);
static_assert(offsetof(OrvexPollRecord, time) == 12);
static_assert(offsetof(OrvexPollRecord, gmto) == 16);
static_assert(offsetof(OrvexPollRecord, free) == 20);
static_assert(offsetof(OrvexPollRecord, vers) == 24);
static_assert(offsetof(OrvexPollRecord, name_length) == 28);
static_assert(offsetof(OrvexPollRecord, name) == 29);
static_assert(sizeof(OrvexPollRecord::name) == 31);
static_assert(offsetof(OrvexPollRecord, keys) == 60);
static_assert(offsetof(OrvexPollRecord, spare) == 62);
static_assert(offsetof(OrvexPollRecord, maxu) == 64);
static_assert(offsetof(OrvexPollRecord, curu) == 66);
static_assert(offsetof(OrvexPollRecord, full) == 68);

namespace {

constexpr uint32_t kStateServerUp = 1;
constexpr uint32_t kStateServerDown = 2;
constexpr uint32_t kStateFullChanged = 4;

uint16_t low_word(const Reply& reply, FourCC keyword) {
  return static_cast<uint16_t>(get_long(reply, keyword));
}

}  // namespace

extern "C" {

ORVEX_API int16_t KeyPoll(OrvexPollRecord* record) {
  if (record == nullptr) return PARAM_ERROR;
  Reply reply;
  const int16_t status = round_trip(kEventPoll, 0, &reply);
  record->size = ORVEX_POLL_RECORD_SIZE;
  record->state = 0;
  record->derr = 0;
  record->status = status;
  // A failed poll stands in the record; the values from `time` on keep what they held.
  if (status != 0) return 0;

  record->state = get_long(reply, fourcc("ISRV")) != 0 ? kStateServerUp : kStateServerDown;
  record->derr = low_word(reply, fourcc("DERR"));
  record->time = get_long(reply, fourcc("TIME"));
  record->gmto = get_long(reply, fourcc("GMTO"));
  record->free = get_long(reply, fourcc("FREE"));
  record->vers = get_long(reply, fourcc("VERS"));
  // The name is cut to its 31 bytes; the bytes after a shorter name stay as they were.
  const uint8_t* name = find(reply, fourcc("NAME"));
  const int32_t n = name != nullptr ? std::min(entry_length(name), int32_t{31}) : 0;
  if (n > 0) std::memcpy(record->name, entry_data(name), static_cast<size_t>(n));
  record->name_length = static_cast<uint8_t>(n);
  record->keys = low_word(reply, fourcc("KEYS"));
  record->curu = low_word(reply, fourcc("CURU"));
  record->maxu = low_word(reply, fourcc("MAXU"));
  const uint32_t full = get_long(reply, fourcc("FULL"));
  if (full != record->full) {
    record->state |= kStateFullChanged;
    record->full = full;
  }
  return 0;
}

}  // extern "C"
