// The calendar of time values: Gregorian over the whole range of the value (1970 to 2106, with
// 2100 a common year).
#include <cstdint>

#include "format/time.h"
#include "platform/platform.h"

namespace orvex::format {

namespace {

constexpr uint32_t kSecondsPerDay = 86400;
// Days before each month in a common year.
constexpr uint16_t kDaysBefore[13] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};

int64_t floor_div(int64_t a, int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// Days from 1970-01-01 to the first of `month` of `year` (proleptic Gregorian).
int64_t days_from_civil(int64_t year, uint32_t month) {
  const int64_t y = year - 1;  // whole years before `year`
  const int64_t leap_days = floor_div(y, 4) - floor_div(y, 100) + floor_div(y, 400);
  const int64_t days_to_year = 365 * (y - 1969) + leap_days - 477;  // 477 leap days before 1970
  return days_to_year + kDaysBefore[month - 1] + (month > 2 && is_leap_year(year) ? 1 : 0);
}

}  // namespace

bool is_leap_year(uint32_t year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

uint32_t weekday_of(uint32_t year, uint32_t month, uint32_t day) {
  if (month < 1 || month > 12) return 0;
  const int64_t days = days_from_civil(year, month) + day - 1;
  return static_cast<uint32_t>(((days + 4) % 7 + 7) % 7);  // 1970-01-01 was a Thursday
}

int64_t days_since_1970(uint32_t year, uint32_t month, uint32_t day) {
  return days_from_civil(year, month) + day - 1;
}

uint32_t days_in_month(uint32_t year, uint32_t month) {
  if (month < 1 || month > 12) return 31;
  return kDaysBefore[month] - kDaysBefore[month - 1] + (month == 2 && is_leap_year(year) ? 1 : 0);
}

uint32_t day_of_year(const TimeFields& f) {
  if (f.year < 1900 || f.year > 2106 || f.month < 1 || f.month > 12) return 0;
  return kDaysBefore[f.month - 1] + (f.month > 2 && is_leap_year(f.year) ? 1 : 0) + f.day - 1;
}

void iso_week(const TimeFields& f, int32_t* year, int32_t* week) {
  const int32_t yday = static_cast<int32_t>(day_of_year(f));
  const int32_t monday_based = (f.day_of_week + 6) % 7;  // Monday 0 .. Sunday 6
  // Weekday (Monday 0) of January 1st, from the fields' own day of week.
  const int32_t jan1 = ((monday_based - yday) % 7 + 7) % 7;
  auto weeks_in = [](int32_t jan1_monday_based, bool leap) {
    // 53 weeks when the year begins on a Thursday, or on a Wednesday in a leap year.
    return jan1_monday_based == 3 || (leap && jan1_monday_based == 2) ? 53 : 52;
  };
  int32_t y = f.year;
  int32_t w = (yday - monday_based + 10) / 7;
  if (w < 1) {
    --y;
    const int32_t previous_length = is_leap_year(static_cast<uint32_t>(y)) ? 366 : 365;
    const int32_t previous_jan1 = ((jan1 - previous_length) % 7 + 7) % 7;
    w = weeks_in(previous_jan1, is_leap_year(static_cast<uint32_t>(y)));
  } else if (w > weeks_in(jan1, is_leap_year(f.year))) {
    ++y;
    w = 1;
  }
  *year = y;
  *week = w;
}

uint32_t now_utc() {
  platform::SystemTime st{};
  platform::sys.GetSystemTime(&st);
  if (st.year < 1900 || st.year > 2099) return kNoTime;
  const TimeFields f{st.year, st.month, st.day, st.hour, st.minute, st.second, st.day_of_week};
  return fields_to_time(&f);
}

}  // namespace orvex::format

using orvex::format::kNoTime;

extern "C" ORVEX_API void time_to_fields(uint32_t value, TimeFields* out) {
  if (out == nullptr) return;
  using orvex::format::is_leap_year;
  uint32_t days = value / orvex::format::kSecondsPerDay;
  const uint32_t seconds = value % orvex::format::kSecondsPerDay;
  out->day_of_week = static_cast<uint16_t>((days + 4) % 7);
  uint32_t year = 1970;
  // Whole four-year cycles of 1461 days up to 2098; the cycle from 2098 holds 2100, a common
  // year, and is walked year by year.
  const uint32_t cycles = days / 1461;
  if (cycles < 32) {
    year += 4 * cycles;
    days -= cycles * 1461;
  } else {
    year = 2098;
    days -= 32 * 1461;
  }
  for (;;) {
    const uint32_t length = is_leap_year(year) ? 366 : 365;
    if (days < length) break;
    days -= length;
    ++year;
  }
  const bool leap = is_leap_year(year);
  // No month is longer than 32 days, so days / 32 + 1 is the month or the one before it.
  uint32_t month = days / 32 + 1;
  if (month < 12 && days >= orvex::format::kDaysBefore[month] + (leap && month >= 2 ? 1u : 0u)) {
    ++month;
  }
  const uint32_t before = orvex::format::kDaysBefore[month - 1] + (leap && month > 2 ? 1 : 0);
  out->year = static_cast<uint16_t>(year);
  out->month = static_cast<uint16_t>(month);
  out->day = static_cast<uint16_t>(days - before + 1);
  out->hour = static_cast<uint16_t>(seconds / 3600);
  out->minute = static_cast<uint16_t>(seconds / 60 % 60);
  out->second = static_cast<uint16_t>(seconds % 60);
}

extern "C" ORVEX_API uint32_t fields_to_time(const TimeFields* in) {
  if (in == nullptr) return kNoTime;
  uint32_t year = in->year;
  if (year < 70) {
    year += 2000;
  } else if (year < 1900) {
    year += 1900;
  }
  if (year < 1900 || year > 2099 || in->month < 1 || in->month > 12) return kNoTime;
  const int64_t days = orvex::format::days_from_civil(year, in->month) + in->day - 1;
  const int64_t value = ((days * 24 + in->hour) * 60 + in->minute) * 60 + in->second;
  if (value < 0 || value >= static_cast<int64_t>(kNoTime)) return kNoTime;
  return static_cast<uint32_t>(value);
}
