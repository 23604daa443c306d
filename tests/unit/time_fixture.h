// Date and time tests: the zone, the clocks and the locale replaced by test values, so results
// never depend on the host.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "format/time.h"
#include "orvex/format.h"
#include "platform/platform.h"
#include "tests/support/call_override.h"

namespace orvex::test {

// Builds a TimeFields from a date and time. The weekday is worked out by format::weekday_of, so
// tests give only the date, and hour, minute and second default to zero.
inline TimeFields fields(uint16_t year, uint16_t month, uint16_t day, uint16_t hour = 0,
                         uint16_t minute = 0, uint16_t second = 0) {
  return TimeFields{year,
                    month,
                    day,
                    hour,
                    minute,
                    second,
                    static_cast<uint16_t>(format::weekday_of(year, month, day))};
}

// A Windows transition rule: the week-th `weekday` of `month` at `hour`.
inline platform::SystemTime rule(uint16_t month, uint16_t week, uint16_t weekday, uint16_t hour) {
  // SystemTime is filled in the order year, month, day_of_week, day, hour, minute, second,
  // milliseconds. As a Windows transition rule, year 0 makes the date recur each year and the day
  // slot holds the week number. For example, rule(3, 2, 0, 2) is the second Sunday of March at
  // 02:00.
  return platform::SystemTime{0, month, weekday, week, hour, 0, 0, 0};
}

// The bias is in minutes, with universal time equal to local time plus bias. A default SystemTime
// has month 0, which means the zone has no daylight period.
inline platform::TimeZoneInformation zone(int32_t bias, platform::SystemTime daylight = {},
                                          platform::SystemTime standard = {},
                                          int32_t daylight_bias = -60) {
  platform::TimeZoneInformation z{};
  z.bias = bias;
  z.daylight_date = daylight;
  z.standard_date = standard;
  // The daylight bias is kept only when a daylight rule exists, so a fixed-offset zone such as
  // tokyo() carries a bias of 0.
  z.daylight_bias = daylight.month != 0 ? daylight_bias : 0;
  return z;
}

// United States Eastern time (current rules), Sydney, Tokyo, India.
inline platform::TimeZoneInformation us_eastern() {
  // A bias of 300 gives UTC-5. Daylight time starts on the second Sunday of March at 02:00 and
  // ends on the first Sunday of November at 02:00, and the default daylight bias of -60 then gives
  // UTC-4.
  return zone(300, rule(3, 2, 0, 2), rule(11, 1, 0, 2));
}
inline platform::TimeZoneInformation sydney() {
  // A bias of -600 gives UTC+10. Daylight time begins on the first Sunday of October at 02:00 and
  // standard time on the first Sunday of April at 03:00, so the daylight period spans the turn of
  // the year.
  return zone(-600, rule(10, 1, 0, 2), rule(4, 1, 0, 3));
}
inline platform::TimeZoneInformation tokyo() {
  // A bias of -540 gives UTC+9, and there is no daylight rule.
  return zone(-540);
}

// The fake locale: English names, or a made-up one with multi-byte names and separators, or
// one whose names cannot be read, or English with full names of 57 to 68 bytes (months, "x") and
// 56 to 68 bytes (days, two-byte characters), beyond the 63 bytes a name keeps.
enum class FakeLocale { kEnglish, kMadeUp, kUnreadable, kLong };

// Static state read by the static fake calls that TimeTest installs into the platform table. Tests
// steer what the formatting code sees by changing these fields. The counters, tick and zone index
// are atomic, so they can be read and changed from several threads without a data race.
struct FakePlatform {
  // Milliseconds returned by the fake GetTickCount. TimeTest::advance moves it on.
  static inline std::atomic<uint32_t> tick{5000};
  static inline std::atomic<int> zone_index{0};  // into zones; -1: no zone information
  // SetUp puts Eastern time in slot 0 and Tokyo in slot 1.
  static inline platform::TimeZoneInformation zones[2];
  // The counts of zone and locale queries let a test see how often the platform was actually
  // asked.
  static inline std::atomic<uint32_t> zone_reads{0};
  static inline std::atomic<uint32_t> locale_reads{0};
  // Universal time 2026-12-13 01:48:25, a Sunday (day_of_week 0). Local time is five hours earlier
  // under Eastern's bias of 300: 2026-12-12 20:48:25, a Saturday (6).
  static inline platform::SystemTime system_time{2026, 12, 0, 13, 1, 48, 25, 0};
  static inline platform::SystemTime local_time{2026, 12, 6, 12, 20, 48, 25, 0};
  static inline FakeLocale locale = FakeLocale::kEnglish;
  // When set, both GetDateFormatW and GetTimeFormatW fail by returning 0.
  static inline bool date_forms_fail = false;

