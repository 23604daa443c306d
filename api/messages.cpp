// Messages, log and server requests: texts and opaque blocks between an application and the agent.
#include <algorithm>
#include <cstring>

#include "api/api.h"

using namespace orvex;
using namespace orvex::api;

namespace {

// KeySendRequest's capacity when the caller gives no response length.
constexpr int32_t kDefaultResponseCapacity = 600;
constexpr uint32_t kMessageFlag = 0x80000000;

// Appends a length-prefixed text as "mesg" of type "text": byte 0 is the length.
void append_mesg(ntld_list* request, const uint8_t* text) {
  ntld_append(request, fourcc("mesg"), kTypeText, text[0], text + 1);
}

// Copies a text into a buffer of `size` bytes; a size below 1 leaves the buffer alone.
void copy_sized(const Reply& reply, FourCC keyword, char* buffer, int32_t size) {
  if (size >= 1) copy_text(reply, keyword, buffer, static_cast<uint32_t>(size - 1));
}

}  // namespace

extern "C" {

ORVEX_API int16_t KeyGetMessageEx(uint32_t number, char* msgs, int32_t msgs_size, char* msgc,
                                  int32_t msgc_size) {
  Reply reply;
  const int16_t status = round_trip(kEventGetMessage, 0, &reply, [&](ntld_list* request) {
    ntld_append_long(request, fourcc("errn"), number);
  });
  if (status != 0) return status;
  copy_sized(reply, fourcc("msgs"), msgs, msgs_size);
  copy_sized(reply, fourcc("msgc"), msgc, msgc_size);
  return 0;
}

ORVEX_API int16_t KeyGetMessage(uint32_t number, char* msgs, char* msgc) {
  return KeyGetMessageEx(number, msgs, ORVEX_MESSAGE_SIZE, msgc, ORVEX_MESSAGE_SIZE);
}

ORVEX_API int16_t KeyLog(const uint8_t* text) {
  if (text == nullptr) return PARAM_ERROR;
  return round_trip(kEventLog, 0, nullptr, [&](ntld_list* request) { append_mesg(request, text); });
}

ORVEX_API int16_t KeyMessage(const uint8_t* text) {
  if (text == nullptr) return PARAM_ERROR;
  // The reply is received and dropped: only the status counts.
  Reply reply;
  return round_trip(kEventMessage, 0, &reply, [&](ntld_list* request) {
    ntld_append_long(request, fourcc("flag"), kMessageFlag);
    ntld_append_long(request, fourcc("icon"), 0);
    append_mesg(request, text);
  });
}

ORVEX_API int16_t KeySendRequest(uint32_t session, const void* request_block,
                                 int32_t request_length, void* response, int32_t* response_length) {
  Reply reply;
  const int16_t status =
      round_trip(kEventSendRequest, envelope_session(session), &reply, [&](ntld_list* request) {
        ntld_append(request, fourcc("stmp"), kTypeCtag, 4, nullptr);
        ntld_append_long(request, fourcc("intr"), 2);
        ntld_append_long(request, fourcc("retr"), 4);
        if (request_block != nullptr && request_length >= 1) {
          ntld_append(request, fourcc("sreq"), kTypeData, static_cast<uint32_t>(request_length),
                      request_block);
        }
      });
  if (status != 0) return status;

  const int32_t capacity = response_length != nullptr ? *response_length : kDefaultResponseCapacity;
  int32_t n = 0;
  if (const uint8_t* srsp = find(reply, fourcc("srsp"))) {
    // Within one reply buffer, so the length fits a signed 32-bit count.
    const auto length = static_cast<int32_t>(load_be32(srsp + 8));
    if (response != nullptr) {
      n = std::min(length, capacity);
      // A negative capacity copies nothing.
      if (n > 0) std::memcpy(response, srsp + kEntryHeaderSize, static_cast<size_t>(n));
    } else {
      n = length;  // a null buffer learns the full size
    }
  }
  if (response_length != nullptr) *response_length = n;
  return 0;
}

}  // extern "C"
