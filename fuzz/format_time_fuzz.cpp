// format_time with arbitrary fields, introducer and format. The oracle is the bounded-output
// contract, at every size from 0 to the whole length + 2 inside guard bytes: the count is what was
// written and a zero byte follows it; the text is a prefix of the whole output (measure mode gives
// its length), never ending inside a UTF-8 character of it; a size with room for everything gets
// everything; a locale form ("x", "X", "Q") is whole or absent. The engine's parameter time form
// gets the same check for the same format with "#" directives and the fields' first four bytes as
// a time value.
//
// Input (read by tests/support/time_format_generator.h): 14 bytes of fields, 1 introducer byte,
// then the format.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "format/engine.h"
#include "format/time.h"
#include "orvex/format.h"
#include "tests/support/time_format_generator.h"
#include "tests/support/utf8_cut.h"

namespace {

using orvex::test::splits_character;

[[noreturn]] void violation(const char* what, uint32_t size, const std::string& whole,
                            const char* cut, size_t n) {
  std::fprintf(stderr, "contract broken: %s\n  size %u\n  whole \"%s\"\n  cut   \"%.*s\"\n", what,
               size, whole.c_str(), static_cast<int>(n), cut);
  abort();
}

// Runs `call(buffer, size)` (which returns the count written) at every size; `atomic` are spans
// of the whole output that must be whole or absent.
// Well-formed UTF-8 with an ASCII introducer: then no character of the output is made of two
// pieces (a raw byte printed by an unknown conversion beside literal text), and every cut must
// fall between characters.
bool whole_characters(const char* text, size_t n, char introducer) {
  if (static_cast<unsigned char>(introducer) >= 0x80) return false;
  const auto* u = reinterpret_cast<const unsigned char*>(text);
  for (size_t i = 0; i < n;) {
    if (u[i] < 0x80) {
      ++i;
      continue;
    }
    const size_t k = orvex::format::utf8_sequence(u + i, n - i);
    if (k == 0) return false;
    i += k;
  }
  return true;
}

template <typename Call>
void check_contract(const Call& call, const std::string& whole,
                    const std::vector<std::pair<size_t, size_t>>& atomic, bool characters) {
  constexpr size_t kGuard = 16;
  constexpr char kGuardByte = '\x5A';
  const auto last = static_cast<uint32_t>(whole.size() + 2);
  // Sizes grow: a call writes below its size, so the guards after it were never written.
  std::vector<char> space(last + 2 * kGuard, kGuardByte);
  for (uint32_t size = 0; size <= last; ++size) {
    char* buffer = space.data() + kGuard;
    const int64_t n = call(buffer, size);
    for (size_t i = 0; i < kGuard; ++i) {
      if (space[i] != kGuardByte || space[kGuard + size + i] != kGuardByte) {
        violation("written outside the buffer", size, whole, buffer, 0);
      }
    }
    if (size == 0) {
      if (n != 0) violation("size 0 returned a count", size, whole, buffer, 0);
      continue;
    }
    if (n < 0 || n > static_cast<int64_t>(size) - 1) {
      violation("count beyond size - 1", size, whole, buffer, 0);
    }
    const auto k = static_cast<size_t>(n);
    if (buffer[k] != '\0') violation("no zero byte after the count", size, whole, buffer, k);
    if (std::memcmp(buffer, whole.data(), k) != 0) {
      violation("not a prefix of the whole output", size, whole, buffer, k);
    }
    if (size > whole.size() && k != whole.size()) {
      violation("room for everything, not everything written", size, whole, buffer, k);
    }
    if (characters && splits_character(whole, k)) {
      violation("a character split", size, whole, buffer, k);
    }
    for (const auto& [from, to] : atomic) {
      if (k > from && k < to) violation("a locale form cut", size, whole, buffer, k);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  orvex::test::TimeFormatCase input;
  if (!orvex::test::read_time_case(data, size, &input)) return 0;
  const TimeFields& fields = input.fields;
  const char introducer = input.introducer;
  const char intro = input.intro;
  const char* format = input.format;
  const int32_t length = input.length;

  const int32_t measured = format_time(nullptr, 0, format, length, &fields, introducer);
  if (measured < 0 || measured > 1000000) abort();
  std::vector<char> ample(static_cast<size_t>(measured) + 1);
  if (format_time(ample.data(), static_cast<uint32_t>(ample.size()), format, length, &fields,
                  introducer) != measured) {
    abort();
  }
  const std::string whole(ample.data(), static_cast<size_t>(measured));

  // The locale forms: their place in the whole output from the output of the format before them.
  std::vector<std::pair<size_t, size_t>> atomic;
  for (int32_t i = 0; i < length && format[i] != '\0';) {
    if (format[i] != intro) {
      ++i;
      continue;
    }
    int32_t c = i + 1;
    if (c < length && (format[c] == 'E' || format[c] == 'O')) ++c;
    if (c >= length || format[c] == '\0') break;
    // A conversion beyond ASCII is a whole character, printed as it stands.
    const auto* u = reinterpret_cast<const unsigned char*>(format + c);
    const size_t character =
        u[0] >= 0x80 ? orvex::format::utf8_sequence(u, static_cast<size_t>(length - c)) : 0;
    if (character > 1) {
      i = c + static_cast<int32_t>(character);
      continue;
    }
    if (format[c] == 'x' || format[c] == 'X' || format[c] == 'Q') {
      atomic.emplace_back(format_time(nullptr, 0, format, i, &fields, introducer),
                          format_time(nullptr, 0, format, c + 1, &fields, introducer));
    }
    i = c + 1;
  }
  check_contract(
      [&](char* out, uint32_t n) {
        return format_time(out, n, format, length, &fields, introducer);
      },
      whole, atomic, whole_characters(format, static_cast<size_t>(length), intro));

  // The engine's "%z{::...}" path: the same bytes as a "#" format, fields as a time value.
  const uint32_t value = input.value;
  const bool universal = input.universal;
  const auto parameter = static_cast<size_t>(length);
  const uint64_t value_length = orvex::format::format_time_value(
      nullptr, 0, value, universal, orvex::format::TimeValueForm::kParameter, format, parameter);
  if (value_length > 1000000) abort();
  std::vector<char> value_ample(static_cast<size_t>(value_length) + 1);
  orvex::format::format_time_value(value_ample.data(), value_length, value, universal,
                                   orvex::format::TimeValueForm::kParameter, format, parameter);
  check_contract(
      [&](char* out, uint32_t n) -> int64_t {
        if (n == 0) return 0;
        const uint64_t k = orvex::format::format_time_value(
            out, n - 1, value, universal, orvex::format::TimeValueForm::kParameter, format,
            parameter);
        out[k] = '\0';
        return static_cast<int64_t>(k);
      },
      std::string(value_ample.data(), static_cast<size_t>(value_length)), {},
      whole_characters(format, parameter, '#'));
  return 0;
}
