// Version, transport and options: the agent's general settings, each one round trip on session 0.
#include "api/api.h"

using namespace orvex;
using namespace orvex::api;

namespace {

// The option bits a caller may change: 3 to 8, 23 and 25.
constexpr uint32_t kSettableOptions = 0x028001F8;

// The version words are the low 16 bits of their "long" parameters.
void read_low_word(const Reply& reply, FourCC keyword, uint16_t* out) {
  if (out != nullptr) *out = static_cast<uint16_t>(get_long(reply, keyword));
}

}  // namespace

extern "C" {

ORVEX_API int16_t KeyVersion(uint16_t* version, uint16_t* servers) {
  Reply reply;
  const int16_t status = round_trip(kEventVersion, 0, &reply);
  if (status != 0) return status;
  read_low_word(reply, fourcc("vers"), version);
  read_low_word(reply, fourcc("svrs"), servers);
  return 0;
}

ORVEX_API int16_t KeyGetTransport(uint32_t* transport, uint32_t* flags) {
  Reply reply;
  const int16_t status = round_trip(kEventGetTransport, 0, &reply);
  if (status != 0) return status;
  read_long(reply, fourcc("trns"), transport);
  read_long(reply, fourcc("flag"), flags);
  return 0;
}

ORVEX_API int16_t KeySetTransport(uint32_t transport, const char* host) {
  return round_trip(kEventSetTransport, 0, nullptr, [&](ntld_list* request) {
    ntld_append_long(request, fourcc("trns"), transport);
    if (host != nullptr) ntld_append_text(request, fourcc("host"), host);
  });
}

ORVEX_API int16_t KeyGetOptions(int32_t /*reserved*/, uint32_t* flags, uint32_t* mask) {
  clear(flags);
  clear(mask);
  Reply reply;
  const int16_t status = round_trip(kEventGetOptions, 0, &reply);
  if (status != 0) return status;
  read_long(reply, fourcc("flag"), flags);
  read_long(reply, fourcc("mask"), mask);
  return 0;
}

ORVEX_API int16_t KeySetOptions(int32_t /*reserved*/, uint32_t flags, uint32_t mask) {
  return round_trip(kEventSetOptions, 0, nullptr, [&](ntld_list* request) {
    ntld_append_long(request, fourcc("flag"), flags);
    ntld_append_long(request, fourcc("mask"), mask & kSettableOptions);
  });
}

}  // extern "C"
