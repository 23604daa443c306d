// Local time rules: the daylight delta under injected zones, the caches and their refresh
// rules, the engine's time conversions, the POSIX stand-in's zones against the C library's
// localtime_r, and the shared caches under concurrent use.
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/failing_heap.h"
#include "tests/unit/time_fixture.h"

namespace orvex::test {
namespace {

using format::daylight_delta;

struct DeltaCase {
  const char* what;
  TimeFields local;
  int32_t delta;
};

class ZoneRules : public TimeTest {
 protected:
  void expect(const std::vector<DeltaCase>& cases) {
    for (const DeltaCase& c : cases) EXPECT_EQ(daylight_delta(c.local), c.delta) << c.what;
  }
};

TEST_F(ZoneRules, UnitedStatesRulesFrom2007) {
  expect({
      {"2007-03-11 01:59", fields(2007, 3, 11, 1, 59), 0},
      {"2007-03-11 02:00", fields(2007, 3, 11, 2), 3600},
      {"2026-07-01", fields(2026, 7, 1), 3600},
      {"2026-11-01 01:00", fields(2026, 11, 1, 1), 3600},
      {"2026-11-01 02:00", fields(2026, 11, 1, 2), 0},
      {"2026-12-13", fields(2026, 12, 13), 0},
  });
}

TEST_F(ZoneRules, UnitedStatesZoneUsesTheOlderRulesBefore2007) {
  expect({
      {"2006-03-15 (March is not yet daylight time)", fields(2006, 3, 15), 0},
      {"2006-04-02 01:00", fields(2006, 4, 2, 1), 0},
      {"2006-04-02 02:00 (first Sunday of April)", fields(2006, 4, 2, 2), 3600},
      {"2006-10-29 01:00", fields(2006, 10, 29, 1), 3600},
      {"2006-10-29 02:00 (last Sunday of October)", fields(2006, 10, 29, 2), 0},
      {"2006-11-02", fields(2006, 11, 2), 0},
      {"1986-04-06 (before 1987 the last Sunday of April)", fields(1986, 4, 6, 12), 0},
      {"1986-04-27 02:00", fields(1986, 4, 27, 2), 3600},
  });
}

TEST_F(ZoneRules, SouthernDaylightTimeSpansTheTurnOfTheYear) {
  use_zone(sydney());
  expect({
      {"January", fields(2026, 1, 15), 3600},
      {"December", fields(2026, 12, 31, 23), 3600},
      {"July", fields(2026, 7, 1), 0},
      {"2026-04-05 02:00 (before 3:00)", fields(2026, 4, 5, 2), 3600},
      {"2026-04-05 03:00", fields(2026, 4, 5, 3), 0},
      {"2026-10-04 01:00", fields(2026, 10, 4, 1), 0},
      {"2026-10-04 02:00", fields(2026, 10, 4, 2), 3600},
  });
  EXPECT_EQ(format_checked("%z", fields(2026, 1, 15)), "+1100");
  EXPECT_EQ(format_checked("%z", fields(2026, 7, 15)), "+1000");
}

TEST_F(ZoneRules, OtherZonesBefore1987TakeTheLastWeekdayForTheFirstRule) {
  // Daylight time from the second Sunday of March to the first Sunday of October: not the
  // United States rules, so 1986 starts it on the last Sunday of March (the 30th).
  use_zone(zone(0, rule(3, 2, 0, 2), rule(10, 1, 0, 2)));
  expect({
      {"1987-03-08 02:00", fields(1987, 3, 8, 2), 3600},
      {"1986-03-09 02:00", fields(1986, 3, 9, 2), 0},
      {"1986-03-30 02:00", fields(1986, 3, 30, 2), 3600},
      {"1986-10-05 02:00", fields(1986, 10, 5, 2), 0},
  });
}

TEST_F(ZoneRules, ZonesWithoutDaylightTime) {
  use_zone(tokyo());
  EXPECT_EQ(daylight_delta(fields(2026, 7, 1)), 0);
  EXPECT_EQ(format_checked("%z", fields(2026, 7, 1)), "+0900");
  use_zone(zone(-330));
  EXPECT_EQ(format_checked("%z", fields(2026, 7, 1)), "+0530");
  use_zone(zone(570));
  EXPECT_EQ(format_checked("%z", fields(2026, 7, 1)), "-0930");
  // Transition dates tied to a year, or equal biases, are no usable rules.
  platform::TimeZoneInformation dated = us_eastern();
  dated.daylight_date.year = 2026;
  use_zone(dated);
  EXPECT_EQ(daylight_delta(fields(2026, 7, 1)), 0);
  platform::TimeZoneInformation flat = us_eastern();
  flat.daylight_bias = 0;
  use_zone(flat);
  EXPECT_EQ(daylight_delta(fields(2026, 7, 1)), 0);
}

TEST_F(ZoneRules, NoZoneInformationMeansUniversalTimeWithTheFallbackRules) {
  no_zone();
  EXPECT_EQ(daylight_delta(fields(2026, 7, 1)), 3600);
  EXPECT_EQ(daylight_delta(fields(2026, 1, 1)), 0);
  EXPECT_EQ(daylight_delta(fields(2006, 4, 2, 2)), 3600);
  EXPECT_EQ(daylight_delta(fields(2006, 3, 20)), 0);
  EXPECT_EQ(format_checked("%z", fields(2026, 7, 1)), "+0100");
  EXPECT_EQ(format_checked("%z", fields(2026, 1, 1)), "+0000");
  EXPECT_EQ(format::utc_to_local(1797126505u), 1797126505u);  // December: no delta
}

// ---- Caches ----

std::string iso_date(const TimeFields& f) {
  return std::to_string(f.year) + "-" + std::to_string(f.month) + "-" + std::to_string(f.day) +
         " " + std::to_string(f.hour) + "h";
}

TEST_F(TimeTest, TheZoneIsReadAtMostOncePer1024Milliseconds) {
  FakePlatform::tick = 1024 * 10;
  format::reset_time_caches();
  EXPECT_EQ(daylight_delta(fields(2026, 7, 1)), 3600);
  EXPECT_EQ(FakePlatform::zone_reads.load(), 1u);
  FakePlatform::zones[0] = tokyo();
  advance(1023);
  EXPECT_EQ(daylight_delta(fields(2026, 7, 1)), 3600);  // same tick: the old snapshot
  EXPECT_EQ(FakePlatform::zone_reads.load(), 1u);
  advance(1);
  EXPECT_EQ(daylight_delta(fields(2026, 7, 1)), 0);
  EXPECT_EQ(FakePlatform::zone_reads.load(), 2u);
}

// The positions of each year's transitions are kept for many years at once. Warm answers over
// dates that jump between years (some a multiple of 64 years apart), alternating between zones,
// must equal answers from empty caches.
TEST_F(TimeTest, KeptTransitionsOfManyYearsAnswerAsEmptyCachesDo) {
  const platform::TimeZoneInformation zones[] = {
      us_eastern(), sydney(), zone(0, rule(3, 5, 0, 1), rule(10, 5, 0, 2)),
      zone(-120, rule(4, 1, 5, 0), rule(9, 4, 4, 23), -30)};
  std::vector<TimeFields> dates;
  uint64_t seed = 7;
  for (int i = 0; i < 300; ++i) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    const auto year = static_cast<uint16_t>(1970 + (seed >> 33) % 137);
    const auto month = static_cast<uint16_t>(1 + (seed >> 20) % 12);
    const auto day = static_cast<uint16_t>(1 + (seed >> 12) % format::days_in_month(year, month));
    dates.push_back(fields(year, month, day, static_cast<uint16_t>((seed >> 4) % 24)));
    // The same date 64 years on.
    const auto later = static_cast<uint16_t>(year + 64);
    if (later <= 2106) {
      const auto last = static_cast<uint16_t>(format::days_in_month(later, month));
      dates.push_back(fields(later, month, day < last ? day : last, dates.back().hour));
    }
  }
  for (uint16_t year : {1986, 1987, 2006, 2007, 2050, 2070, 2100}) {
    for (uint16_t day = 1; day <= 31; ++day) {
      // Around the transitions: every day of the rules' months at their hours.
      dates.push_back(fields(year, 3, day, 2));
      dates.push_back(fields(year, 4, day % 30 + 1, 0));
      dates.push_back(fields(year, 10, day, 1));
      dates.push_back(fields(year, 11, day % 30 + 1, 2));
    }
  }
  std::vector<std::vector<int32_t>> cold;
  for (const auto& z : zones) {
    FakePlatform::zones[0] = z;
    cold.emplace_back();
    for (const TimeFields& date : dates) {
      format::reset_time_caches();
      cold.back().push_back(daylight_delta(date));
    }
  }
  format::reset_time_caches();
  for (int round = 0; round < 2; ++round) {
    for (size_t z = 0; z < std::size(zones); ++z) {
      FakePlatform::zones[0] = zones[z];
      advance(1024);  // the next use reads the zone again and finds another one
      for (size_t i = 0; i < dates.size(); ++i) {
        ASSERT_EQ(daylight_delta(dates[i]), cold[z][i])
            << "zone " << z << " " << iso_date(dates[i]);
      }
    }
  }
}

TEST_F(TimeTest, CurrentOffsetIsKeptForItsTick) {
  FakePlatform::tick = 1024 * 10;
  EXPECT_EQ(format::local_offset_now(), -5 * 3600);  // December in New York
  FakePlatform::local_time = platform::SystemTime{2026, 7, 3, 1, 12, 0, 0, 0};
  EXPECT_EQ(format::local_offset_now(), -5 * 3600);
  advance(1024);
  EXPECT_EQ(format::local_offset_now(), -4 * 3600);
}

TEST_F(TimeTest, UtcToLocalThroughTheTransitionTable) {
  struct Case {
    uint32_t utc;
    uint32_t local;
  };
  // New York, with the current offset of December (-5 h).
  const Case cases[] = {
      {1797126505u, 1797126505u - 5 * 3600},  // 2026-12-13 01:48:25 UTC
      {1783000000u, 1783000000u - 4 * 3600},  // 2026-07-02
      {1173596400u, 1173596400u - 4 * 3600},  // 2007-03-11 07:00 UTC = 02:00 EST: daylight
      {1173592800u, 1173592800u - 5 * 3600},  // 2007-03-11 06:00 UTC = 01:00 EST
      {20000u, 2000u},                        // before the first bracket
      {4000000000u, 4000000000u - 4 * 3600},  // 2096-10-02: after the last bracket
      {4010000000u, 4010000000u - 5 * 3600},  // 2097-01-26
      {3990000000u, 3990000000u - 4 * 3600},  // 2096-06-08
  };
  const uint32_t builds = format::transition_stats().builds;
  for (int round = 0; round < 30; ++round) {  // repeated lookups narrow the brackets
    for (const Case& c : cases) EXPECT_EQ(format::utc_to_local(c.utc), c.local) << c.utc;
  }
  const format::TransitionStats stats = format::transition_stats();
  EXPECT_EQ(stats.brackets, 128u);
  EXPECT_EQ(stats.builds, builds + 1);
}

TEST_F(TimeTest, ChangedZoneDropsTheTransitionTable) {
  EXPECT_EQ(format::utc_to_local(1783000000u), 1783000000u - 4 * 3600);
  const uint32_t builds = format::transition_stats().builds;
  FakePlatform::zone_index = 1;  // Tokyo: another bias
  advance(1024);
  EXPECT_EQ(format::utc_to_local(1783000000u), 1783000000u + 9 * 3600);
  EXPECT_EQ(format::transition_stats().builds, builds + 1);
  EXPECT_EQ(format::transition_stats().brackets, 0u);
  // The same bias with other rules (Eastern time without daylight time) drops it as well.
  FakePlatform::zones[1] = zone(300);
  advance(1024);
  EXPECT_EQ(format::utc_to_local(1783000000u), 1783000000u - 5 * 3600);
  EXPECT_EQ(format::transition_stats().builds, builds + 2);
  // A re-read that finds the same zone keeps the table.
  advance(1024);
  EXPECT_EQ(format::utc_to_local(1783000000u), 1783000000u - 5 * 3600);
  EXPECT_EQ(format::transition_stats().builds, builds + 2);
}

TEST_F(TimeTest, LookupOfZeroReleasesTheTable) {
  EXPECT_EQ(format::utc_to_local(1783000000u), 1783000000u - 4 * 3600);
  EXPECT_EQ(format::transition_stats().brackets, 128u);
  EXPECT_EQ(format::utc_to_local(0), 0u - 5 * 3600);  // 1969-12-31 19:00 EST, wrapped
  EXPECT_EQ(format::transition_stats().brackets, 0u);
  EXPECT_EQ(format::utc_to_local(1783000000u), 1783000000u - 4 * 3600);
  EXPECT_EQ(format::transition_stats().brackets, 128u);
}

TEST_F(TimeTest, WithoutHeapEveryLookupEvaluatesTheRules) {
  FailingHeap heap(1, true);
  EXPECT_EQ(format::utc_to_local(1783000000u), 1783000000u - 4 * 3600);
  EXPECT_EQ(format::utc_to_local(1797126505u), 1797126505u - 5 * 3600);
  EXPECT_EQ(format::transition_stats().brackets, 0u);
}

// ---- The engine's time conversions ----

TEST_F(TimeTest, TimeValueForms) {
  using format::TimeValueForm;
  auto print = [](uint32_t value, bool universal, TimeValueForm form, const char* parameter = "",
                  uint64_t room = 100) {
    char out[128];
    const uint64_t measured = format::format_time_value(nullptr, 0, value, universal, form,
                                                        parameter, std::strlen(parameter));
    const uint64_t n = format::format_time_value(out, room, value, universal, form, parameter,
                                                 std::strlen(parameter));
    if (room >= measured) {
      EXPECT_EQ(n, measured);
    }
    return std::string(out, n);
  };
  const uint32_t july = 1783000000u;  // 2026-07-02 13:46:40
  EXPECT_EQ(print(july, false, TimeValueForm::kParameter, "#Y-#m-#d %Y"), "2026-07-02 %Y");
  EXPECT_EQ(print(july, false, TimeValueForm::kCompact), "20260702134640-0400");
  EXPECT_EQ(print(july, false, TimeValueForm::kCompact, "", 19), "20260702134640-0400");
  EXPECT_EQ(print(july, false, TimeValueForm::kCompact, "", 18), "");
  EXPECT_EQ(print(july, true, TimeValueForm::kCompact), "20260702134640Z");
  EXPECT_EQ(print(july, true, TimeValueForm::kCompact, "", 14), "");
  EXPECT_EQ(print(july, true, TimeValueForm::kParameter, "#F #T"), "2026-07-02 09:46:40");
  EXPECT_EQ(print(july, false, TimeValueForm::kLocaleDateTime), "7/2/2026 1:46:40 PM");
  EXPECT_EQ(print(july, true, TimeValueForm::kLocaleDateTime), "7/2/2026 9:46:40 AM");
  EXPECT_EQ(print(july, false, TimeValueForm::kLocaleDate), "7/2/2026");
  // 0 is now: the local clock for local values, the system clock for universal ones.
  EXPECT_EQ(print(0, false, TimeValueForm::kCompact), "20261212204825-0500");
  EXPECT_EQ(print(0, true, TimeValueForm::kCompact), "20261213014825Z");
  EXPECT_EQ(print(0, true, TimeValueForm::kLocaleDate), "12/12/2026");
}

// ---- The POSIX stand-in's zone against the C library ----

#if !defined(_WIN32)

// Sets TZ for the stand-in and the C library alike; restores it afterwards.
class HostZone : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = getenv("TZ");
    had_tz_ = tz != nullptr;
    if (had_tz_) saved_ = tz;
  }
  void TearDown() override {
    if (had_tz_) {
      setenv("TZ", saved_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
    format::reset_time_caches();
  }
  void use(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
    format::reset_time_caches();
  }

  bool had_tz_ = false;
  std::string saved_;
};

struct HostCase {
  const char* tz;
  int first_year;  // the years where the library's rules and the zone's agree
  int last_year;
};

class HostZoneMatches : public HostZone, public ::testing::WithParamInterface<HostCase> {};

// Away from the days of a change (where the library's hour-granular rules and its use of the
// current offset for the guess are allowed to differ), offsets equal localtime_r's.
TEST_P(HostZoneMatches, OffsetsEqualLocaltime) {
  const HostCase& c = GetParam();
  const bool file = std::strpbrk(c.tz, "0123456789") == nullptr;  // a zone name, not a rule
  if (file && access((std::string("/usr/share/zoneinfo/") + c.tz).c_str(), R_OK) != 0) {
    GTEST_SKIP() << "no zoneinfo for " << c.tz;
  }
  use(c.tz);
  TimeFields start{static_cast<uint16_t>(c.first_year), 1, 1, 0, 0, 0, 0};
  TimeFields end{static_cast<uint16_t>(c.last_year), 12, 31, 0, 0, 0, 0};
  const uint32_t from = fields_to_time(&start);
  const uint32_t to = fields_to_time(&end);
  uint64_t seed = 0x9E3779B97F4A7C15ull;
  int compared = 0;
  for (int i = 0; i < 3000; ++i) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    const uint32_t utc = from + static_cast<uint32_t>((seed >> 33) % (to - from));
    auto gmtoff = [](uint32_t v) {
      const time_t t = static_cast<time_t>(v);
      struct tm tm {};
      localtime_r(&t, &tm);
      return tm.tm_gmtoff;
    };
    const long offset = gmtoff(utc);
    if (gmtoff(utc - 86400) != offset || gmtoff(utc + 86400) != offset) continue;
    ASSERT_EQ(static_cast<int64_t>(format::utc_to_local(utc)) - utc, offset) << c.tz << " " << utc;
    TimeFields local{};
    time_to_fields(utc + static_cast<uint32_t>(offset), &local);
    ASSERT_EQ(format::local_offset_at(local), offset) << c.tz << " " << utc;
    ++compared;
  }
  EXPECT_GT(compared, 2500);
}

