// Preferences, host information and server page: requests selected by a four-character code that
// the library passes through unchanged.
#include "api/api.h"

using namespace orvex;
using namespace orvex::api;

namespace {

// "what" of type "ctag": the selector's four bytes as they lie in memory.
void append_selector(ntld_list* request, const uint32_t& selector) {
  ntld_append(request, fourcc("what"), kTypeCtag, sizeof selector, &selector);
}

}  // namespace

extern "C" {

ORVEX_API int16_t KeyGetPrefData(uint32_t session, uint32_t selector, int32_t* mark,
                                 int32_t capacity, void* data, int32_t* length) {
  Reply reply;
  const int16_t status =
      round_trip(kEventPrefData, envelope_session(session), &reply,
                 [&](ntld_list* request) { append_selector(request, selector); });
  if (status != 0) return status;
  read_long(reply, fourcc("mark"), mark);
  const int32_t n = copy_block(find(reply, fourcc("pref")), data, capacity);
  if (length != nullptr) *length = n;
  return 0;
}

ORVEX_API int16_t KeyGetHostInfo(uint32_t selector, char* text, int32_t size, int32_t* length) {
  clear(length);
  Reply reply;
  const int16_t status = round_trip(
      kEventHostInfo, 0, &reply, [&](ntld_list* request) { append_selector(request, selector); });
  if (status != 0) return status;
  // The item's keyword is the selector itself.
  const uint8_t* entry = find(reply, selector);
  int32_t n = 0;
  if (text == nullptr) {
    n = entry != nullptr ? entry_length(entry) : 0;
  } else if (size >= 1) {
    n = static_cast<int32_t>(copy_text(reply, selector, text, static_cast<uint32_t>(size - 1)));
  }
  if (length != nullptr) *length = n;
  return 0;
}

ORVEX_API int16_t KeyDisplayServerPage(uint32_t session, uint32_t selector) {
  // The reply is received and dropped: only the status counts.
  Reply reply;
  return round_trip(kEventServerPage, envelope_session(session), &reply,
                    [&](ntld_list* request) { append_selector(request, selector); });
}

}  // extern "C"
