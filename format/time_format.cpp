// format_time: calendar fields printed after a strftime-like format, and the time conversions
// of the formatting engine built on it.
//
// One sink serves measuring and bounded writing: it writes only while room is left and always
// counts, so a null buffer measures the same output that a buffer would receive.
#include <climits>
#include <cstring>

#include "format/time.h"

namespace orvex::format {

namespace {

struct Sink {
  char* out;      // null: measure
  uint64_t room;  // bytes that may still be written
  uint64_t count = 0;

  bool full() const { return out != nullptr && room == 0; }

  // Bytes, cut anywhere when the room runs out (numbers and literal text).
  void bytes(const char* s, size_t n) {
    if (out != nullptr) {
      if (n > room) n = static_cast<size_t>(room);
      std::memcpy(out + count, s, n);
      room -= n;
    }
    count += n;
  }
  void byte(char c) { bytes(&c, 1); }

  // A name or separator: whole, or cut between UTF-8 characters.
  void text(const char* s, size_t n) {
    if (out != nullptr && n > room) {
      n = static_cast<size_t>(room);
      while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    }
    bytes(s, n);
  }

  void name(TimeName item, int index) {
    char buffer[kTimeNameSize];
    text(buffer, time_name(item, index, buffer));
  }

  // A decimal number; the sign stands before the field of `width` digits padded with `pad`.
  void number(int64_t value, int width, char pad) {
    if (value >= 0 && value < 100 && width == 2) {  // the common cases
      const char two[2] = {value < 10 ? pad : static_cast<char>('0' + value / 10),
                           static_cast<char>('0' + value % 10)};
      bytes(two, 2);
      return;
    }
    if (value >= 1000 && value < 10000 && width == 4) {
      const auto v = static_cast<uint32_t>(value);
      const char four[4] = {static_cast<char>('0' + v / 1000),
                            static_cast<char>('0' + v / 100 % 10),
                            static_cast<char>('0' + v / 10 % 10), static_cast<char>('0' + v % 10)};
      bytes(four, 4);
      return;
    }
    char digits[24];
    int n = 0;
    uint64_t v = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    do {
      digits[sizeof(digits) - 1 - n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
    while (n < width) digits[sizeof(digits) - 1 - n++] = pad;
    if (value < 0) byte('-');
    bytes(digits + sizeof(digits) - n, static_cast<size_t>(n));
  }

  void locale_form(const TimeFields& f, LocaleDateForm form) {
    if (out == nullptr) {
      count += format_locale_date(nullptr, 0, f, form);
      return;
    }
    const uint32_t limit = room > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(room);
    const uint32_t n = format_locale_date(out + count, limit, f, form);
    room -= n;
    count += n;
  }
};

void run(Sink& sink, const char* format, size_t length, const TimeFields& f, char introducer);

template <size_t N>
void composite(Sink& sink, const char (&format)[N], const TimeFields& f) {
  run(sink, format, N - 1, f, '%');
}

// The hour on a 12-hour clock: 0 and 12 are 12.
int64_t hour12(const TimeFields& f) {
  return f.hour % 12 == 0 ? 12 : f.hour % 12;
}

void offset(Sink& sink, int32_t seconds) {
  sink.byte(seconds < 0 ? '-' : '+');
  const int64_t magnitude = seconds < 0 ? -static_cast<int64_t>(seconds) : seconds;
  sink.number(magnitude / 3600, 2, '0');
  sink.number(magnitude % 3600 / 60, 2, '0');
}

void directive(Sink& sink, char c, const TimeFields& f) {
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
      sink.bytes("000000", 6);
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
      offset(sink, local_offset_at(f));
      break;
    case 'Z':
      sink.byte('?');
      break;
    case '+':
      composite(sink, "%a, %d %b %Y %H:%M:%S %z", f);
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

void run(Sink& sink, const char* format, size_t length, const TimeFields& f, char introducer) {
  const char* p = format;
  const char* end = format + length;
  while (p < end && *p != '\0' && !sink.full()) {
    const char* literal = p;
    while (p < end && *p != '\0' && *p != introducer) ++p;
    if (p > literal) {
      sink.bytes(literal, static_cast<size_t>(p - literal));
      continue;
    }
    // A directive: the introducer, an optional "E" or "O", the conversion.
    ++p;
    if (p < end && (*p == 'E' || *p == 'O')) ++p;
    if (p == end || *p == '\0') break;
    directive(sink, *p++, f);
  }
}

}  // namespace

uint64_t format_time_into(char* out, uint64_t room, const char* format, size_t format_length,
                          const TimeFields& fields, char introducer) {
  Sink sink{out, room};
  run(sink, format, format_length, fields, introducer != '\0' ? introducer : '%');
  return sink.count;
}

uint64_t format_time_value(char* out, uint64_t room, uint32_t value, bool universal,
                           TimeValueForm form, const char* parameter, size_t parameter_length) {
  TimeFields f{};
  if (universal) {
    const uint32_t utc = value != 0 ? value : now_utc();
    time_to_fields(form == TimeValueForm::kCompact ? utc : utc_to_local(utc), &f);
  } else if (value != 0) {
    time_to_fields(value, &f);
  } else {
    local_now(&f);
  }

  Sink sink{out, room};
  switch (form) {
    case TimeValueForm::kParameter:
      if (parameter != nullptr) run(sink, parameter, parameter_length, f, '#');
      break;
    case TimeValueForm::kCompact: {
      // Whole or not at all: the text is built apart and copied when it fits.
      char text[48];
      Sink compact{text, sizeof(text)};
      compact.number(f.year, 4, '0');
      compact.number(f.month, 2, '0');
      compact.number(f.day, 2, '0');
      compact.number(f.hour, 2, '0');
      compact.number(f.minute, 2, '0');
      compact.number(f.second, 2, '0');
      if (universal) {
        compact.byte('Z');
      } else {
        offset(compact, local_offset_at(f));
      }
      if (out == nullptr || compact.count <= room) sink.bytes(text, compact.count);
      break;
    }
    case TimeValueForm::kLocaleDateTime:
      sink.locale_form(f, LocaleDateForm::kShortDate);
      if (!sink.full()) sink.byte(' ');
      sink.locale_form(f, LocaleDateForm::kTimeWithSeconds);
      break;
    case TimeValueForm::kLocaleDate:
      sink.locale_form(f, LocaleDateForm::kShortDate);
      break;
  }
  return sink.count;
}

}  // namespace orvex::format

extern "C" ORVEX_API int32_t format_time(char* out, uint32_t size, const char* format,
                                         int32_t format_length, const TimeFields* in,
                                         char introducer) {
  if (out != nullptr && size == 0) return 0;
  uint64_t count = 0;
  if (format != nullptr && in != nullptr) {
    const size_t length =
        format_length < 0 ? std::strlen(format) : static_cast<size_t>(format_length);
    count = orvex::format::format_time_into(out, out != nullptr ? size - 1u : 0, format, length,
                                            *in, introducer);
  }
  if (out != nullptr) out[count] = '\0';
  return count > INT32_MAX ? INT32_MAX : static_cast<int32_t>(count);
}