  static uint32_t GetTickCount() { return tick.load(); }
  // The read is counted before anything else. A negative index reports the invalid id and leaves
  // *info untouched. Otherwise the selected zone is copied and the standard id is always returned,
  // whatever the fake time is.
  static uint32_t GetTimeZoneInformation(platform::TimeZoneInformation* info) {
    zone_reads.fetch_add(1);
    const int i = zone_index.load();
    if (i < 0) return platform::kTimeZoneIdInvalid;
    *info = zones[i];
    return platform::kTimeZoneIdStandard;
  }
  static void GetSystemTime(platform::SystemTime* t) { *t = system_time; }
  static void GetLocalTime(platform::SystemTime* t) { *t = local_time; }

  // Follows the Windows buffer contract: the result counts UTF-16 units including the terminator.
  // Any size below that, including zero, writes nothing and returns 0. For example, "AM" needs 3
  // units, so a size of 2 gives 0.
  static int deliver(const std::u16string& text, uint16_t* out, int size) {
    const int need = static_cast<int>(text.size()) + 1;
    if (size < need) return 0;
    std::memcpy(out, text.data(), text.size() * 2);
    out[text.size()] = 0;
    return need;
  }

  // The locale id is ignored, and the answer depends only on the type and the current FakeLocale.
  // Every call is counted first, including calls that fail.
  static int GetLocaleInfoW(uint32_t, uint32_t type, uint16_t* out, int size) {
    locale_reads.fetch_add(1);
    // Day names start with Monday here, in the order of the Windows day-name constants. The table
    // in GetDateFormatW starts with Sunday instead, to match day_of_week.
    static const char16_t* const kMonths[12] = {
        u"January", u"February", u"March",     u"April",   u"May",      u"June",
        u"July",    u"August",   u"September", u"October", u"November", u"December"};
    static const char16_t* const kDays[7] = {u"Monday", u"Tuesday",  u"Wednesday", u"Thursday",
                                             u"Friday", u"Saturday", u"Sunday"};
    // Every query fails, so no name can be read.
    if (locale == FakeLocale::kUnreadable) return 0;
    // Only full month and day names are long; every other type falls through to the English
    // answers below. January is 57 'x' units and December 68, one UTF-8 byte each. Day names are
    // 28 to 34 'é' units of two UTF-8 bytes each, so 56 bytes for Monday and 68 for Sunday.
    if (locale == FakeLocale::kLong) {
      if (type >= platform::kLocaleSMonthName1 && type < platform::kLocaleSMonthName1 + 12) {
        return deliver(std::u16string(57 + (type - platform::kLocaleSMonthName1), u'x'), out, size);
      }
      if (type >= platform::kLocaleSDayName1 && type < platform::kLocaleSDayName1 + 7) {
        return deliver(std::u16string(28 + (type - platform::kLocaleSDayName1), u'\u00e9'), out,
                       size);
      }
    }
    // The made-up locale produces multi-byte UTF-8. Full month names contain "é" and "€" followed
    // by a letter that differs per month, abbreviated months end in an emoji, and day names start
    // with "Dí".
    const bool madeup = locale == FakeLocale::kMadeUp;
    std::u16string text;
    if (type >= platform::kLocaleSMonthName1 && type < platform::kLocaleSMonthName1 + 12) {
      text = madeup ? u"M\u00e9s\u20ac" + std::u16string(1, u'A' + (type - 0x38))
                    : kMonths[type - platform::kLocaleSMonthName1];
    } else if (type >= platform::kLocaleSAbbrevMonthName1 &&
               type < platform::kLocaleSAbbrevMonthName1 + 12) {
      // The abbreviation is the first three letters of the English name. The made-up locale
      // appends U+1F600, which takes two UTF-16 units and four UTF-8 bytes.
      text = std::u16string(kMonths[type - platform::kLocaleSAbbrevMonthName1]).substr(0, 3);
      if (madeup) text += u"\U0001F600";
    } else if (type >= platform::kLocaleSDayName1 && type < platform::kLocaleSDayName1 + 7) {
      text = madeup ? std::u16string(u"D\u00ed") + kDays[type - platform::kLocaleSDayName1]
                    : kDays[type - platform::kLocaleSDayName1];
    } else if (type >= platform::kLocaleSAbbrevDayName1 &&
               type < platform::kLocaleSAbbrevDayName1 + 7) {
      // Abbreviated days are two letters in the made-up locale ("Mo") and three in English
      // ("Mon").
      text =
          std::u16string(kDays[type - platform::kLocaleSAbbrevDayName1]).substr(0, madeup ? 2 : 3);
    } else if (type == platform::kLocaleS1159) {
      // The made-up AM and PM markers include leading and trailing spaces in the text itself.
      text = madeup ? u"  vorm. " : u"AM";
    } else if (type == platform::kLocaleS2359) {
      text = madeup ? u" nachm." : u"PM";
    } else if (type == platform::kLocaleSDate) {
      // The made-up date separator "·" is two UTF-8 bytes, and its time separator is a letter.
      text = madeup ? u"\u00b7" : u"/";
    } else if (type == platform::kLocaleSTime) {
      text = madeup ? u"h" : u":";
    } else {
      // Any other type is answered as a failure.
      return 0;
    }
    return deliver(text, out, size);
  }

