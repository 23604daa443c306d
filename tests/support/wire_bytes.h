// Hand-made message bytes for tests: independent of the library's own writers, so a test can
// build exactly the bytes it means, malformed ones included.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace orvex::test {

using Bytes = std::vector<uint8_t>;

inline Bytes be32(uint32_t value) {
  return {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
          static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
}

// An entry header (keyword, type, big-endian length) with any length field.
inline Bytes head(std::string_view keyword, std::string_view type, uint32_t length) {
  Bytes out(12, 0);
  std::memcpy(out.data(), keyword.data(), keyword.size() < 4 ? keyword.size() : 4);
  std::memcpy(out.data() + 4, type.data(), type.size() < 4 ? type.size() : 4);
  for (int i = 0; i < 4; ++i) out[8 + i] = static_cast<uint8_t>(length >> (24 - 8 * i));
  return out;
}

// The parts one after another. (Built with memcpy: gcc 12 warns falsely on vector::insert.)
inline Bytes cat(std::initializer_list<Bytes> parts) {
  size_t size = 0;
  for (const Bytes& part : parts) size += part.size();
  Bytes out(size);
  size_t at = 0;
  for (const Bytes& part : parts) {
    if (!part.empty()) std::memcpy(out.data() + at, part.data(), part.size());
    at += part.size();
  }
  return out;
}

}  // namespace orvex::test