INSTANTIATE_TEST_SUITE_P(
    FormatZone, HostZoneMatches,
    ::testing::Values(HostCase{"EST5EDT,M3.2.0,M11.1.0", 2007, 2099},
                      HostCase{"CET-1CEST,M3.5.0,M10.5.0/3", 1987, 2099},
                      HostCase{"AEST-10AEDT,M10.1.0,M4.1.0/3", 1987, 2099},
                      HostCase{"NZST-12NZDT,M9.5.0,M4.1.0/3", 1987, 2099},
                      HostCase{"<-03>3<-02>,M3.2.0/-2,M11.1.0/-1", 2007, 2099},
                      HostCase{"JST-9", 1970, 2099}, HostCase{"<+0530>-5:30", 1970, 2099},
                      HostCase{"<-0930>9:30", 1970, 2099}, HostCase{"UTC0", 1970, 2099},
                      HostCase{"America/New_York", 2008, 2099},
                      HostCase{"Europe/Berlin", 1997, 2099},
                      HostCase{"Australia/Sydney", 2009, 2099}),
    [](const ::testing::TestParamInfo<HostCase>& info) {
      std::string name;
      for (const char* p = info.param.tz; *p != '\0' && name.size() < 24; ++p) {
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      }
      return name + "_" + std::to_string(info.index);
    });

