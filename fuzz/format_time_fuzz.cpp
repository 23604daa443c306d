// format_time with arbitrary fields, introducer, buffer size and format: nothing written outside
// the buffer (it is allocated at its exact size), the count never above size - 1, the output
// always terminated, and measure mode equal to what an ample buffer receives. The time value
// conversions of the engine get the same bytes as a "#" parameter format.
//
// Input: 14 bytes of fields, 1 introducer byte, 2 bytes of buffer size, then the format.
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "format/time.h"
#include "orvex/format.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 17) return 0;
  TimeFields fields;
  std::memcpy(&fields, data, sizeof(fields));
  const char introducer = static_cast<char>(data[14]);
  const uint32_t buffer_size = static_cast<uint32_t>(data[15] | data[16] << 8);
  const char* format = reinterpret_cast<const char*>(data + 17);
  const auto length = static_cast<int32_t>(size - 17);

  const int32_t measured = format_time(nullptr, 0, format, length, &fields, introducer);
  if (measured < 0) abort();

  auto buffer = std::make_unique<char[]>(buffer_size == 0 ? 1 : buffer_size);
  char* out = buffer_size == 0 ? buffer.get() + 1 : buffer.get();  // size 0: not one byte may go
  const int32_t n = format_time(out, buffer_size, format, length, &fields, introducer);
  if (buffer_size == 0) {
    if (n != 0) abort();
  } else {
    if (n < 0 || static_cast<uint32_t>(n) > buffer_size - 1 || out[n] != '\0') abort();
    if (static_cast<uint32_t>(measured) < buffer_size && n != measured) abort();
  }

  // The engine's "%z{::...}" path: the same bytes as a "#" format, fields as a time value.
  uint32_t value;
  std::memcpy(&value, data, sizeof(value));
  const uint64_t room = buffer_size == 0 ? 0 : buffer_size - 1u;
  const uint64_t whole = orvex::format::format_time_value(nullptr, 0, value, (data[4] & 1) != 0,
                                                          orvex::format::TimeValueForm::kParameter,
                                                          format, static_cast<size_t>(length));
  const uint64_t cut = orvex::format::format_time_value(
      buffer.get(), room, value, (data[4] & 1) != 0, orvex::format::TimeValueForm::kParameter,
      format, static_cast<size_t>(length));
  if (cut > room || (whole <= room && cut != whole)) abort();
  return 0;
}
