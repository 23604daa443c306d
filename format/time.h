// Date and time: the calendar, the local time rules and their caches, the locale's names and
// date forms, and format_time's directive engine (format/calendar.cpp, zone.cpp,
// time_names.cpp, time_format.cpp). The exported part is in include/orvex/format.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "orvex/format.h"

namespace orvex::format {

inline constexpr uint32_t kNoTime = 0xFFFFFFFFu;

// ---- Calendar (calendar.cpp) -----------------------------------------------------------------

// Gregorian: 2000 is a leap year, 2100 is not.
bool is_leap_year(uint32_t year);
// 0 = Sunday; any year from 1 on.
uint32_t weekday_of(uint32_t year, uint32_t month, uint32_t day);
uint32_t days_in_month(uint32_t year, uint32_t month);
// Days from 1970-01-01 to the date (negative before it); the month must be 1 to 12.
int64_t days_since_1970(uint32_t year, uint32_t month, uint32_t day);
// Day of the year counted from 0; 0 for a year outside 1900 to 2106 or a month outside 1 to 12.
uint32_t day_of_year(const TimeFields& fields);
// ISO 8601 week-based year and week (1 to 53), from the year, the day of year and the fields'
// own day of week.
void iso_week(const TimeFields& fields, int32_t* year, int32_t* week);
// The current universal time from the system clock; kNoTime outside 1900 to 2099.
uint32_t now_utc();

// ---- Local time rules (zone.cpp) -------------------------------------------------------------

// For fields taken as local time: the delta in seconds of the rule in force (the daylight delta
// inside daylight time, else the standard delta).
int32_t daylight_delta(const TimeFields& fields);
// Seconds to add to universal time to get local time at the local date `fields`: the daylight
// delta minus the zone bias.
int32_t local_offset_at(const TimeFields& fields);
// Seconds to add to universal time to get the current local time; recomputed once per 1024 ms.
int32_t local_offset_now();
// Seconds to add to the universal time `utc` to get local time: the offset in force at that
// instant.
int32_t utc_offset(uint32_t utc);
// A universal time value as local time.
uint32_t utc_to_local(uint32_t value);
// The current local date and time from the local clock.
void local_now(TimeFields* fields);

// Drops every cache of this layer (zone snapshot, current offset, transition table, locale
// names), so the next use reads the platform afresh. For tests.
void reset_time_caches();
// Transition table statistics, for tests: brackets held (0 without a table) and how often the
// table has been built since the start.
struct TransitionStats {
  uint32_t brackets;
  uint32_t builds;
};
TransitionStats transition_stats();

// ---- Locale names and forms (time_names.cpp) -------------------------------------------------

// The locale's names for format_time: one item, zero-terminated UTF-8 of at most 63 bytes (cut
// between characters), copied into `out`; "" for an index out of range. The names come from the
// formatter's locale cache (locale_cache.h): every call counts one use of it, and the names are
// read from the locale on first use and again at most once per 8192 uses and 10 minutes.
enum class TimeName : uint8_t {
  kDateSeparator,
  kTimeSeparator,
  kAm,
  kPm,
  kMonth,        // index 0 to 11, January first
  kMonthAbbrev,  // index 0 to 11
  kDay,          // index 0 to 6, Sunday first
  kDayAbbrev,    // index 0 to 6
};
inline constexpr size_t kTimeNameSize = 64;
size_t time_name(TimeName item, int index, char out[kTimeNameSize]);  // returns the length
// The next use reads the locale cache (names, and the formatter's number items) again.
void reset_time_names();

enum class LocaleDateForm { kShortDate, kLongDate, kTime, kTimeWithSeconds };
// The fields printed by the locale's date and time functions into `room` bytes (no terminator).
// Returns the bytes written: 0 when the text does not fit or the locale cannot print the fields.
// With a null `out` returns the length of the text.
uint32_t format_locale_date(char* out, uint32_t room, const TimeFields& fields,
                            LocaleDateForm form);

// UTF-16 to UTF-8 into `room` bytes, cut between characters; unpaired surrogates become U+FFFD.
// Returns the bytes written (with a null `out`, the full length).
uint32_t utf16_to_utf8(const uint16_t* text, size_t units, char* out, uint32_t room);

// ---- Directives (time_format.cpp) ------------------------------------------------------------

struct Sink;

// format_time's directives into the engine's sink (bounded by its room, or measuring).
void print_time(Sink& out, const char* format, size_t format_length, const TimeFields& fields,
                char introducer);

// The time conversions of the formatting engine ("D", "z", "Z"): which text they print.
enum class TimeValueForm {
  kParameter,       // the extension block's parameter text, a date format with "#" directives
  kCompact,         // "#": YYYYMMDDhhmmss+hhmm, or for universal time YYYYMMDDhhmmssZ
  kLocaleDateTime,  // "+": the locale's short date, a space, its time with seconds
  kLocaleDate,      // default: the locale's short date
};
// Prints a time value. `universal`: the value is universal time ("Z"), shown as local time
// (with the offset in force at that instant) except in the compact form; otherwise it is a local
// time ("D", "z"). A value of 0 means now. The compact and locale forms are written whole or not
// at all.
void print_time_value(Sink& out, uint32_t value, bool universal, TimeValueForm form,
                      const char* parameter, size_t parameter_length);
// The same into `room` bytes (no terminator; null `out` measures); returns the count.
uint64_t format_time_value(char* out, uint64_t room, uint32_t value, bool universal,
                           TimeValueForm form, const char* parameter, size_t parameter_length);

}  // namespace orvex::format