// Every hour of 1970 to 2037, in zones of both hemispheres, with half-hour offsets, a half-hour
// daylight delta and a negative one: the offset that universal time gets equals localtime_r's.
// The C library applies one rule to every year, so each era of the library's rules (United
// States rules before 2007, the first rule on the last weekday before 1987) is compared with the
// C library running that era's rule.
struct Era {
  int first_year;
  int last_year;
  const char* rule;  // the rule the C library runs for these years
};
struct SweepZone {
  const char* tz;  // the zone the library reads
  std::vector<Era> eras;
};

TEST_F(HostZone, EveryHourFrom1970To2037MatchesLocaltime) {
  const std::vector<SweepZone> zones = {
      {"EST5EDT,M3.2.0,M11.1.0",
       {{1970, 1986, "EST5EDT,M4.5.0,M10.5.0"},
        {1987, 2006, "EST5EDT,M4.1.0,M10.5.0"},
        {2007, 2037, "EST5EDT,M3.2.0,M11.1.0"}}},
      {"NST3:30NDT,M3.2.0,M11.1.0",
       {{1970, 1986, "NST3:30NDT,M4.5.0,M10.5.0"},
        {1987, 2006, "NST3:30NDT,M4.1.0,M10.5.0"},
        {2007, 2037, "NST3:30NDT,M3.2.0,M11.1.0"}}},
      {"CET-1CEST,M3.5.0,M10.5.0/3", {{1970, 2037, "CET-1CEST,M3.5.0,M10.5.0/3"}}},
      {"GMT0BST,M3.5.0/1,M10.5.0", {{1970, 2037, "GMT0BST,M3.5.0/1,M10.5.0"}}},
      {"IST-1GMT0,M10.5.0,M3.5.0/1", {{1970, 2037, "IST-1GMT0,M10.5.0,M3.5.0/1"}}},
      {"AEST-10AEDT,M10.1.0,M4.1.0/3",
       {{1970, 1986, "AEST-10AEDT,M10.1.0,M4.5.0/3"},
        {1987, 2037, "AEST-10AEDT,M10.1.0,M4.1.0/3"}}},
      {"ACST-9:30ACDT,M10.1.0,M4.1.0/3",
       {{1970, 1986, "ACST-9:30ACDT,M10.1.0,M4.5.0/3"},
        {1987, 2037, "ACST-9:30ACDT,M10.1.0,M4.1.0/3"}}},
      {"<+1030>-10:30<+11>-11,M10.1.0,M4.1.0",
       {{1970, 1986, "<+1030>-10:30<+11>-11,M10.1.0,M4.5.0"},
        {1987, 2037, "<+1030>-10:30<+11>-11,M10.1.0,M4.1.0"}}},
      {"NZST-12NZDT,M9.5.0,M4.1.0/3",
       {{1970, 1986, "NZST-12NZDT,M9.5.0,M4.5.0/3"}, {1987, 2037, "NZST-12NZDT,M9.5.0,M4.1.0/3"}}},
      {"<-03>3<-02>,M10.3.0/0,M2.3.0/0",
       {{1970, 1986, "<-03>3<-02>,M10.3.0/0,M2.5.0/0"},
        {1987, 2037, "<-03>3<-02>,M10.3.0/0,M2.3.0/0"}}},
      {"<+0530>-5:30", {{1970, 2037, "<+0530>-5:30"}}},
      {"<-0930>9:30", {{1970, 2037, "<-0930>9:30"}}},
  };
  for (const SweepZone& z : zones) {
    for (const Era& era : z.eras) {
      TimeFields start{static_cast<uint16_t>(era.first_year), 1, 1, 0, 0, 0, 0};
      TimeFields end{static_cast<uint16_t>(era.last_year + 1), 1, 1, 0, 0, 0, 0};
      const uint32_t from = fields_to_time(&start);
      const uint32_t to = era.last_year == 2037 ? 0x7FFFFFFFu : fields_to_time(&end);
      // The C library's offsets first, then the library's under its own zone.
      use(era.rule);
      std::vector<int32_t> expected;
      expected.reserve((to - from) / 3600 + 1);
      for (uint64_t utc = from; utc < to; utc += 3600) {
        const time_t t = static_cast<time_t>(utc);
        struct tm tm {};
        localtime_r(&t, &tm);
        expected.push_back(static_cast<int32_t>(tm.tm_gmtoff));
      }
      use(z.tz);
      size_t i = 0;
      int mismatches = 0;
      for (uint64_t utc = from; utc < to && mismatches < 5; utc += 3600, ++i) {
        const auto u = static_cast<uint32_t>(utc);
        const auto offset = static_cast<int32_t>(format::utc_to_local(u) - u);
        if (offset != expected[i]) {
          ADD_FAILURE() << z.tz << " at " << u << ": " << offset << ", localtime_r " << expected[i];
          ++mismatches;
        }
      }
    }
  }
}

