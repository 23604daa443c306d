/*
 * Implements the shared reply readers: bounded text and block copies out of a received reply, and
 * the indexed-session lookup that the session walks build on.
 */
#include "api/api.h"

#include <algorithm>
#include <cstring>

namespace orvex::api {

uint32_t copy_text(const Reply& reply, FourCC keyword, char* buffer, uint32_t cap) {
  if (buffer == nullptr) return 0;
  // The reply passed ntld_check, so a parameter's data lies inside the bytes received.
  const uint8_t* entry = find(reply, keyword);
  // Bytes 8 to 11 of the entry header hold the big-endian data length, capped at cap so that
  // buffer[cap] stays free for the terminator.
  const uint32_t n = entry != nullptr ? std::min(load_be32(entry + 8), cap) : 0;
  if (n > 0) std::memcpy(buffer, entry + kEntryHeaderSize, n);
  buffer[n] = '\0';
  return n;
}

int32_t copy_block(const uint8_t* entry, void* block, int32_t capacity) {
  if (entry == nullptr) return 0;
  const int32_t length = entry_length(entry);
  if (block == nullptr) return length;
  // For example, length 10 with capacity 4 copies 4, and a negative capacity is clamped to 0.
  const int32_t n = std::max(std::min(length, capacity), 0);
  if (n > 0) std::memcpy(block, entry_data(entry), static_cast<size_t>(n));
  return n;
}

int16_t session_at_index(uint32_t index, uint32_t* session) {
  Reply reply;
  const int16_t status = round_trip(kEventIndexedSession, 0, &reply, [&](ntld_list* request) {
    ntld_append_long(request, fourcc("indx"), index);
  });
  // On a failed status, `session` is left as it was.
  if (status == 0) read_long(reply, fourcc("sess"), session);
  return status;
}

}  // namespace orvex::api
