// Fuzz target: the agent's answer to a structured record. A record of any code, with any of its
// buffers given, is packed; arbitrary answer bytes replace the wire record and are unpacked. No
// caller buffer may be written past its end and nothing outside the wire record read.
//
// Input: byte 0 picks the call code, byte 1 which pointer fields are given (bit 7: the logon
// password as "none"), byte 2 the capacity of counted buffers, byte 3 flags (bit 0: the answer
// keeps the record's call code; bit 1: the answer is empty), then the answer's bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "agentlink/status.h"
#include "orvex/status.h"

using namespace orvex;

namespace {

constexpr int16_t kCodes[] = {
    ORVEX_CODE_VERSION,       ORVEX_CODE_USER_MESSAGE, ORVEX_CODE_LOG,
    ORVEX_CODE_LOGON,         ORVEX_CODE_TIME_SYNC,    ORVEX_CODE_GET_TRANSPORT,
    ORVEX_CODE_SET_TRANSPORT, ORVEX_CODE_SESSION,      ORVEX_CODE_TIME_INFO,
    ORVEX_CODE_GET_MESSAGE,   ORVEX_CODE_GET_OPTIONS,  ORVEX_CODE_SET_OPTIONS,
    ORVEX_CODE_IND_SESSION,   ORVEX_CODE_AUDIT_INFO,   ORVEX_CODE_AUDIT_CONTROL,
    ORVEX_CODE_AUDIT_LIST,    ORVEX_CODE_PREF_DATA,
};

// Caller buffers of exactly their size, each its own allocation.
struct Buffers {
  std::vector<std::unique_ptr<uint8_t[]>> held;
  uint8_t* make(size_t size, bool given) {
    if (!given) return nullptr;
    held.emplace_back(new uint8_t[size == 0 ? 1 : size]);
    std::memset(held.back().get(), 0x5A, size == 0 ? 1 : size);
    held.back()[0] = static_cast<uint8_t>(size > 0 ? (size - 1 < 16 ? size - 1 : 16) : 0);
    return held.back().get();
  }
};

void fill(StatusRecord& r, uint8_t mask, uint32_t count, Buffers& b) {
  auto given = [mask](int bit) { return (mask & (1u << bit)) != 0; };
  switch (r.code) {
    case ORVEX_CODE_USER_MESSAGE:
      r.body.user_message.text = b.make(256, given(0));
      break;
    case ORVEX_CODE_LOG:
      r.body.log.text = b.make(256, given(0));
      break;
    case ORVEX_CODE_LOGON:
      r.body.logon.name = b.make(32, given(0));
      r.body.logon.password = (mask & 0x80) != 0 ? ORVEX_NO_BLOCK : b.make(256, given(1));
      break;
    case ORVEX_CODE_SET_TRANSPORT:
      r.body.set_transport.host = b.make(256, given(0));
      break;
    case ORVEX_CODE_SESSION:
    case ORVEX_CODE_IND_SESSION:
      r.body.session.user = b.make(32, given(0));
      r.body.session.host = b.make(256, given(1));
      r.body.session.zone = b.make(256, given(2));
      r.body.session.maid = b.make(32, given(3));
      break;
    case ORVEX_CODE_GET_MESSAGE:
      r.body.get_message.msgs = b.make(256, given(0));
      r.body.get_message.msgc = b.make(256, given(1));
      break;
    case ORVEX_CODE_AUDIT_INFO:
      r.body.audit_info.size = count;
      r.body.audit_info.data = b.make(count, given(0));
      break;
    case ORVEX_CODE_AUDIT_LIST:
      r.body.audit_list.key = b.make(256, given(0));
      r.body.audit_list.request_size = count / 2;
      r.body.audit_list.request = b.make(count / 2, given(1));
      r.body.audit_list.response_size = count;
      r.body.audit_list.response = b.make(count, given(2));
      break;
    case ORVEX_CODE_PREF_DATA:
      r.body.pref_data.size = count;
      r.body.pref_data.data = b.make(count, given(0));
      break;
    default:
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  StatusRecord record;
  std::memset(&record, 0, sizeof record);
  record.code = kCodes[data[0] % (sizeof kCodes / sizeof kCodes[0])];
  Buffers buffers;
  fill(record, data[1], data[2], buffers);

  uint8_t* wire = nullptr;
  uint32_t length = 0;
  if (!status_pack(&record, &wire, &length)) return 0;
  const uint8_t* answer = data + 4;
  const size_t answer_size = size - 4;
  std::memcpy(wire, answer, answer_size < kWireSize ? answer_size : kWireSize);
  if ((data[3] & 1) != 0) {
    wire[10] = static_cast<uint8_t>(record.code);
    wire[11] = static_cast<uint8_t>(static_cast<uint16_t>(record.code) >> 8);
  }
  const uint32_t n = (data[3] & 2) != 0 ? 0 : static_cast<uint32_t>(answer_size);
  status_unpack(&record, wire, n);
  status_release(&record);
  return 0;
}