// The offsets printed for universal time around each change, in a southern zone with a
// negative bias and one whose daylight time is an hour behind its standard time.
TEST_F(HostZone, OffsetPrintedForUniversalTimeIsTheOneInForce) {
  struct Case {
    const char* tz;
    uint32_t utc;
    const char* expected;
  };
  const Case cases[] = {
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", 1775318399u, "02:59:59 +1100"},
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", 1775318400u, "02:00:00 +1000"},
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", 1791043199u, "01:59:59 +1000"},
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", 1791043200u, "03:00:00 +1100"},
      {"IST-1GMT0,M10.5.0,M3.5.0/1", 1792889999u, "01:59:59 +0100"},
      {"IST-1GMT0,M10.5.0,M3.5.0/1", 1792890000u, "01:00:00 +0000"},
      {"IST-1GMT0,M10.5.0,M3.5.0/1", 1774745999u, "00:59:59 +0000"},
      {"IST-1GMT0,M10.5.0,M3.5.0/1", 1774746000u, "02:00:00 +0100"},
      {"EST5EDT,M3.2.0,M11.1.0", 1225605600u, "01:00:00 -0500"},
  };
  for (const Case& c : cases) {
    use(c.tz);
    char out[64];
    format_into(out, sizeof out, "%Z{::#T #z}", c.utc);
    EXPECT_STREQ(out, c.expected) << c.tz << " " << c.utc;
  }
}