  // Each char becomes one UTF-16 unit. This is correct here because both format fakes build only
  // ASCII text.
  static std::u16string widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }

  // Short date "M/d/yyyy", long date "dddd, MMMM d, yyyy", time "h:mm[:ss] tt".
  static int GetDateFormatW(uint32_t, uint32_t flags, const platform::SystemTime* t,
                            const uint16_t*, uint16_t* out, int size) {
    static const char* const kMonths[12] = {"January",   "February", "March",    "April",
                                            "May",       "June",     "July",     "August",
                                            "September", "October",  "November", "December"};
    // Indexed by day_of_week, where 0 is Sunday.
    static const char* const kDays[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                         "Thursday", "Friday", "Saturday"};
    // Only month and weekday are range-checked; day and year pass through unchecked. The format
    // and locale arguments are ignored.
    if (date_forms_fail || t->month < 1 || t->month > 12 || t->day_of_week > 6) return 0;
    std::string s;
    // Only flags exactly equal to the short-date flag give the short form; any other value gives
    // the long form. For local time 2026-12-12 (Saturday) this gives "12/12/2026" or "Saturday,
    // December 12, 2026".
    if (flags == platform::kDateShortDate) {
      s = std::to_string(t->month) + "/" + std::to_string(t->day) + "/" + std::to_string(t->year);
    } else {
      s = std::string(kDays[t->day_of_week]) + ", " + kMonths[t->month - 1] + " " +
          std::to_string(t->day) + ", " + std::to_string(t->year);
    }
    return deliver(widen(s), out, size);
  }
  static int GetTimeFormatW(uint32_t, uint32_t flags, const platform::SystemTime* t,
                            const uint16_t*, uint16_t* out, int size) {
    // Only the hour is checked. Minutes and seconds are printed as given.
    if (date_forms_fail || t->hour > 23) return 0;
    // Pads to two digits, so 5 becomes "05".
    auto two = [](int v) { return std::string(v < 10 ? "0" : "") + std::to_string(v); };
    // Converts to a 12-hour clock: hour 0 becomes 12, 12 stays 12, and 13 becomes 1. Local
    // 20:48:25 becomes "8:48:25 PM".
    std::string s = std::to_string(t->hour % 12 == 0 ? 12 : t->hour % 12) + ":" + two(t->minute);
    // Seconds are added unless the no-seconds bit is set; all other flag bits are ignored.
    if ((flags & platform::kTimeNoSeconds) == 0) s += ":" + two(t->second);
    // Hour 12 counts as PM and hour 0 as AM.
    s += t->hour < 12 ? " AM" : " PM";
    return deliver(widen(s), out, size);
  }
};

