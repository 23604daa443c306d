// The format_time fuzz target's reading of its input, shared with the formatter's differential
// test: 14 bytes of calendar fields, 1 introducer byte, then the format. The fields' first four
// bytes are also a time value (and bit 0 of the fifth byte says universal time) for the engine's
// parameter time form, which takes the same bytes as a "#" format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "orvex/format.h"

namespace orvex::test {

struct TimeFormatCase {
  TimeFields fields;
  char introducer;  // as given: 0 asks for the default
  char intro;       // the one in effect
  const char* format;
  int32_t length;
  uint32_t value;
  bool universal;
};

inline constexpr size_t kTimeCaseHeader = 15;

// False when the input is too short to hold the fields and the introducer.
inline bool read_time_case(const uint8_t* data, size_t size, TimeFormatCase* out) {
  if (size < kTimeCaseHeader) return false;
  static_assert(sizeof(TimeFields) == 14, "the input holds the fields as they are laid out");
  std::memcpy(&out->fields, data, sizeof(out->fields));
  out->introducer = static_cast<char>(data[14]);
  out->intro = out->introducer != '\0' ? out->introducer : '%';
  out->format = reinterpret_cast<const char*>(data + kTimeCaseHeader);
  out->length = static_cast<int32_t>(size - kTimeCaseHeader);
  std::memcpy(&out->value, data, sizeof(out->value));
  out->universal = (data[4] & 1) != 0;
  return true;
}

}  // namespace orvex::test