TEST_F(HostZone, NoZoneFromAFifoAnOffsetBeyondADayOrAnUnreadableName) {
  platform::TimeZoneInformation z{};
  // A FIFO named by TZ is not opened for reading until someone writes: it must not block.
  const std::string fifo =
      std::string(testing::TempDir()) + "/orvex-tz-fifo-" + std::to_string(getpid());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Only the stand-in reads it: the C library's tzset would block on it.
  for (const std::string& tz : {":" + fifo, fifo}) {
    setenv("TZ", tz.c_str(), 1);
    format::reset_time_caches();
    EXPECT_EQ(platform::sys.GetTimeZoneInformation(&z), platform::kTimeZoneIdInvalid) << tz;
  }
  unlink(fifo.c_str());
  use("/dev/zero");
  EXPECT_EQ(platform::sys.GetTimeZoneInformation(&z), platform::kTimeZoneIdInvalid);
  // Offsets beyond 24 hours are no rule ("%z" would print "+16759"); 24 hours is one.
  for (const char* tz :
       {"EST167", "EST-167", "EST25", "EST24:00:01", "EST5EDT167", "EST5EDT-25,M3.2.0,M11.1.0"}) {
    use(tz);
    EXPECT_EQ(platform::sys.GetTimeZoneInformation(&z), platform::kTimeZoneIdInvalid) << tz;
  }
  use("XST24");
  ASSERT_NE(platform::sys.GetTimeZoneInformation(&z), platform::kTimeZoneIdInvalid);
  EXPECT_EQ(z.bias, 24 * 60);
  // And without zone information the library falls back to universal time.
  use("EST167");
  char out[32];
  format_into(out, sizeof out, "%#z", 1783000000u);  // 2026-07-02 13:46:40
  EXPECT_STREQ(out, "20260702134640+0100");          // the fallback rules' daylight hour
}