// Every test starts with empty caches and the fake platform: Eastern time, English names,
// universal time 2026-12-13 01:48:25 (local 2026-12-12 20:48:25).
class TimeTest : public ::testing::Test {
 protected:
  using P = platform::CallTable;
  // The statics outlive each test, so every field is reset here before the time caches are
  // cleared. This way the caches are refilled from this test's fake state rather than keeping
  // answers from an earlier test.
  void SetUp() override {
    FakePlatform::tick = 5000;
    FakePlatform::zone_index = 0;
    FakePlatform::zones[0] = us_eastern();
    FakePlatform::zones[1] = tokyo();
    FakePlatform::zone_reads = 0;
    FakePlatform::locale_reads = 0;
    FakePlatform::system_time = platform::SystemTime{2026, 12, 0, 13, 1, 48, 25, 0};
    FakePlatform::local_time = platform::SystemTime{2026, 12, 6, 12, 20, 48, 25, 0};
    FakePlatform::locale = FakeLocale::kEnglish;
    FakePlatform::date_forms_fail = false;
    format::reset_time_caches();
  }
  // Clears the caches again so nothing the fakes supplied stays cached after the fixture ends.
  void TearDown() override { format::reset_time_caches(); }

  // Moves the tick count on by `ms` milliseconds.
  void advance(uint32_t ms) { FakePlatform::tick += ms; }
  // Replaces slot 0, selects it, and clears the caches so the next use asks for the zone again
  // instead of keeping the earlier answer.
  void use_zone(const platform::TimeZoneInformation& z) {
    FakePlatform::zones[0] = z;
    FakePlatform::zone_index = 0;
    format::reset_time_caches();
  }
  // Makes the fake zone query report the invalid id from now on, and clears the caches so that
  // answer is what the next use sees.
  void no_zone() {
    FakePlatform::zone_index = -1;
    format::reset_time_caches();
  }

  // Each ScopedCall is given an entry of platform::sys and the fake that replaces it. As members,
  // they are constructed before SetUp runs and destroyed after TearDown.
  ScopedCall<decltype(P::GetTickCount)> tick_{platform::sys.GetTickCount,
                                              &FakePlatform::GetTickCount};
  ScopedCall<decltype(P::GetTimeZoneInformation)> zone_{platform::sys.GetTimeZoneInformation,
                                                        &FakePlatform::GetTimeZoneInformation};
  ScopedCall<decltype(P::GetSystemTime)> system_{platform::sys.GetSystemTime,
                                                 &FakePlatform::GetSystemTime};
  ScopedCall<decltype(P::GetLocalTime)> local_{platform::sys.GetLocalTime,
                                               &FakePlatform::GetLocalTime};
  ScopedCall<decltype(P::GetLocaleInfoW)> names_{platform::sys.GetLocaleInfoW,
                                                 &FakePlatform::GetLocaleInfoW};
  ScopedCall<decltype(P::GetDateFormatW)> date_{platform::sys.GetDateFormatW,
                                                &FakePlatform::GetDateFormatW};
  ScopedCall<decltype(P::GetTimeFormatW)> time_{platform::sys.GetTimeFormatW,
                                                &FakePlatform::GetTimeFormatW};
};

// format_time into a buffer inside guard bytes, checking the terminator and the guards, and
// that measure mode counts what an ample buffer receives.
inline std::string format_checked(const char* format, const TimeFields& f, char introducer = 0,
                                  int32_t length = -1) {
  // First call in measure mode: a null buffer of size 0. The count excludes the terminator, since
  // the buffer is then sized measured + 1.
  const int32_t measured = format_time(nullptr, 0, format, length, &f, introducer);
  constexpr size_t kGuard = 16;
  const size_t size = static_cast<size_t>(measured) + 1;
  // The buffer is exactly as large as the text plus terminator, with 16 guard bytes on each side
  // filled with 0x5A. Any write past either end changes a guard byte.
  std::vector<char> buffer(size + 2 * kGuard, '\x5A');
  // Writes into the middle of the buffer with a capacity of exactly measured + 1.
  const int32_t n = format_time(buffer.data() + kGuard, static_cast<uint32_t>(size), format, length,
                                &f, introducer);
  EXPECT_EQ(n, measured) << format;
  // The terminator must sit right after the n characters written.
  EXPECT_EQ(buffer[kGuard + static_cast<size_t>(n)], '\0') << format;
  for (size_t i = 0; i < kGuard; ++i) {
    EXPECT_EQ(buffer[i], '\x5A');
    EXPECT_EQ(buffer[kGuard + size + i], '\x5A');
  }
  // Returns only the written text, without guards or terminator.
  return std::string(buffer.data() + kGuard, static_cast<size_t>(n));
}

}  // namespace orvex::test
