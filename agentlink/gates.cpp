// The Orvex_* gates: each answers from the library or makes exactly one transaction.
#include <cstring>

#include "agentlink/agentlink.h"
#include "orvex/orvex.h"
#include "platform/platform.h"

namespace orvex {
namespace {

// The probe's stamp: three little-endian u32 words, namely its own size (12), the process id and
// the launch drive code.
constexpr uint32_t kClientStampSize = 12;
// Only the preamble's first u32 is set (to its size, 40); the rest goes out as zeros.
constexpr uint32_t kRequestPreambleSize = 40;

// Writes the low byte first, so the wire order does not depend on the host's byte order.
void store_le32(unsigned char* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

uint32_t load_le32(const unsigned char* at) {
  return uint32_t{at[0]} | (uint32_t{at[1]} << 8) | (uint32_t{at[2]} << 16) |
         (uint32_t{at[3]} << 24);
}

}  // namespace
}  // namespace orvex

using orvex::DataSegment;

extern "C" {

ORVEX_API int32_t Orvex_LibVersion(void) {
  return 2;
}

ORVEX_API int32_t Orvex_Version(uint32_t* first, uint32_t* second) {
  unsigned char words[8] = {};
  // Room for two little-endian words; on return reply[0].length holds the bytes the agent actually
  // stored.
  DataSegment reply[] = {{sizeof words, words}, {0, nullptr}};
  const int32_t status =
      orvex::agent_transact(orvex::kModeWaitForAgent, orvex::kOpVersion, reply, nullptr);
  // A transport code or a nonzero agent status is returned as it is, and neither output is
  // written.
  if (status != 0) return status;
  // Success with fewer than the two words promised is no answer to read.
  if (reply[0].length < sizeof words) return PARAM_ERROR;
  // Either output may be null; that word is then simply not delivered.
  if (first != nullptr) *first = orvex::load_le32(words);
  if (second != nullptr) *second = orvex::load_le32(words + 4);
  return 0;
}

ORVEX_API int32_t Orvex_Probe(void) {
  unsigned char stamp[orvex::kClientStampSize];
  orvex::store_le32(stamp, orvex::kClientStampSize);
  orvex::store_le32(stamp + 4, orvex::platform::sys.GetCurrentProcessId());
  orvex::store_le32(stamp + 8, orvex::launch_drive_code());
  const DataSegment request[] = {{sizeof stamp, stamp}, {0, nullptr}};
  // With no reply list only the status word comes back; kOpVersion carrying a stamp acts as the
  // probe.
  return orvex::agent_transact(orvex::kModeWaitForAgent, orvex::kOpVersion, nullptr, request);
}

ORVEX_API int32_t Orvex_Post(const char* text) {
  if (text == nullptr) return PARAM_ERROR;
  // Never read further than a text that could still fit: the terminator travels too.
  const size_t length = strnlen(text, orvex::kBasketPayloadSize);
  // Equal to the limit means no NUL was found within it; 262,143 characters plus the NUL (262,144
  // bytes) still pass.
  if (length >= orvex::kBasketPayloadSize) return PARAM_ERROR;
  const DataSegment request[] = {{static_cast<uint32_t>(length + 1), const_cast<char*>(text)},
                                 {0, nullptr}};
  return orvex::agent_transact(orvex::kModeWaitForAgent, orvex::kOpPost, nullptr, request);
}

ORVEX_API int32_t Orvex_Request(void* record) {
  if (record == nullptr) return PARAM_ERROR;
  auto* bytes = static_cast<unsigned char*>(record);
  // Widened to 64 bits so that the sum below cannot wrap for any u32 count the caller's record
  // holds.
  const uint64_t data_length = orvex::load_le32(bytes + ORVEX_REQUEST_LENGTH_OFFSET);
  const uint64_t total = orvex::kRequestPreambleSize + ORVEX_REQUEST_HEAD + data_length;
  if (total > orvex::kBasketPayloadSize) return PARAM_ERROR;

  unsigned char preamble[orvex::kRequestPreambleSize] = {};
  orvex::store_le32(preamble, orvex::kRequestPreambleSize);
  const DataSegment request[] = {{orvex::kRequestPreambleSize, preamble},
                                 {static_cast<uint32_t>(ORVEX_REQUEST_HEAD + data_length), record},
                                 {0, nullptr}};
  unsigned char reply_preamble[orvex::kRequestPreambleSize];
  DataSegment reply[] = {
      {orvex::kRequestPreambleSize, reply_preamble}, {ORVEX_REQUEST_ROOM, record}, {0, nullptr}};
  return orvex::agent_transact(orvex::kModeWaitForAgent, orvex::kOpRequest, reply, request);
}

}  // extern "C"
