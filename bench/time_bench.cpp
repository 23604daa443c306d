// Local time and date formatting, per call, side by side with the C library in one run:
// utc_to_local with a warm transition table against localtime_r for the same zone, format_time
// of "%+" against strftime of the same layout (alone, and after localtime_r: the pair an
// application would call instead), for one instant and for dates spread over 2000 to 2033, and
// the engine's time conversions over the same spread. scripts/bench-ratios.py --time runs them in
// rounds and gives each ratio within its round.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <cstdint>
#include <vector>

#include "format/time.h"
#include "orvex/format.h"

namespace orvex {
namespace {

constexpr const char* kZone = "EST5EDT,M3.2.0,M11.1.0";

// 4096 universal times spread over 2000 to 2033, both seasons.
const std::vector<uint32_t>& sample_values() {
  static const std::vector<uint32_t> values = [] {
    std::vector<uint32_t> v;
    uint64_t seed = 12345;
    for (int i = 0; i < 4096; ++i) {
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      v.push_back(946684800u + static_cast<uint32_t>((seed >> 33) % 1060000000u));
    }
    return v;
  }();
  return values;
}

void use_zone() {
  setenv("TZ", kZone, 1);
  tzset();
  format::reset_time_caches();
}

// The sample values as local calendar fields and as the C library's broken-down local time.
const std::vector<TimeFields>& sample_fields() {
  static const std::vector<TimeFields> fields = [] {
    use_zone();
    std::vector<TimeFields> v;
    for (uint32_t value : sample_values()) {
      TimeFields f;
      time_to_fields(format::utc_to_local(value), &f);
      v.push_back(f);
    }
    return v;
  }();
  return fields;
}

const std::vector<struct tm>& sample_tms() {
  static const std::vector<struct tm> tms = [] {
    use_zone();
    std::vector<struct tm> v;
    for (uint32_t value : sample_values()) {
      const time_t t = value;
      struct tm tm;
      localtime_r(&t, &tm);
      v.push_back(tm);
    }
    return v;
  }();
  return tms;
}

// The first use reads the zone and the locale (milliseconds with the POSIX stand-in, which opens
// the locale for every item): done before the timing, so one slow first call cannot make the
// benchmark library settle on a single iteration.
void warm_up(const std::vector<TimeFields>& fields) {
  char out[64];
  for (const TimeFields& f : fields) format_time(out, sizeof(out), "%+", -1, &f, 0);
  for (uint32_t v : sample_values()) format::utc_to_local(v);
}

void BM_UtcToLocalWarm(benchmark::State& state) {
  use_zone();
  const std::vector<uint32_t>& values = sample_values();
  for (int round = 0; round < 32; ++round) {  // warm: the brackets are narrowed
    for (uint32_t v : values) benchmark::DoNotOptimize(format::utc_to_local(v));
  }
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(format::utc_to_local(values[i++ & 4095]));
  }
}
BENCHMARK(BM_UtcToLocalWarm);

void BM_LocaltimeR(benchmark::State& state) {
  use_zone();
  const std::vector<uint32_t>& values = sample_values();
  size_t i = 0;
  for (auto _ : state) {
    const time_t t = values[i++ & 4095];
    struct tm tm;
    benchmark::DoNotOptimize(localtime_r(&t, &tm));
    benchmark::DoNotOptimize(tm.tm_gmtoff);
  }
}
BENCHMARK(BM_LocaltimeR);

void BM_FormatTimeRfc(benchmark::State& state) {
  use_zone();
  warm_up(sample_fields());
  TimeFields f;
  time_to_fields(1797126505u, &f);
  char out[64];
  for (auto _ : state) {
    benchmark::DoNotOptimize(format_time(out, sizeof(out), "%+", -1, &f, 0));
  }
}
BENCHMARK(BM_FormatTimeRfc);

void BM_StrftimeRfc(benchmark::State& state) {
  use_zone();
  const time_t t = 1797126505;
  struct tm tm;
  localtime_r(&t, &tm);
  char out[64];
  for (auto _ : state) {
    benchmark::DoNotOptimize(strftime(out, sizeof(out), "%a, %d %b %Y %H:%M:%S %z", &tm));
  }
}
BENCHMARK(BM_StrftimeRfc);

constexpr const char* kRfc = "%a, %d %b %Y %H:%M:%S %z";

void BM_FormatTimeRfcYears(benchmark::State& state) {
  const std::vector<TimeFields>& fields = sample_fields();
  use_zone();
  warm_up(fields);
  char out[64];
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(format_time(out, sizeof(out), "%+", -1, &fields[i++ & 4095], 0));
  }
}
BENCHMARK(BM_FormatTimeRfcYears);

void BM_StrftimeRfcYears(benchmark::State& state) {
  const std::vector<struct tm>& tms = sample_tms();
  use_zone();
  char out[64];
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(strftime(out, sizeof(out), kRfc, &tms[i++ & 4095]));
  }
}
BENCHMARK(BM_StrftimeRfcYears);

// What an application does without the library: localtime_r, then strftime of `format`.
void localtime_strftime_years(benchmark::State& state, const char* format) {
  use_zone();
  const std::vector<uint32_t>& values = sample_values();
  char out[64];
  size_t i = 0;
  for (auto _ : state) {
    const time_t t = values[i++ & 4095];
    struct tm tm;
    localtime_r(&t, &tm);
    benchmark::DoNotOptimize(strftime(out, sizeof(out), format, &tm));
  }
}

void BM_LocaltimeStrftimeRfcYears(benchmark::State& state) {
  localtime_strftime_years(state, kRfc);
}
BENCHMARK(BM_LocaltimeStrftimeRfcYears);

// The engine's "#" form of a local value: the zone's offset at that date, for dates of many years.
void BM_FormatIntoCompactYears(benchmark::State& state) {
  const std::vector<TimeFields>& fields = sample_fields();
  use_zone();
  warm_up(fields);
  std::vector<uint32_t> local;
  for (const TimeFields& f : fields) local.push_back(fields_to_time(&f));
  char out[64];
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(format_into(out, sizeof(out), "%#D", local[i++ & 4095]));
  }
}
BENCHMARK(BM_FormatIntoCompactYears);

void BM_LocaltimeStrftimeCompactYears(benchmark::State& state) {
  localtime_strftime_years(state, "%Y%m%d%H%M%S%z");
}
BENCHMARK(BM_LocaltimeStrftimeCompactYears);

// Universal values printed as local time through a parameter form: the transition table, the
// names and the offset in force at that instant.
void BM_FormatIntoUniversalRfcYears(benchmark::State& state) {
  use_zone();
  warm_up(sample_fields());
  const std::vector<uint32_t>& values = sample_values();
  char out[64];
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(format_into(out, sizeof(out), "%Z{::#+}", values[i++ & 4095]));
  }
}
BENCHMARK(BM_FormatIntoUniversalRfcYears);

}  // namespace
}  // namespace orvex
