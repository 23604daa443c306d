// The calendar and format_time: every directive against a table of dates, the numeric
// directives against the C library's strftime over the whole range of the time value, bounded
// writes inside guard bytes, locale names and forms.
#include <time.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "format/locale_cache.h"
#include "tests/support/failing_heap.h"
#include "tests/unit/time_fixture.h"

namespace orvex::test {
namespace {

std::string iso(const TimeFields& f) {
  char text[64];
  std::snprintf(text, sizeof(text), "%04u-%02u-%02u %02u:%02u:%02u w%u", f.year, f.month, f.day,
                f.hour, f.minute, f.second, f.day_of_week);
  return text;
}

TimeFields of_value(uint32_t value) {
  TimeFields f{};
  time_to_fields(value, &f);
  return f;
}

// ---- Calendar ----

TEST(Calendar, FieldsAreFourteenBytesInTheirOrder) {
  static_assert(sizeof(TimeFields) == 14);
  static_assert(offsetof(TimeFields, year) == 0 && offsetof(TimeFields, month) == 2 &&
                offsetof(TimeFields, day) == 4 && offsetof(TimeFields, hour) == 6 &&
                offsetof(TimeFields, minute) == 8 && offsetof(TimeFields, second) == 10 &&
                offsetof(TimeFields, day_of_week) == 12);
}

TEST(Calendar, KnownValuesAndTheEndsOfTheRange) {
  EXPECT_EQ(iso(of_value(0)), "1970-01-01 00:00:00 w4");
  EXPECT_EQ(iso(of_value(951782400)), "2000-02-29 00:00:00 w2");
  EXPECT_EQ(iso(of_value(0xFFFFFFFFu)), "2106-02-07 06:28:15 w0");
  EXPECT_EQ(iso(of_value(4107456000u)), "2100-02-28 00:00:00 w0");
  EXPECT_EQ(iso(of_value(4107456000u + 86400)), "2100-03-01 00:00:00 w1");
  EXPECT_EQ(iso(of_value(4133980799u)), "2100-12-31 23:59:59 w5");
  EXPECT_EQ(iso(of_value(4133980800u)), "2101-01-01 00:00:00 w6");
}

TEST(Calendar, EveryLeapDayFrom1972To2096) {
  for (uint16_t year = 1972; year <= 2096; year += 4) {
    const TimeFields leap = fields(year, 2, 29, 12);
    const uint32_t value = fields_to_time(&leap);
    ASSERT_NE(value, format::kNoTime) << year;
    EXPECT_EQ(iso(of_value(value)), iso(leap)) << year;
    EXPECT_EQ(iso(of_value(value - 86400)), iso(fields(year, 2, 28, 12)));
    EXPECT_EQ(iso(of_value(value + 86400)), iso(fields(year, 3, 1, 12)));
  }
}

#if !defined(_WIN32)  // the C library of mingw has neither gmtime_r nor the ISO week directives
// The C library's calendar is proleptic Gregorian over all of it.
TEST(Calendar, MatchesGmtimeAndReversesOverTheWholeRange) {
  uint32_t checked = 0;
  for (uint64_t v = 0; v <= 0xFFFFFFFFu; v += 86400ull * 3 + 3599) {
    const auto value = static_cast<uint32_t>(v);
    const time_t t = static_cast<time_t>(value);
    struct tm tm {};
    ASSERT_NE(gmtime_r(&t, &tm), nullptr);
    const TimeFields f = of_value(value);
    ASSERT_EQ(iso(f), iso(TimeFields{
                          static_cast<uint16_t>(tm.tm_year + 1900),
                          static_cast<uint16_t>(tm.tm_mon + 1), static_cast<uint16_t>(tm.tm_mday),
                          static_cast<uint16_t>(tm.tm_hour), static_cast<uint16_t>(tm.tm_min),
                          static_cast<uint16_t>(tm.tm_sec), static_cast<uint16_t>(tm.tm_wday)}))
        << value;
    ASSERT_EQ(format::day_of_year(f), static_cast<uint32_t>(tm.tm_yday)) << value;
    if (f.year <= 2099) {
      ASSERT_EQ(fields_to_time(&f), value) << iso(f);
    }
    ++checked;
  }
  EXPECT_GT(checked, 15000u);
}
#endif

TEST(Calendar, FieldsToTimeRefusesWhatTheValueCannotHold) {
  struct Case {
    TimeFields f;
    uint32_t expected;
  };
  const Case cases[] = {
      {{1970, 1, 1, 0, 0, 0, 0}, 0},
      {{2099, 12, 31, 23, 59, 59, 0}, 4102444799u},
      {{70, 1, 1, 0, 0, 1, 0}, 1},                   // two-digit years: 70 is 1970
      {{26, 12, 13, 1, 48, 25, 0}, 1797126505u},     // ... and 26 is 2026
      {{126, 12, 13, 1, 48, 25, 0}, 1797126505u},    // years from 70 count from 1900
      {{1969, 12, 31, 23, 59, 59, 0}, 0xFFFFFFFFu},  // before the origin: no value
      {{1900, 6, 1, 0, 0, 0, 0}, 0xFFFFFFFFu},
      {{1970, 1, 1, 0, 0, 0, 0}, 0},
      {{2100, 1, 1, 0, 0, 0, 0}, 0xFFFFFFFFu},
      {{1899, 1, 1, 0, 0, 0, 0}, 0xFFFFFFFFu},  // 3799
      {{2024, 0, 1, 0, 0, 0, 0}, 0xFFFFFFFFu},
      {{2024, 13, 1, 0, 0, 0, 0}, 0xFFFFFFFFu},
      {{2024, 2, 30, 0, 0, 0, 0}, 1709251200u},  // carries into March 1st
      {{2024, 3, 0, 0, 0, 0, 0}, 1709164800u},   // day 0 is February 29th
      {{1970, 1, 1, 23, 60, 0, 0}, 86400},
  };
  for (const Case& c : cases) EXPECT_EQ(fields_to_time(&c.f), c.expected) << iso(c.f);
  EXPECT_EQ(fields_to_time(nullptr), 0xFFFFFFFFu);
  time_to_fields(0, nullptr);  // not written, no crash
}

TEST(Calendar, DayOfYearIsZeroOutsideItsRange) {
  EXPECT_EQ(format::day_of_year(fields(2024, 12, 31)), 365u);
  EXPECT_EQ(format::day_of_year(fields(2100, 12, 31)), 364u);
  EXPECT_EQ(format::day_of_year(fields(1899, 12, 31)), 0u);
  EXPECT_EQ(format::day_of_year(TimeFields{2024, 13, 1, 0, 0, 0, 0}), 0u);
}

TEST_F(TimeTest, NowUtcReadsTheSystemClock) {
  EXPECT_EQ(format::now_utc(), 1797126505u);
  FakePlatform::system_time.year = 2100;
  EXPECT_EQ(format::now_utc(), 0xFFFFFFFFu);
  FakePlatform::system_time.year = 1899;
  EXPECT_EQ(format::now_utc(), 0xFFFFFFFFu);
}

// ---- Directives ----

struct DirectiveCase {
  const char* format;
  TimeFields f;
  const char* expected;
};

// 2026-12-13 was a Sunday, 2021-01-01 a Friday, 2024-12-31 a Tuesday.
const DirectiveCase kDirectives[] = {
    {"%a %A", fields(2026, 12, 13), "Sun Sunday"},
    {"%b %h %B", fields(2026, 9, 1), "Sep Sep September"},
    {"%c", fields(2026, 3, 5, 7, 8, 9), "Thu Mar  5 07:08:09 2026"},
    {"%C %y %Y", fields(2026, 1, 1), "20 26 2026"},
    {"%C%y", fields(1999, 1, 1), "1999"},
    {"%Y %C", TimeFields{26, 1, 1, 0, 0, 0, 0}, "2026 20"},  // a two-digit year is 2000 + year
    {"%d %e", fields(2026, 1, 5), "05  5"},
    {"%D", fields(2026, 7, 4), "07/04/26"},
    {"%f", fields(2026, 7, 4, 12, 30, 59), "000000"},
    {"%F", fields(2026, 7, 4), "2026-07-04"},
    {"%G-W%V %g", fields(2021, 1, 1), "2020-W53 20"},
    {"%G-W%V", fields(2024, 12, 30), "2025-W01"},
    {"%G-W%V", fields(2026, 12, 31), "2026-W53"},
    {"%G-W%V", fields(2010, 1, 3), "2009-W53"},
    {"%G-W%V", fields(2100, 1, 1), "2099-W53"},
    {"%G-W%V", fields(2100, 12, 31), "2100-W52"},
    {"%H %I %k %l %p", fields(2026, 1, 1, 0, 5), "00 12  0 12 AM"},
    {"%H %I %k %l %p", fields(2026, 1, 1, 12, 5), "12 12 12 12 PM"},
    {"%H %I %k %l %p", fields(2026, 1, 1, 23, 5), "23 11 23 11 PM"},
    {"%H %I %k %l %p", fields(2026, 1, 1, 9, 5), "09 09  9  9 AM"},
    {"%j", fields(2024, 12, 31), "366"},
    {"%j", fields(2023, 12, 31), "365"},
    {"%j", fields(2100, 12, 31), "365"},
    {"%j", fields(2024, 1, 1), "001"},
    {"%j", fields(1850, 6, 1), "001"},
    {"%m %M %S", fields(2026, 2, 3, 4, 5, 6), "02 05 06"},
    {"a%nb%tc", fields(2026, 1, 1), "a\nb\tc"},
    {"%r", fields(2026, 1, 1, 15, 4, 5), "03:04:05 PM"},
    {"%R %T", fields(2026, 1, 1, 15, 4, 5), "15:04 15:04:05"},
    {"%s", fields(2026, 12, 13, 1, 48, 25), "1797126505"},
    {"%s", fields(1970, 1, 1), "0"},
    {"%s", fields(2100, 1, 1), "4294967295"},
    {"%u %w", fields(2026, 12, 13), "7 0"},
    {"%u %w", fields(2026, 12, 14), "1 1"},
    {"%U %W", fields(1970, 1, 1), "00 00"},
    {"%U %W", fields(1970, 1, 4), "01 00"},
    {"%U %W", fields(1970, 1, 5), "01 01"},
    {"%U %W", fields(2026, 12, 31), "52 52"},
    {"%v", fields(2026, 3, 5), " 5-Mar-2026"},
    {"%x", fields(2026, 12, 13), "Sunday, December 13, 2026"},
    {"%X|%Q", fields(2026, 12, 13, 13, 2, 3), "1:02:03 PM|1:02 PM"},
    {"%Z", fields(2026, 12, 13), "?"},
    {"%z", fields(2026, 12, 13), "-0500"},
    {"%z", fields(2026, 7, 13), "-0400"},
    {"%+", fields(2026, 12, 13, 1, 48, 25), "Sun, 13 Dec 2026 01:48:25 -0500"},
    {"%m%/%d%:%M", fields(2026, 12, 13, 1, 48), "12/13:48"},
    {"%Ey %Od %EY", fields(2026, 12, 13), "26 13 2026"},
    {"100%% %q %_", fields(2026, 12, 13), "100% q _"},
    {"%Y%", fields(2026, 12, 13), "2026"},
    {"%Y%E", fields(2026, 12, 13), "2026"},
    // A month outside 1 to 12 or a day of week above 6 prints no name; numbers still print.
    {"[%b][%B][%m]", TimeFields{2026, 13, 1, 0, 0, 0, 0}, "[][][13]"},
    {"[%a][%A][%w]", TimeFields{2026, 1, 1, 0, 0, 0, 7}, "[][][7]"},
};

class Directive : public TimeTest, public ::testing::WithParamInterface<DirectiveCase> {};

TEST_P(Directive, PrintsTheTableEntry) {
  const DirectiveCase& c = GetParam();
  EXPECT_EQ(format_checked(c.format, c.f), c.expected) << c.format << " " << iso(c.f);
}

INSTANTIATE_TEST_SUITE_P(FormatTime, Directive, ::testing::ValuesIn(kDirectives));

TEST_F(TimeTest, ChosenIntroducerLeavesPercentAsText) {
  const TimeFields f = fields(2026, 12, 13, 1, 2, 3);
  EXPECT_EQ(format_checked("#Y#m#d %Y", f, '#'), "20261213 %Y");
  EXPECT_EQ(format_checked("#F #T #+", f, '#'),
            "2026-12-13 01:02:03 Sun, 13 Dec 2026 01:02:03 -0500");
  EXPECT_EQ(format_checked("%Y", f, 0), "2026");
}

TEST_F(TimeTest, FormatLengthAndZeroBytesEndTheFormat) {
  const TimeFields f = fields(2026, 12, 13);
  EXPECT_EQ(format_checked("%Y-%m-%d", f, 0, 5), "2026-12");
  EXPECT_EQ(format_checked("%Y-%m-%d", f, 0, 4), "2026-");
  EXPECT_EQ(format_checked("%Y-%m-%d", f, 0, 0), "");
  EXPECT_EQ(format_checked("%Y\0%m", f, 0, 6), "2026");
  EXPECT_EQ(format_checked("%Y%", f, 0, 2), "2026");
  EXPECT_EQ(format_time(nullptr, 0, nullptr, -1, &f, 0), 0);
  char out[8] = "xxxxxxx";
  EXPECT_EQ(format_time(out, sizeof(out), "%Y", -1, nullptr, 0), 0);
  EXPECT_EQ(out[0], '\0');
  EXPECT_EQ(format_time(out, sizeof(out), nullptr, -1, &f, 0), 0);
}

#if !defined(_WIN32)
// The numeric directives mean what the C library's do, over the whole range of the value.
TEST_F(TimeTest, NumericDirectivesMatchStrftime) {
  const char* const kFormat =
      "%C %d %e %G %g %H %I %j %k %l %m %M %S %u %U %V %w %W %y %Y %D %F %R %T";
  for (uint64_t v = 0; v <= 0xFFFFFFFFu; v += 86400ull * 5 + 7 * 3600 + 61) {
    const auto value = static_cast<uint32_t>(v);
    const time_t t = static_cast<time_t>(value);
    struct tm tm {};
    gmtime_r(&t, &tm);
    char expected[256];
    strftime(expected, sizeof(expected), kFormat, &tm);
    ASSERT_EQ(format_checked(kFormat, of_value(value)), expected) << value;
  }
}
#endif

// ---- Bounded writes ----

// Every size from 0 to the full length plus one: the output is the full text cut at size - 1
// (ASCII here), terminated, inside intact guards; size 0 writes nothing.
TEST_F(TimeTest, EverySizeWritesAPrefixAndATerminator) {
  const TimeFields f = fields(2026, 12, 13, 1, 48, 25);
  for (const char* format : {"%+", "%c %j %G", "x%Y%%%n%Z%f", "%x %X %s"}) {
    const std::string full = format_checked(format, f);
    for (size_t size = 0; size <= full.size() + 1; ++size) {
      std::vector<char> buffer(size + 16, '\x5A');
      const int32_t n =
          format_time(buffer.data() + 8, static_cast<uint32_t>(size), format, -1, &f, 0);
      if (size == 0) {
        EXPECT_EQ(n, 0);
      } else {
        const std::string got(buffer.data() + 8, static_cast<size_t>(n));
        EXPECT_EQ(buffer[8 + static_cast<size_t>(n)], '\0');
        // Locale forms are whole or absent, so "%x %X %s" may come out shorter than size - 1.
        if (std::string(format) != "%x %X %s") {
          EXPECT_EQ(got, full.substr(0, size - 1)) << format << " size " << size;
        } else {
          EXPECT_LE(got.size(), size - 1);
        }
      }
      for (size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(buffer[i], '\x5A');
        EXPECT_EQ(buffer[8 + size + i], '\x5A') << format << " size " << size;
      }
    }
  }
}

// The short forms print what their spelled-out formats print, byte for byte at every size and in
// measure mode, with multi-byte names and with fields outside their ranges.
TEST_F(TimeTest, ShortFormsMatchTheirSpelledOutFormatsAtEverySize) {
  struct Case {
    const char* short_form;
    const char* spelled_out;
    char introducer;
  };
  const Case cases[] = {
      {"%+", "%a, %d %b %Y %H:%M:%S %z", '%'},
      {"[%+]%+", "[%a, %d %b %Y %H:%M:%S %z]%a, %d %b %Y %H:%M:%S %z", '%'},
      {"#+", "#a, #d #b #Y #H:#M:#S #z", '#'},
      {"%c|%r|%v", "%a %b %e %H:%M:%S %Y|%I:%M:%S %p|%e-%b-%Y", '%'},
      {"%D %F %R %T", "%m/%d/%y %Y-%m-%d %H:%M %H:%M:%S", '%'},
  };
  const TimeFields dates[] = {
      fields(2026, 12, 13, 1, 48, 25),        fields(2026, 7, 4, 23, 5, 9), fields(1986, 4, 27, 2),
      TimeFields{5, 13, 0, 150, 99, 1000, 7},  // year 2005; no month or day name
      TimeFields{2106, 0, 40, 24, 60, 61, 9},
  };
  for (const FakeLocale locale : {FakeLocale::kEnglish, FakeLocale::kMadeUp}) {
    FakePlatform::locale = locale;
    format::reset_time_names();
    for (const Case& c : cases) {
      for (const TimeFields& f : dates) {
        const std::string whole = format_checked(c.short_form, f, c.introducer);
        ASSERT_EQ(whole, format_checked(c.spelled_out, f, c.introducer)) << c.short_form;
        for (uint32_t size = 1; size <= whole.size() + 1; ++size) {
          char got[256];
          char want[256];
          const int32_t n = format_time(got, size, c.short_form, -1, &f, c.introducer);
          const int32_t m = format_time(want, size, c.spelled_out, -1, &f, c.introducer);
          ASSERT_EQ(std::string(got, static_cast<size_t>(n)),
                    std::string(want, static_cast<size_t>(m)))
              << c.short_form << " " << iso(f) << " size " << size;
        }
      }
    }
  }
}

// Bytes that are not whole characters are cut on their own: two stray bytes that would make one
// character together are still two pieces, and the first fits without the second.
TEST_F(TimeTest, StrayBytesAreCutOnTheirOwn) {
  const TimeFields f = fields(2026, 12, 13);
  struct Case {
    const char* format;
    uint32_t size;
    const char* expected;
  };
  const Case cases[] = {
      {"a%\xc3%\xa9", 2, "a"},
      {"a%\xc3%\xa9", 3, "a\xc3"},
      {"a%\xc3%\xa9", 4, "a\xc3\xa9"},
      {"%d%\xc3%\xa9%d", 4, "13\xc3"},
      {"%d\xc3%d", 4, "13\xc3"},
      // A whole character as conversion is whole or absent.
      {"%d%\xc3\xa9", 4, "13"},
      {"%d%\xc3\xa9", 5, "13\xc3\xa9"},
  };
  for (const Case& c : cases) {
    char out[16];
    const int32_t n = format_time(out, c.size, c.format, -1, &f, 0);
    EXPECT_EQ(std::string(out, static_cast<size_t>(n)), c.expected) << c.format << " " << c.size;
  }
}

TEST_F(TimeTest, LocaleFormsPrintWholeOrNothing) {
  const TimeFields f = fields(2026, 12, 13, 13, 2, 3);
  char out[16];
  EXPECT_EQ(format_time(out, 11, "%X", -1, &f, 0), 10);  // "1:02:03 PM" fits exactly
  EXPECT_STREQ(out, "1:02:03 PM");
  EXPECT_EQ(format_time(out, 10, "%X", -1, &f, 0), 0);
  EXPECT_STREQ(out, "");
  // Nothing follows a piece that did not fit: "!" alone would leave a hole.
  EXPECT_EQ(format_time(out, 10, "%X!", -1, &f, 0), 0);
  EXPECT_STREQ(out, "");
  FakePlatform::date_forms_fail = true;
  EXPECT_EQ(format_checked("[%x][%X][%Q]", f), "[][][]");
}

// ---- Locale names ----

TEST_F(TimeTest, MadeUpLocaleNamesAndDesignators) {
  FakePlatform::locale = FakeLocale::kMadeUp;
  const TimeFields f = fields(2026, 12, 13, 13, 2, 3);
  EXPECT_EQ(format_checked("%B|%b|%A|%a", f),
            "M\xc3\xa9s\xe2\x82\xacL|Dec\xf0\x9f\x98\x80|D\xc3\xadSunday|Su");
  EXPECT_EQ(format_checked("%p %m%/%d %H%:%M", f),
            "nachm. 12\xc2\xb7"
            "13 13h02");
  EXPECT_EQ(format_checked("%p", fields(2026, 1, 1, 11)), "vorm.");
}

TEST_F(TimeTest, NamesAreCutBetweenCharacters) {
  FakePlatform::locale = FakeLocale::kMadeUp;
  const TimeFields f = fields(2026, 12, 13);
  // "Dec" and a four-byte character: with room for 3 to 6 bytes only "Dec" fits.
  for (uint32_t size = 4; size <= 7; ++size) {
    char out[16];
    EXPECT_EQ(format_time(out, size, "%b", -1, &f, 0), 3) << size;
    EXPECT_STREQ(out, "Dec");
  }
  char out[16];
  EXPECT_EQ(format_time(out, 8, "%b", -1, &f, 0), 7);
  // Nothing follows a cut name: "Dec13" would leave a hole where the rest of the name was.
  EXPECT_EQ(format_time(out, 6, "%b%d", -1, &f, 0), 3);
  EXPECT_STREQ(out, "Dec");
}

TEST_F(TimeTest, UnreadableNamesFallBackToEnglishAbbreviations) {
  FakePlatform::locale = FakeLocale::kUnreadable;
  EXPECT_EQ(format_checked("%A %a %B %b %p%/%:", fields(2026, 12, 13, 13)), "Sun Sun Dec Dec PM/:");
}

// The names live in the formatter's locale cache: read once for the names and the number items
// alike, and taken up again only at a multiple of 8192 uses once 10 minutes have passed.
TEST_F(TimeTest, NamesShareTheLocaleCacheAndRefreshAfter8192UsesAndTenMinutes) {
  const TimeFields f = fields(2026, 12, 13);
  EXPECT_EQ(format_checked("%B", f), "December");
  const uint32_t reads = FakePlatform::locale_reads.load();
  EXPECT_GT(reads, 0u);
  char number[32];
  EXPECT_EQ(format_into(number, sizeof number, "%'d", 1234567), 9);
  EXPECT_EQ(FakePlatform::locale_reads.load(), reads) << "the numbers use the same read";
  FakePlatform::locale = FakeLocale::kMadeUp;
  for (int i = 0; i < 9000; ++i) format_time(nullptr, 0, "%B", -1, &f, 0);
  EXPECT_EQ(FakePlatform::locale_reads.load(), reads) << "10 minutes have not passed";
  EXPECT_EQ(format_checked("%B", f), "December");
  advance(11 * 60 * 1000);
  for (int i = 0; i < 8192; ++i) format_time(nullptr, 0, "%B", -1, &f, 0);
  EXPECT_GT(FakePlatform::locale_reads.load(), reads);
  EXPECT_EQ(format_checked("%B", f), "M\xc3\xa9s\xe2\x82\xacL");
  EXPECT_EQ(format_checked("%a%/", f), "Su\xc2\xb7");
}

// A name with its length in one step: the same text as the locale cache's copy, for every item and
// index (out of range too), names ending on a word boundary ("Thursday") and names cut at 63
// bytes between characters.
TEST_F(TimeTest, NamesWithTheirLengthAreTheLocaleCachesText) {
  using format::TimeName;
  for (const FakeLocale locale :
       {FakeLocale::kEnglish, FakeLocale::kMadeUp, FakeLocale::kUnreadable, FakeLocale::kLong}) {
    FakePlatform::locale = locale;
    format::reset_time_names();
    for (int item = 0; item <= static_cast<int>(TimeName::kDayAbbrev); ++item) {
      for (int index = -1; index <= 12; ++index) {
        char expected[format::kNameSize];
        format::locale_text(static_cast<format::LocaleText>(item), index, expected);
        char got[format::kTimeNameSize];
        std::memset(got, '?', sizeof got);
        const size_t n = format::time_name(static_cast<TimeName>(item), index, got);
        ASSERT_EQ(std::string(got, n), expected) << item << " " << index;
        ASSERT_EQ(got[n], '\0');
        ASSERT_LT(n, format::kTimeNameSize);
      }
    }
  }
  FakePlatform::locale = FakeLocale::kLong;
  format::reset_time_names();
  EXPECT_EQ(format_checked("%B", fields(2026, 12, 13)), std::string(63, 'x'));
  EXPECT_EQ(format_checked("%B", fields(2026, 1, 13)), std::string(57, 'x'));
  std::string sunday;  // 34 two-byte characters, cut to 31
  for (int i = 0; i < 31; ++i) sunday += "\xc3\xa9";
  EXPECT_EQ(format_checked("%A", fields(2026, 12, 13)), sunday);
}

TEST_F(TimeTest, NamesNeedNoHeap) {
  FailingHeap heap(1, true);
  EXPECT_EQ(format_checked("%B %a", fields(2026, 12, 13)), "December Sun");
  EXPECT_EQ(FailingHeap::allocations(), 0);
}

}  // namespace
}  // namespace orvex::test
