// An Orvex_Request record for tests: a 28-byte head, its data, and guard bytes behind the 628
// bytes that a reply may fill, so that a write past the room shows.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "orvex/orvex.h"

namespace orvex::e2e {

inline constexpr size_t kRecordHead = ORVEX_REQUEST_HEAD;
inline constexpr size_t kRecordRoom = ORVEX_REQUEST_ROOM;
inline constexpr size_t kRecordGuard = 64;

struct RequestRecord {
  // Head bytes 0-23 and the data follow a pattern from `seed`; the length word says `length`.
  RequestRecord(size_t length, uint8_t seed)
      : bytes(std::max(kRecordRoom, kRecordHead + length) + kRecordGuard, 0x5A) {
    for (size_t i = 0; i < ORVEX_REQUEST_LENGTH_OFFSET; ++i) {
      bytes[i] = static_cast<uint8_t>(seed + 3 * i);
    }
    const auto n = static_cast<uint32_t>(length);
    for (int i = 0; i < 4; ++i) {
      bytes[ORVEX_REQUEST_LENGTH_OFFSET + i] = static_cast<uint8_t>(n >> (8 * i));
    }
    for (size_t i = 0; i < length; ++i) {
      bytes[kRecordHead + i] = static_cast<uint8_t>(seed ^ (i * 7));
    }
  }

  // A record whose data is `data`.
  explicit RequestRecord(const std::string& data) : RequestRecord(data.size(), 0) {
    std::memcpy(bytes.data() + kRecordHead, data.data(), data.size());
  }

  uint8_t* get() { return bytes.data(); }
  const uint8_t* get() const { return bytes.data(); }
  std::string data(size_t length) const {
    return std::string(bytes.begin() + kRecordHead, bytes.begin() + kRecordHead + length);
  }

  std::vector<uint8_t> bytes;
};

}  // namespace orvex::e2e
