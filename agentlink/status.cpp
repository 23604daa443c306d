// Structured status records: the per-code layouts, packing into the wire record, unpacking the
// agent's answer, and the synchronous exports.
//
// Each code that is not plain has one layout row: its scalar fields (record offset, wire offset,
// width, direction) and its pointer fields with their data areas. Packing and unpacking walk the
// same rows, so the two directions cannot disagree about a field.
#include <cstddef>
#include <cstring>

#include "agentlink/agentlink.h"
#include "agentlink/status.h"
#include "orvex/orvex.h"
#include "platform/platform.h"

namespace orvex {
namespace {

// The record layout, checked at compile time on every target.
static_assert(sizeof(void*) == 8, "the record layout is that of a 64-bit process");
static_assert(sizeof(StatusRecord) == ORVEX_STATUS_RECORD_SIZE);
static_assert(offsetof(StatusRecord, retained) == 0);
static_assert(offsetof(StatusRecord, first) == 8);
static_assert(offsetof(StatusRecord, second) == 12);
static_assert(offsetof(StatusRecord, code) == 14);
static_assert(offsetof(StatusRecord, completion) == 16);
static_assert(offsetof(StatusRecord, status) == 24);
static_assert(offsetof(StatusRecord, third) == 28);
static_assert(offsetof(StatusRecord, body) == 32);
#define ORVEX_BODY_AT(member, offset)                                                            \
  static_assert(offsetof(StatusRecord, body) + offsetof(decltype(StatusRecord::body), member) == \
                offset)
#define ORVEX_FIELD_AT(type, member, offset) static_assert(32 + offsetof(type, member) == offset)
ORVEX_BODY_AT(plain, 32);
static_assert(sizeof(StatusPlain) == 60);
ORVEX_FIELD_AT(StatusUserMessage, flags, 32);
ORVEX_FIELD_AT(StatusUserMessage, text, 34);
ORVEX_FIELD_AT(StatusUserMessage, answer, 42);
ORVEX_FIELD_AT(StatusUserMessage, result, 44);
ORVEX_FIELD_AT(StatusLog, text, 32);
ORVEX_FIELD_AT(StatusLogon, name, 32);
ORVEX_FIELD_AT(StatusLogon, password, 40);
ORVEX_FIELD_AT(StatusLogon, session, 48);
ORVEX_FIELD_AT(StatusSetTransport, flags, 32);
ORVEX_FIELD_AT(StatusSetTransport, host, 34);
ORVEX_FIELD_AT(StatusSetTransport, transport, 42);
ORVEX_FIELD_AT(StatusSetTransport, extra, 46);
ORVEX_FIELD_AT(StatusSession, user, 32);
ORVEX_FIELD_AT(StatusSession, server, 40);
ORVEX_FIELD_AT(StatusSession, host, 44);
ORVEX_FIELD_AT(StatusSession, zone, 52);
ORVEX_FIELD_AT(StatusSession, state, 60);
ORVEX_FIELD_AT(StatusSession, trust, 64);
ORVEX_FIELD_AT(StatusSession, session, 68);
ORVEX_FIELD_AT(StatusSession, maid, 72);
ORVEX_FIELD_AT(StatusSession, flags, 80);
ORVEX_FIELD_AT(StatusSession, address, 84);
ORVEX_FIELD_AT(StatusSession, link, 88);
ORVEX_FIELD_AT(StatusGetMessage, number, 32);
ORVEX_FIELD_AT(StatusGetMessage, msgs, 36);
ORVEX_FIELD_AT(StatusGetMessage, msgc, 44);
ORVEX_FIELD_AT(StatusAuditInfo, cookie, 32);
ORVEX_FIELD_AT(StatusAuditInfo, size, 36);
ORVEX_FIELD_AT(StatusAuditInfo, data, 40);
ORVEX_FIELD_AT(StatusAuditList, what, 32);
ORVEX_FIELD_AT(StatusAuditList, key, 36);
ORVEX_FIELD_AT(StatusAuditList, request_size, 44);
ORVEX_FIELD_AT(StatusAuditList, request, 48);
ORVEX_FIELD_AT(StatusAuditList, response_size, 56);
ORVEX_FIELD_AT(StatusAuditList, response, 60);
ORVEX_FIELD_AT(StatusPrefData, what, 32);
ORVEX_FIELD_AT(StatusPrefData, mark, 36);
ORVEX_FIELD_AT(StatusPrefData, size, 40);
ORVEX_FIELD_AT(StatusPrefData, data, 44);
#undef ORVEX_BODY_AT
#undef ORVEX_FIELD_AT

constexpr uint32_t kBodyStart = 32;
constexpr uint32_t kPlainBlock = 60;
constexpr uint32_t kSmallRecord = 64;
constexpr uint32_t kFullRecord = ORVEX_STATUS_RECORD_SIZE;
constexpr uint32_t kNoneSlot = 0xFFFFFFFFu;  // the 0x4106 password block answered as none

// A scalar field: copied to the wire when packing (`send`) and back when unpacking (`back`).
struct Scalar {
  uint8_t record;
  uint8_t wire;
  uint8_t width;  // 2 or 4
  bool send;
  bool back;
};

enum class Send : uint8_t { kNone, kWhole, kString };
enum class Back : uint8_t { kNone, kWhole, kString, kCounted };

// A pointer field and its data area. A fixed area has `size` bytes; a counted one (size 0) has as
// many bytes as the record's u32 at `count_record` (sent) or the wire's u32 at `count_wire`
// (returned).
struct Area {
  uint8_t record;
  uint8_t slot;
  uint16_t size;
  uint8_t count_record;
  uint8_t count_wire;
  Send send;
  Back back;
  bool all_ones_is_none;
};

struct Layout {
  int16_t code;
  const Scalar* scalars;
  size_t scalar_count;
  const Area* areas;
  size_t area_count;
};

constexpr Scalar kUserMessageScalars[] = {{32, 24, 2, true, true}, {42, 30, 2, false, true}};
constexpr Area kUserMessageAreas[] = {{34, 26, 256, 0, 0, Send::kWhole, Back::kNone, false}};
constexpr Area kLogAreas[] = {{32, 24, 256, 0, 0, Send::kWhole, Back::kNone, false}};
constexpr Scalar kLogonScalars[] = {{48, 32, 4, true, true}};
constexpr Area kLogonAreas[] = {{32, 24, 32, 0, 0, Send::kWhole, Back::kWhole, false},
                                {40, 28, 256, 0, 0, Send::kWhole, Back::kWhole, true}};
constexpr Scalar kSetTransportScalars[] = {{32, 24, 2, true, true},
                                           {42, 30, 4, true, true},
                                           {46, 34, 4, true, true},
                                           {50, 38, 4, true, true}};
constexpr Area kSetTransportAreas[] = {{34, 26, 256, 0, 0, Send::kWhole, Back::kWhole, false}};
constexpr Scalar kSessionScalars[] = {{68, 48, 4, true, true},  {80, 56, 4, true, true},
                                      {84, 60, 4, true, true},  {88, 64, 4, true, true},
                                      {40, 28, 4, false, true}, {60, 40, 4, false, true},
                                      {64, 44, 4, false, true}};
constexpr Area kSessionAreas[] = {{32, 24, 32, 0, 0, Send::kNone, Back::kString, false},
                                  {44, 32, 256, 0, 0, Send::kNone, Back::kString, false},
                                  {52, 36, 256, 0, 0, Send::kNone, Back::kString, false},
                                  {72, 52, 32, 0, 0, Send::kNone, Back::kString, false}};
constexpr Scalar kGetMessageScalars[] = {{32, 24, 4, true, true}};
constexpr Area kGetMessageAreas[] = {{36, 28, 256, 0, 0, Send::kNone, Back::kWhole, false},
                                     {44, 32, 256, 0, 0, Send::kNone, Back::kWhole, false}};
constexpr Scalar kAuditInfoScalars[] = {{32, 24, 4, true, true}, {36, 28, 4, true, true}};
constexpr Area kAuditInfoAreas[] = {{40, 32, 0, 36, 28, Send::kNone, Back::kCounted, false}};
constexpr Scalar kAuditListScalars[] = {
    {32, 24, 4, true, true}, {44, 32, 4, true, true}, {56, 40, 4, true, true}};
constexpr Area kAuditListAreas[] = {{36, 28, 256, 0, 0, Send::kString, Back::kWhole, false},
                                    {48, 36, 0, 44, 32, Send::kWhole, Back::kNone, false},
                                    {60, 44, 0, 56, 40, Send::kNone, Back::kCounted, false}};
constexpr Scalar kPrefDataScalars[] = {
    {32, 24, 4, true, true}, {36, 28, 4, true, true}, {40, 32, 4, true, true}};
constexpr Area kPrefDataAreas[] = {{44, 36, 0, 40, 32, Send::kNone, Back::kCounted, false}};

template <size_t S, size_t A>
constexpr Layout layout(int16_t code, const Scalar (&scalars)[S], const Area (&areas)[A]) {
  return {code, scalars, S, areas, A};
}
template <size_t A>
constexpr Layout layout(int16_t code, const Area (&areas)[A]) {
  return {code, nullptr, 0, areas, A};
}

constexpr Layout kLayouts[] = {
    layout(ORVEX_CODE_USER_MESSAGE, kUserMessageScalars, kUserMessageAreas),
    layout(ORVEX_CODE_LOG, kLogAreas),
    layout(ORVEX_CODE_LOGON, kLogonScalars, kLogonAreas),
    layout(ORVEX_CODE_SET_TRANSPORT, kSetTransportScalars, kSetTransportAreas),
    layout(ORVEX_CODE_SESSION, kSessionScalars, kSessionAreas),
    layout(ORVEX_CODE_IND_SESSION, kSessionScalars, kSessionAreas),
    layout(ORVEX_CODE_GET_MESSAGE, kGetMessageScalars, kGetMessageAreas),
    layout(ORVEX_CODE_AUDIT_INFO, kAuditInfoScalars, kAuditInfoAreas),
    layout(ORVEX_CODE_AUDIT_LIST, kAuditListScalars, kAuditListAreas),
    layout(ORVEX_CODE_PREF_DATA, kPrefDataScalars, kPrefDataAreas),
};

bool is_plain(int16_t code) {
  switch (code) {
    case ORVEX_CODE_VERSION:
    case ORVEX_CODE_TIME_SYNC:
    case ORVEX_CODE_GET_TRANSPORT:
    case ORVEX_CODE_TIME_INFO:
    case ORVEX_CODE_GET_OPTIONS:
    case ORVEX_CODE_SET_OPTIONS:
    case ORVEX_CODE_AUDIT_CONTROL:
      return true;
    default:
      return false;
  }
}

const Layout* find_layout(int16_t code) {
  for (const Layout& l : kLayouts) {
    if (l.code == code) return &l;
  }
  return nullptr;
}

// ---- Byte access: the record in host order (it may be unaligned), the wire little-endian ----

uint32_t record_u32(const uint8_t* record, uint32_t at) {
  uint32_t value;
  std::memcpy(&value, record + at, 4);
  return value;
}

void set_record_u32(uint8_t* record, uint32_t at, uint32_t value) {
  std::memcpy(record + at, &value, 4);
}

uint8_t* record_pointer(const uint8_t* record, uint32_t at) {
  uint8_t* value;
  std::memcpy(&value, record + at, sizeof value);
  return value;
}

void set_record_pointer(uint8_t* record, uint32_t at, const void* value) {
  std::memcpy(record + at, &value, sizeof value);
}

uint32_t wire_u32(const uint8_t* wire, uint32_t at) {
  return uint32_t{wire[at]} | (uint32_t{wire[at + 1]} << 8) | (uint32_t{wire[at + 2]} << 16) |
         (uint32_t{wire[at + 3]} << 24);
}

uint16_t wire_u16(const uint8_t* wire, uint32_t at) {
  return static_cast<uint16_t>(wire[at] | (wire[at + 1] << 8));
}

void set_wire_u32(uint8_t* wire, uint32_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) wire[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

void set_wire_u16(uint8_t* wire, uint32_t at, uint16_t value) {
  wire[at] = static_cast<uint8_t>(value);
  wire[at + 1] = static_cast<uint8_t>(value >> 8);
}

uint32_t load_scalar(const uint8_t* record, const Scalar& s) {
  if (s.width == 2) {
    uint16_t value;
    std::memcpy(&value, record + s.record, 2);
    return value;
  }
  return record_u32(record, s.record);
}

void store_scalar(uint8_t* record, const Scalar& s, uint32_t value) {
  if (s.width == 2) {
    const auto narrow = static_cast<uint16_t>(value);
    std::memcpy(record + s.record, &narrow, 2);
  } else {
    set_record_u32(record, s.record, value);
  }
}

bool is_none(const Area& area, const uint8_t* pointer) {
  return pointer == nullptr ||
         (area.all_ones_is_none && reinterpret_cast<uintptr_t>(pointer) == ~uintptr_t{0});
}

// The bytes an area takes on the wire when packing, with the area starting at `at`. An
// output-only counted area is never sent: it reserves what the caller can take, cut to the room
// left in the wire record, and the returned count is checked against both when unpacking.
uint32_t packed_area_size(const uint8_t* record, const Area& area, uint64_t at) {
  if (area.size != 0) return area.size;
  const uint32_t count = record_u32(record, area.count_record);
  if (area.send != Send::kNone) return count;
  const uint64_t room = at < kWireSize ? kWireSize - at : 0;
  return count < room ? count : static_cast<uint32_t>(room);
}

void write_header(const uint8_t* record, uint8_t* wire) {
  set_wire_u32(wire, kWireFirst, record_u32(record, offsetof(StatusRecord, first)));
  uint16_t second;
  int16_t code;
  std::memcpy(&second, record + offsetof(StatusRecord, second), 2);
  std::memcpy(&code, record + offsetof(StatusRecord, code), 2);
  set_wire_u16(wire, kWireSecond, second);
  set_wire_u16(wire, kWireCode, static_cast<uint16_t>(code));
  set_wire_u32(wire, kWireStatus, record_u32(record, offsetof(StatusRecord, status)));
  set_wire_u32(wire, kWireThird, record_u32(record, offsetof(StatusRecord, third)));
}

// ---- Checking an answer before anything of it is unpacked ----
//
// An answer of n bytes overwrites the start of the packed request; what lies beyond n is the
// request's own. Only bytes that arrived are unpacked as the answer: a field or area whose bytes
// did not all arrive is not delivered, and the caller's field or buffer keeps what it held.
// (After an empty answer, n = 0, the whole packed copy stands for the answer.)

bool arrived(uint32_t n, uint32_t at, uint32_t width) {
  return n == 0 || uint64_t{at} + width <= n;
}

// Whether the area a slot names lies within the wire record, and what it holds fits both its area
// and the caller's buffer.
bool area_answer_ok(const uint8_t* record, const uint8_t* wire, const Area& area, uint32_t offset) {
  if (offset < kWireAreaStart || offset >= kWireSize) return false;
  const uint32_t room = kWireSize - offset;
  switch (area.back) {
    case Back::kNone:
    case Back::kWhole:
      return area.size == 0 ? true : area.size <= room;
    case Back::kString:
      return uint32_t{wire[offset]} + 1 <= area.size && uint32_t{wire[offset]} + 1 <= room;
    case Back::kCounted: {
      const uint32_t returned = wire_u32(wire, area.count_wire);
      return returned <= record_u32(record, area.count_record) && returned <= room;
    }
  }
  return false;
}

// Whether an area's answer arrived whole within the first n bytes (n != 0): its slot, and every
// byte it hands back (a counted area's count as well).
bool area_arrived(const uint8_t* wire, uint32_t n, const Area& area, uint32_t offset) {
  switch (area.back) {
    case Back::kNone:
      return false;
    case Back::kWhole:
      return arrived(n, offset, area.size);
    case Back::kString:
      return arrived(n, offset, 1) && arrived(n, offset, uint32_t{wire[offset]} + 1);
    case Back::kCounted:
      return arrived(n, area.count_wire, 4) && arrived(n, offset, wire_u32(wire, area.count_wire));
  }
  return false;
}

bool answer_ok(const uint8_t* record, const uint8_t* wire, uint32_t n, const Layout* layout,
               int16_t code) {
  if (n > kWireSize) return false;
  // An answer too short to carry its own status hands over nothing.
  if (n != 0 && !arrived(n, kWireStatus, 4)) return false;
  if (static_cast<int16_t>(wire_u16(wire, kWireCode)) != code) return false;
  if (layout == nullptr) return true;
  for (size_t i = 0; i < layout->area_count; ++i) {
    const Area& area = layout->areas[i];
    // A slot that did not arrive still holds the request's own offset: nothing to check.
    if (!arrived(n, area.slot, 4)) continue;
    const uint32_t offset = wire_u32(wire, area.slot);
    if (offset == 0 || (area.all_ones_is_none && offset == kNoneSlot)) continue;
    // After a real answer only the areas copied into a caller's buffer matter. An empty answer
    // leaves the wire buffer as packed; its slots still get checked, since the record will point
    // into the buffer through them.
    if (n != 0 && (area.back == Back::kNone || record_pointer(record, area.record) == nullptr)) {
      continue;
    }
    if (!area_answer_ok(record, wire, area, offset)) return false;
  }
  return true;
}

}  // namespace

uint32_t status_record_size(int16_t code) {
  switch (code) {
    case ORVEX_CODE_VERSION:
    case ORVEX_CODE_TIME_SYNC:
    case ORVEX_CODE_GET_TRANSPORT:
    case ORVEX_CODE_TIME_INFO:
    case ORVEX_CODE_GET_OPTIONS:
    case ORVEX_CODE_SET_OPTIONS:
      return kSmallRecord;
    default:
      return is_plain(code) || find_layout(code) != nullptr ? kFullRecord : 0;
  }
}

bool status_pack(const StatusRecord* record_in, uint8_t** wire_out, uint32_t* length) {
  const auto* record = reinterpret_cast<const uint8_t*>(record_in);
  const int16_t code = record_in->code;
  const Layout* layout = find_layout(code);
  const bool plain = is_plain(code);
  if (!plain && layout == nullptr) return false;

  // Every area must fit before anything is allocated: counted areas come from the caller.
  if (layout != nullptr) {
    uint64_t used = kWireAreaStart;
    for (size_t i = 0; i < layout->area_count; ++i) {
      const Area& area = layout->areas[i];
      if (is_none(area, record_pointer(record, area.record))) continue;
      used += packed_area_size(record, area, used);
    }
    if (used > kWireSize) return false;
  }

  auto* wire = static_cast<uint8_t*>(platform::heap_alloc(kWireSize));
  if (wire == nullptr) return false;
  write_header(record, wire);
  if (plain) {
    std::memcpy(wire + kWireHeaderSize, record + kBodyStart, kPlainBlock);
    *wire_out = wire;
    *length = kPlainPackedSize;
    return true;
  }

  for (size_t i = 0; i < layout->scalar_count; ++i) {
    const Scalar& s = layout->scalars[i];
    if (!s.send) continue;
    if (s.width == 2) {
      set_wire_u16(wire, s.wire, static_cast<uint16_t>(load_scalar(record, s)));
    } else {
      set_wire_u32(wire, s.wire, load_scalar(record, s));
    }
  }
  uint32_t next = kWireAreaStart;
  for (size_t i = 0; i < layout->area_count; ++i) {
    const Area& area = layout->areas[i];
    const uint8_t* source = record_pointer(record, area.record);
    if (is_none(area, source)) continue;
    const uint32_t size = packed_area_size(record, area, next);
    set_wire_u32(wire, area.slot, next);
    switch (area.send) {
      case Send::kNone:
        // An area larger than the room left goes out as that room: the agent is told what fits,
        // and the record stays one that unpacks (as its own copy, after a transport failure).
        if (area.size == 0) set_wire_u32(wire, area.count_wire, size);
        break;
      case Send::kWhole:
        if (size != 0) std::memcpy(wire + next, source, size);
        break;
      case Send::kString:
        std::memcpy(wire + next, source, uint32_t{source[0]} + 1);
        break;
    }
    next += size;
  }
  *wire_out = wire;
  *length = kWireSize;
  return true;
}

int32_t status_unpack(StatusRecord* record_in, uint8_t* wire, uint32_t n) {
  auto* record = reinterpret_cast<uint8_t*>(record_in);
  if (wire == record) return 0;
  const int16_t code = record_in->code;
  const Layout* layout = find_layout(code);
  const uint32_t size = status_record_size(code);

  if (size == 0 || !answer_ok(record, wire, n, layout, code)) {
    record_in->status = PARAM_ERROR;
    platform::heap_free(wire);
    return PARAM_ERROR;
  }

  // The caller's buffers, before the body is cleared.
  uint8_t* buffers[8] = {};
  const size_t area_count = layout != nullptr ? layout->area_count : 0;
  for (size_t i = 0; i < area_count; ++i) {
    buffers[i] = record_pointer(record, layout->areas[i].record);
  }
  const StatusCompletion completion = record_in->completion;
  // The fields as they were: those whose answer did not arrive keep their values.
  uint8_t before[kFullRecord];
  std::memcpy(before, record, size);

  std::memset(record, 0, 8);
  record_in->completion = nullptr;
  if (arrived(n, kWireFirst, 4)) record_in->first = wire_u32(wire, kWireFirst);
  if (arrived(n, kWireSecond, 2)) record_in->second = wire_u16(wire, kWireSecond);
  if (arrived(n, kWireCode, 2)) record_in->code = static_cast<int16_t>(wire_u16(wire, kWireCode));
  if (arrived(n, kWireStatus, 4)) {
    record_in->status = static_cast<int32_t>(wire_u32(wire, kWireStatus));
  }
  if (arrived(n, kWireThird, 4)) record_in->third = wire_u32(wire, kWireThird);
  std::memset(record + kBodyStart, 0, size - kBodyStart);
  if (n != 0) record_in->completion = completion;

  if (layout == nullptr) {
    const uint32_t body = size - kBodyStart;
    uint32_t have = body;
    if (n != 0) have = n > kWireHeaderSize ? n - kWireHeaderSize : 0;
    if (have > body) have = body;
    std::memcpy(record + kBodyStart, wire + kWireHeaderSize, have);
    std::memcpy(record + kBodyStart + have, before + kBodyStart + have, body - have);
    platform::heap_free(wire);
    return 0;
  }

  for (size_t i = 0; i < layout->scalar_count; ++i) {
    const Scalar& s = layout->scalars[i];
    if (!s.back) continue;
    if (!arrived(n, s.wire, s.width)) {
      store_scalar(record, s, load_scalar(before, s));
    } else {
      store_scalar(record, s, s.width == 2 ? wire_u16(wire, s.wire) : wire_u32(wire, s.wire));
    }
  }

  if (n == 0) {
    bool refers = false;
    for (size_t i = 0; i < area_count; ++i) {
      const Area& area = layout->areas[i];
      const uint32_t offset = wire_u32(wire, area.slot);
      if (area.all_ones_is_none && offset == kNoneSlot) {
        set_record_pointer(record, area.record, ORVEX_NO_BLOCK);
      } else if (offset != 0) {
        set_record_pointer(record, area.record, wire + offset);
        refers = true;
      }
    }
    if (refers) {
      record_in->retained = wire;
    } else {
      platform::heap_free(wire);
    }
    return 0;
  }

  for (size_t i = 0; i < area_count; ++i) {
    const Area& area = layout->areas[i];
    const bool slot_arrived = arrived(n, area.slot, 4);
    const uint32_t offset = slot_arrived ? wire_u32(wire, area.slot) : 0;
    uint8_t* target = buffers[i];
    if (area.all_ones_is_none && offset == kNoneSlot) {
      set_record_pointer(record, area.record, ORVEX_NO_BLOCK);
      continue;
    }
    set_record_pointer(record, area.record, target);
    if (is_none(area, target) || (slot_arrived && offset == 0)) continue;
    if (!slot_arrived || !area_arrived(wire, n, area, offset)) {
      // A count without its bytes would describe a buffer that was never written.
      if (area.back == Back::kCounted) {
        std::memcpy(record + area.count_record, before + area.count_record, 4);
      }
      continue;
    }
    switch (area.back) {
      case Back::kNone:
        break;
      case Back::kWhole:
        std::memcpy(target, wire + offset, area.size);
        break;
      case Back::kString:
        std::memcpy(target, wire + offset, uint32_t{wire[offset]} + 1);
        break;
      case Back::kCounted: {
        const uint32_t returned = wire_u32(wire, area.count_wire);
        if (returned != 0) std::memcpy(target, wire + offset, returned);
        break;
      }
    }
  }
  platform::heap_free(wire);
  return 0;
}

void status_release(StatusRecord* record_in) {
  auto* retained = static_cast<uint8_t*>(record_in->retained);
  if (retained == nullptr) return;
  // Pointer fields into the buffer would dangle once it is freed.
  auto* record = reinterpret_cast<uint8_t*>(record_in);
  if (const Layout* layout = find_layout(record_in->code); layout != nullptr) {
    for (size_t i = 0; i < layout->area_count; ++i) {
      const uint8_t* pointer = record_pointer(record, layout->areas[i].record);
      const auto at = reinterpret_cast<uintptr_t>(pointer);
      const auto base = reinterpret_cast<uintptr_t>(retained);
      if (at >= base && at < base + kWireSize) {
        set_record_pointer(record, layout->areas[i].record, nullptr);
      }
    }
  }
  record_in->retained = nullptr;
  platform::heap_free(retained);
}

int32_t status_flat(uint32_t op, void* record) {
  if (record == nullptr) return PARAM_ERROR;
  const DataSegment request[] = {{kWireSize, record}, {0, nullptr}};
  DataSegment reply[] = {{kWireSize, record}, {0, nullptr}};
  const int32_t status = agent_transact(kModeWaitForAgent, op, reply, request);
  if (status != 0) return status;
  int32_t field;
  std::memcpy(&field, static_cast<const uint8_t*>(record) + offsetof(StatusRecord, status), 4);
  return field;
}

}  // namespace orvex

using orvex::DataSegment;

extern "C" {

ORVEX_API int32_t Orvex_Status(StatusRecord* record) {
  if (record == nullptr) return PARAM_ERROR;
  uint8_t* wire = nullptr;
  uint32_t length = 0;
  if (!orvex::status_pack(record, &wire, &length)) return NO_MEMORY;
  const DataSegment request[] = {{length, wire}, {0, nullptr}};
  DataSegment reply[] = {{length, wire}, {0, nullptr}};
  const int32_t status =
      orvex::agent_transact(orvex::kModeWaitForAgent, orvex::kOpStatus, reply, request);
  if (status != 0) {
    // No answer leaves the request in the buffer: the record is restored from its own copy. An
    // answer that came with the agent's status is unpacked as far as it arrived.
    orvex::status_unpack(record, wire, reply[0].length != 0 ? reply[0].length : length);
    return status;
  }
  const int32_t unpacked = orvex::status_unpack(record, wire, reply[0].length);
  return unpacked != 0 ? unpacked : record->status;
}

ORVEX_API void Orvex_StatusRelease(StatusRecord* record) {
  if (record != nullptr) orvex::status_release(record);
}

ORVEX_API int32_t Orvex_StatusFlat(void* record) {
  return orvex::status_flat(orvex::kOpStatus, record);
}

ORVEX_API int32_t Orvex_ControlFlat(void* record) {
  return orvex::status_flat(orvex::kOpControlFlat, record);
}

ORVEX_API int32_t Orvex_Control(void*) {
  return NO_MEMORY;
}

}  // extern "C"