TEST_F(HostZone, StandInReadsTheRuleIntoWindowsForm) {
  use("EST5EDT,M3.2.0,M11.1.0");
  platform::TimeZoneInformation z{};
  ASSERT_NE(platform::sys.GetTimeZoneInformation(&z), platform::kTimeZoneIdInvalid);
  EXPECT_EQ(z.bias, 300);
  EXPECT_EQ(z.daylight_bias, -60);
  EXPECT_EQ(z.standard_bias, 0);
  EXPECT_EQ(z.daylight_date.month, 3);
  EXPECT_EQ(z.daylight_date.day, 2);
  EXPECT_EQ(z.daylight_date.hour, 2);
  EXPECT_EQ(z.standard_date.month, 11);
  EXPECT_EQ(z.standard_date.day, 1);
  EXPECT_EQ(z.standard_name[0], 'E');
  use("");  // universal time
  ASSERT_EQ(platform::sys.GetTimeZoneInformation(&z), platform::kTimeZoneIdUnknown);
  EXPECT_EQ(z.bias, 0);
  use("JST-9");
  ASSERT_EQ(platform::sys.GetTimeZoneInformation(&z), platform::kTimeZoneIdUnknown);
  EXPECT_EQ(z.bias, -540);
  EXPECT_EQ(z.daylight_date.month, 0);
  use("Nowhere/Nothing");
  EXPECT_EQ(platform::sys.GetTimeZoneInformation(&z), platform::kTimeZoneIdInvalid);
  use("../../etc/passwd");
  EXPECT_EQ(platform::sys.GetTimeZoneInformation(&z), platform::kTimeZoneIdInvalid);
  // Julian-day transitions have no Windows form: no transitions.
  use("XST3XDT,J60,J300");
  ASSERT_NE(platform::sys.GetTimeZoneInformation(&z), platform::kTimeZoneIdInvalid);
  EXPECT_EQ(z.daylight_date.month, 0);
}

