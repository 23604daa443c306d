// format_time: calendar fields printed after a strftime-like format, and the time conversions
// of the formatting engine built on it.
//
// The directives write through the engine's sink, so measuring and bounded writing share the
// code and every cut is a prefix of the whole output: text is cut between UTF-8 characters, a
// locale form is whole or absent, and nothing follows a piece that did not fit.
#include <climits>
#include <cstring>

#include "format/engine.h"
#include "format/time.h"

namespace orvex::format {

namespace {

// "00" to "99": two digits per step.
constexpr char kTwoDigits[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The directives' writer over the engine's sink: literal text, numbers and names may be cut
// (between UTF-8 characters); a locale form is written whole or not at all.
//
// Numbers, ASCII text and names are gathered in a small buffer and handed to the sink in one
// piece: each of them ends on a character boundary, so the sink cuts their concatenation where it
// would have cut them one by one. Anything that may hold part of a character (the format's own
// text, a stray byte) goes to the sink directly, after what is gathered.
struct Writer {
  static constexpr size_t kStageSize = 192;

  Sink& out;
  const int32_t* offset;  // the offset printed by "z" when known (universal time), else null
  size_t staged = 0;
  char stage[kStageSize];

  Writer(Sink& sink, const int32_t* known_offset) : out(sink), offset(known_offset) {}
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  void flush() {
    if (staged != 0) out.put_cut(stage, staged);
    staged = 0;
  }
  // Room for `n` more bytes in the buffer (n at most kStageSize).
  char* reserve(size_t n) {
    if (kStageSize - staged < n) flush();
    return stage + staged;
  }

  // Bytes that may hold part of a character: straight to the sink.
  void text(const char* s, size_t n) {
    flush();
    out.put_cut(s, n);
  }
  // ASCII text.
  void ascii(const char* s, size_t n) {
    if (n > kStageSize / 2) return text(s, n);
    std::memcpy(reserve(n), s, n);
    staged += n;
  }
  void byte(char c) {
    if (static_cast<unsigned char>(c) >= 0x80) return text(&c, 1);
    *reserve(1) = c;
    ++staged;
  }
  void two(uint32_t value) {  // value below 100
    std::memcpy(reserve(2), kTwoDigits + 2 * value, 2);
    staged += 2;
  }

  void name(TimeName item, int index) {
    char* at = reserve(kTimeNameSize);
    staged += time_name(item, index, at);
  }

  // A decimal number; the sign stands before the field of `width` digits padded with `pad`.
  void number(int64_t value, int width, char pad) {
    if (value >= 0 && value < 100 && width == 2) {  // the common cases
      if (value < 10 && pad != '0') {
        char* at = reserve(2);
        at[0] = pad;
        at[1] = static_cast<char>('0' + value);
        staged += 2;
        return;
      }
      return two(static_cast<uint32_t>(value));
    }
    if (value >= 1000 && value < 10000 && width == 4) {
      const auto v = static_cast<uint32_t>(value);
      char* at = reserve(4);
      std::memcpy(at, kTwoDigits + 2 * (v / 100), 2);
      std::memcpy(at + 2, kTwoDigits + 2 * (v % 100), 2);
      staged += 4;
      return;
    }
    any_number(value, width, pad);
  }
  void any_number(int64_t value, int width, char pad) {
    char digits[26];
    int n = 0;
    uint64_t v = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    do {
      digits[sizeof(digits) - 1 - n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
    while (n < width && n < 24) digits[sizeof(digits) - 1 - n++] = pad;
    if (value < 0) digits[sizeof(digits) - 1 - n++] = '-';
    ascii(digits + sizeof(digits) - n, static_cast<size_t>(n));
  }

  void locale_form(const TimeFields& f, LocaleDateForm form) {
    flush();
    if (out.full) return;
    const uint64_t room = out.room();
    if (out.buf != nullptr) {
      const uint32_t n = format_locale_date(
          out.buf + out.pos, room > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(room), f, form);
      if (n != 0) {
        out.pos += n;
        return;
      }
    }
    // Measure mode, or the text did not fit (or the locale printed nothing).
    const uint32_t length = format_locale_date(nullptr, 0, f, form);
    if (length > room) {
      out.stop(length);
    } else if (out.buf == nullptr) {
      out.pos += length;
    }
  }
};

void run(Writer& sink, const char* format, size_t length, const TimeFields& f, char introducer,
         bool ascii_format);

// A form of our own: its literal text is ASCII and is gathered like the numbers.
template <size_t N>
void composite(Writer& sink, const char (&format)[N], const TimeFields& f) {
  run(sink, format, N - 1, f, '%', true);
}

// The hour on a 12-hour clock: 0 and 12 are 12.
int64_t hour12(const TimeFields& f) {
  return f.hour % 12 == 0 ? 12 : f.hour % 12;
}

void offset(Writer& sink, int32_t seconds) {
  const int64_t magnitude = seconds < 0 ? -static_cast<int64_t>(seconds) : seconds;
  if (magnitude < 100 * 3600) {  // every real zone
    const auto m = static_cast<uint32_t>(magnitude);
    char* at = sink.reserve(5);
    at[0] = seconds < 0 ? '-' : '+';
    std::memcpy(at + 1, kTwoDigits + 2 * (m / 3600), 2);
    std::memcpy(at + 3, kTwoDigits + 2 * (m % 3600 / 60), 2);
    sink.staged += 5;
    return;
  }
  sink.byte(seconds < 0 ? '-' : '+');
  sink.number(magnitude / 3600, 2, '0');
  sink.number(magnitude % 3600 / 60, 2, '0');
}

// "%a, %d %b %Y %H:%M:%S %z" without reading the format.
void rfc_date(Writer& sink, const TimeFields& f) {
  if (f.day_of_week <= 6) sink.name(TimeName::kDayAbbrev, f.day_of_week);
  if (f.day < 100) {
    char* at = sink.reserve(5);
    at[0] = ',';
    at[1] = ' ';
    std::memcpy(at + 2, kTwoDigits + 2 * f.day, 2);
    at[4] = ' ';
    sink.staged += 5;
  } else {
    sink.ascii(", ", 2);
    sink.number(f.day, 2, '0');
    sink.byte(' ');
  }
  if (f.month >= 1 && f.month <= 12) sink.name(TimeName::kMonthAbbrev, f.month - 1);
  sink.byte(' ');
  sink.number(f.year, 4, '0');
  if (f.hour < 100 && f.minute < 100 && f.second < 100) {
    char* at = sink.reserve(10);
    at[0] = ' ';
    std::memcpy(at + 1, kTwoDigits + 2 * f.hour, 2);
    at[3] = ':';
    std::memcpy(at + 4, kTwoDigits + 2 * f.minute, 2);
    at[6] = ':';
    std::memcpy(at + 7, kTwoDigits + 2 * f.second, 2);
    at[9] = ' ';
    sink.staged += 10;
  } else {
    sink.byte(' ');
    sink.number(f.hour, 2, '0');
    sink.byte(':');
    sink.number(f.minute, 2, '0');
    sink.byte(':');
    sink.number(f.second, 2, '0');
    sink.byte(' ');
  }
  offset(sink, sink.offset != nullptr ? *sink.offset : local_offset_at(f));
}

void directive(Writer& sink, char c, const TimeFields& f) {
  switch (c) {
    case 'a':
      if (f.day_of_week <= 6) sink.name(TimeName::kDayAbbrev, f.day_of_week);
      break;
    case 'A':
      if (f.day_of_week <= 6) sink.name(TimeName::kDay, f.day_of_week);
      break;
    case 'b':
    case 'h':
      if (f.month >= 1 && f.month <= 12) sink.name(TimeName::kMonthAbbrev, f.month - 1);
      break;
    case 'B':
      if (f.month >= 1 && f.month <= 12) sink.name(TimeName::kMonth, f.month - 1);
      break;
    case 'c':
      composite(sink, "%a %b %e %H:%M:%S %Y", f);
      break;
    case 'C':
      sink.number(f.year / 100, 2, '0');
      break;
    case 'd':
      sink.number(f.day, 2, '0');
      break;
    case 'D':
      composite(sink, "%m/%d/%y", f);
      break;
    case 'e':
      sink.number(f.day, 2, ' ');
      break;
    case 'f':
      sink.ascii("000000", 6);
      break;
    case 'F':
      composite(sink, "%Y-%m-%d", f);
      break;
    case 'G':
    case 'g':
    case 'V': {
      int32_t year = 0;
      int32_t week = 0;
      iso_week(f, &year, &week);
      if (c == 'G') {
        sink.number(year, 4, '0');
      } else {
        sink.number(c == 'g' ? year % 100 : week, 2, '0');
      }
      break;
    }
    case 'H':
      sink.number(f.hour, 2, '0');
      break;
    case 'I':
      sink.number(hour12(f), 2, '0');
      break;
    case 'j':
      sink.number(day_of_year(f) + 1, 3, '0');
      break;
    case 'k':
      sink.number(f.hour, 2, ' ');
      break;
    case 'l':
      sink.number(hour12(f), 2, ' ');
      break;
    case 'm':
      sink.number(f.month, 2, '0');
      break;
    case 'M':
      sink.number(f.minute, 2, '0');
      break;
    case 'n':
      sink.byte('\n');
      break;
    case 'p':
      sink.name(f.hour < 12 ? TimeName::kAm : TimeName::kPm, 0);
      break;
    case 'Q':
      sink.locale_form(f, LocaleDateForm::kTime);
      break;
    case 'r':
      composite(sink, "%I:%M:%S %p", f);
      break;
    case 'R':
      composite(sink, "%H:%M", f);
      break;
    case 's':
      sink.number(fields_to_time(&f), 0, '0');
      break;
    case 'S':
      sink.number(f.second, 2, '0');
      break;
    case 't':
      sink.byte('\t');
      break;
    case 'T':
      composite(sink, "%H:%M:%S", f);
      break;
    case 'u':
      sink.number(f.day_of_week == 0 ? 7 : f.day_of_week, 0, '0');
      break;
    case 'U':
      sink.number((static_cast<int64_t>(day_of_year(f)) - f.day_of_week + 7) / 7, 2, '0');
      break;
    case 'v':
      composite(sink, "%e-%b-%Y", f);
      break;
    case 'w':
      sink.number(f.day_of_week, 0, '0');
      break;
    case 'W':
      sink.number((static_cast<int64_t>(day_of_year(f)) - (f.day_of_week + 6) % 7 + 7) / 7, 2, '0');
      break;
    case 'x':
      sink.locale_form(f, LocaleDateForm::kLongDate);
      break;
    case 'X':
      sink.locale_form(f, LocaleDateForm::kTimeWithSeconds);
      break;
    case 'y':
      sink.number(f.year % 100, 2, '0');
      break;
    case 'Y':
      sink.number(f.year, 4, '0');
      break;
    case 'z':
      offset(sink, sink.offset != nullptr ? *sink.offset : local_offset_at(f));
      break;
    case 'Z':
      sink.byte('?');
      break;
    case '+':
      rfc_date(sink, f);
      break;
    case '/':
      sink.name(TimeName::kDateSeparator, 0);
      break;
    case ':':
      sink.name(TimeName::kTimeSeparator, 0);
      break;
    default:
      sink.byte(c);
      break;
  }
}

void run(Writer& sink, const char* format, size_t length, const TimeFields& f, char introducer,
         bool ascii_format) {
  const char* p = format;
  const char* end = format + length;
  while (p < end && *p != '\0' && !sink.out.full) {
    const char* literal = p;
    while (p < end && *p != '\0' && *p != introducer) ++p;
    if (p > literal) {
      if (ascii_format) {
        sink.ascii(literal, static_cast<size_t>(p - literal));
      } else {
        sink.text(literal, static_cast<size_t>(p - literal));
      }
      continue;
    }
    // A directive: the introducer, an optional "E" or "O", the conversion.
    ++p;
    if (p < end && (*p == 'E' || *p == 'O')) ++p;
    if (p == end || *p == '\0') break;
    // A conversion that is a character beyond ASCII prints itself whole.
    const size_t character =
        static_cast<unsigned char>(*p) >= 0x80
            ? utf8_sequence(reinterpret_cast<const unsigned char*>(p), static_cast<size_t>(end - p))
            : 0;
    if (character > 1) {
      sink.text(p, character);
      p += character;
      continue;
    }
    directive(sink, *p++, f);
  }
}

}  // namespace

void print_time(Sink& out, const char* format, size_t format_length, const TimeFields& fields,
                char introducer) {
  Writer writer{out, nullptr};
  run(writer, format, format_length, fields, introducer != '\0' ? introducer : '%', false);
  writer.flush();
}

void print_time_value(Sink& out, uint32_t value, bool universal, TimeValueForm form,
                      const char* parameter, size_t parameter_length) {
  TimeFields f{};
  int32_t zone_offset = 0;
  if (universal) {
    const uint32_t utc = value != 0 ? value : now_utc();
    if (form == TimeValueForm::kCompact) {
      time_to_fields(utc, &f);
    } else {
      // The offset in force at that instant, also for "#z": a local clock reading alone is
      // ambiguous in the hour that repeats when daylight time ends.
      zone_offset = utc_offset(utc);
      time_to_fields(utc + static_cast<uint32_t>(zone_offset), &f);
    }
  } else if (value != 0) {
    time_to_fields(value, &f);
  } else {
    local_now(&f);
  }

  Writer writer{out, universal ? &zone_offset : nullptr};
  switch (form) {
    case TimeValueForm::kParameter:
      if (parameter != nullptr) run(writer, parameter, parameter_length, f, '#', false);
      writer.flush();
      break;
    case TimeValueForm::kCompact: {
      // Whole or not at all: the text is gathered (at most 48 bytes, far below the writer's
      // buffer, so nothing reaches `out` before the put below) and written in one piece.
      Writer w{out, nullptr};
      if (f.year >= 1000 && f.year < 10000 && f.month < 100 && f.day < 100 && f.hour < 100 &&
          f.minute < 100 && f.second < 100) {
        char* at = w.reserve(14);
        std::memcpy(at, kTwoDigits + 2 * (f.year / 100), 2);
        std::memcpy(at + 2, kTwoDigits + 2 * (f.year % 100), 2);
        std::memcpy(at + 4, kTwoDigits + 2 * f.month, 2);
        std::memcpy(at + 6, kTwoDigits + 2 * f.day, 2);
        std::memcpy(at + 8, kTwoDigits + 2 * f.hour, 2);
        std::memcpy(at + 10, kTwoDigits + 2 * f.minute, 2);
        std::memcpy(at + 12, kTwoDigits + 2 * f.second, 2);
        w.staged += 14;
      } else {
        w.number(f.year, 4, '0');
        w.number(f.month, 2, '0');
        w.number(f.day, 2, '0');
        w.number(f.hour, 2, '0');
        w.number(f.minute, 2, '0');
        w.number(f.second, 2, '0');
      }
      if (universal) {
        w.byte('Z');
      } else {
        offset(w, local_offset_at(f));
      }
      out.put(w.stage, w.staged);
      w.staged = 0;
      break;
    }
    case TimeValueForm::kLocaleDateTime: {
      // The date, a space and the time: one piece, whole or not at all.
      char text[1024];
      Sink both{text, 0, sizeof(text), false};
      Writer w{both, nullptr};
      w.locale_form(f, LocaleDateForm::kShortDate);
      w.byte(' ');
      w.locale_form(f, LocaleDateForm::kTimeWithSeconds);
      if (!both.full) out.put(text, static_cast<size_t>(both.pos));
      break;
    }
    case TimeValueForm::kLocaleDate:
      writer.locale_form(f, LocaleDateForm::kShortDate);
      break;
  }
}

uint64_t format_time_value(char* out, uint64_t room, uint32_t value, bool universal,
                           TimeValueForm form, const char* parameter, size_t parameter_length) {
  Sink sink{out, 0, out != nullptr ? room : kUnbounded, false};
  print_time_value(sink, value, universal, form, parameter, parameter_length);
  return sink.pos;
}

}  // namespace orvex::format

extern "C" ORVEX_API int32_t format_time(char* out, uint32_t size, const char* format,
                                         int32_t format_length, const TimeFields* in,
                                         char introducer) {
  if (out != nullptr && size == 0) return 0;
  orvex::format::Sink sink{out, 0, out != nullptr ? size - 1u : orvex::format::kUnbounded, false};
  if (format != nullptr && in != nullptr) {
    const size_t length =
        format_length < 0 ? std::strlen(format) : static_cast<size_t>(format_length);
    // Years from outside: below 70 mean 2000 + year, 70 to 1899 mean 1900 + year.
    TimeFields fields = *in;
    if (fields.year < 70) {
      fields.year = static_cast<uint16_t>(fields.year + 2000);
    } else if (fields.year < 1900) {
      fields.year = static_cast<uint16_t>(fields.year + 1900);
    }
    orvex::format::print_time(sink, format, length, fields, introducer);
  }
  if (out != nullptr) out[sink.pos] = '\0';
  return sink.pos > INT32_MAX ? INT32_MAX : static_cast<int32_t>(sink.pos);
}