#endif  // !_WIN32

// ---- Shared caches under concurrent use (run under ThreadSanitizer in the linux-tsan lane) ----

TEST_F(TimeTest, CachesAreSafeUnderConcurrentUse) {
  // Two zones, New York and Tokyo, switched while readers convert; every answer must be one of
  // the two zones' answers, never a mixture.
  FakePlatform::zones[0] = us_eastern();
  FakePlatform::zones[1] = tokyo();
  const uint32_t july = 1783000000u;
  const uint32_t answers[] = {july - 4 * 3600, july + 9 * 3600};
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&, t] {
      const TimeFields f = fields(2026, 7, 2, 13, 46, 40);
      while (!stop.load()) {
        const uint32_t local = format::utc_to_local(july + static_cast<uint32_t>(t));
        if (local - static_cast<uint32_t>(t) != answers[0] &&
            local - static_cast<uint32_t>(t) != answers[1]) {
          bad.fetch_add(1);
        }
        char out[64];
        format_time(out, sizeof(out), "%z %A %B", -1, &f, 0);
        const std::string text(out);
        if (text != "-0400 Thursday July" && text != "+0900 Thursday July") bad.fetch_add(1);
        const int32_t now = format::local_offset_now();
        if (now != -5 * 3600 && now != 9 * 3600) bad.fetch_add(1);
      }
    });
  }
  for (int i = 0; i < 400; ++i) {
    FakePlatform::zone_index = i % 2;
    advance(1024);
    if (i % 50 == 0) format::utc_to_local(5 * 3600);  // releases the table
    std::this_thread::yield();
  }
  stop = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace orvex::test
