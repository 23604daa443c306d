// Local time rules: the zone snapshot, the current offset and the transition table.
//
// All three are shared by every thread:
// - The zone snapshot is re-read at most once per 1024 ms of the tick count, under a mutex;
//   readers take a consistent copy through a sequence counter (a few words, no lock).
// - The current offset is one atomic word: the tick it belongs to and the offset.
// - The transition table maps universal time values to the delta in force at that instant
//   (changes happen on the clock in force before them), so a conversion of universal time never
//   depends on the season the program runs in. It is built once per zone and refined by every
//   lookup. Its brackets are
//   atomic words (both ends of a bracket in one word), so a lookup narrows a bracket with one
//   compare-and-swap under a shared lock; building and dropping the table take the lock
//   exclusively. A table belongs to one zone generation: a re-read that finds different zone
//   information starts a new generation, and the next lookup rebuilds the table.
#include <atomic>
#include <climits>
#include <cstring>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <utility>

#include "format/time.h"
#include "platform/platform.h"

namespace orvex::format {

namespace {

using platform::sys;

constexpr uint32_t kTickShift = 10;       // 1024 ms
constexpr uint32_t kTableStep = 2419200;  // 28 days
constexpr uint32_t kTableEnd = 0x7FFFFFFFu;
constexpr uint32_t kMaxBrackets = 128;

struct Rule {
  uint8_t month;    // 1 to 12
  uint8_t week;     // 1 to 5 (5 = the last)
  uint8_t weekday;  // 0 = Sunday
  uint8_t hour;
  int32_t delta;  // seconds
};

enum class ZoneKind : uint8_t {
  kUnread,   // never read: the first use reads it
  kFailed,   // no zone information: universal time with the fallback rules
  kNoRules,  // no daylight time
  kRules,    // the zone's two rules
};

struct Zone {
  uint32_t generation;
  int32_t bias;  // minutes, universal = local + bias
  Rule daylight;
  Rule standard;
  ZoneKind kind;
  bool us_rules;  // the current United States rules, which apply from 2007 only
  uint8_t pad[2];
};
constexpr size_t kZoneWords = (sizeof(Zone) + 7) / 8;

// ---- Zone snapshot ---------------------------------------------------------------------------

struct ZoneCache {
  std::atomic<uint32_t> tick{0};  // (tick count >> 10) + 1 of the last read; 0: never read
  std::atomic<uint32_t> sequence{0};
  std::atomic<uint64_t> words[kZoneWords]{};
  std::mutex refresh;
};
ZoneCache g_zone;

// The positions of recent years, one slot per year modulo kYearSlots, each for the zone generation
// it was asked in: year (16 bits), valid (1), generation (low 18 bits), swapped (1), the two
// positions (14 bits each). Dates spread over a few decades keep their years.
constexpr uint32_t kYearSlots = 64;
std::atomic<uint64_t> g_year_cache[kYearSlots]{};
constexpr uint64_t kGenerationMask = (1u << 18) - 1;

uint32_t current_tick() {
  return (sys.GetTickCount() >> kTickShift) + 1;
}

// A sequence lock in sequentially consistent atomics (plain loads on x86): a reader retries
// while a write is under way or has happened since it began.
Zone load_zone() {
  uint64_t copy[kZoneWords];
  for (;;) {
    const uint32_t before = g_zone.sequence.load();
    if ((before & 1) != 0) continue;
    for (size_t i = 0; i < kZoneWords; ++i) copy[i] = g_zone.words[i].load();
    if (g_zone.sequence.load() == before) break;
  }
  Zone zone;
  std::memcpy(&zone, copy, sizeof(zone));
  return zone;
}

// Only under g_zone.refresh.
void store_zone(const Zone& zone) {
  uint64_t copy[kZoneWords] = {};
  std::memcpy(copy, &zone, sizeof(zone));
  const uint32_t s = g_zone.sequence.load();
  g_zone.sequence.store(s + 1);
  for (size_t i = 0; i < kZoneWords; ++i) g_zone.words[i].store(copy[i]);
  g_zone.sequence.store(s + 2);
  for (auto& slot : g_year_cache) slot.store(0, std::memory_order_relaxed);
}

bool usable_date(const platform::SystemTime& d) {
  return d.year == 0 && d.month >= 1 && d.month <= 12 && d.day >= 1 && d.day <= 5 &&
         d.day_of_week <= 6 && d.hour <= 23;
}

Rule rule_of(const platform::SystemTime& d, int32_t bias) {
  return Rule{static_cast<uint8_t>(d.month), static_cast<uint8_t>(d.day),
              static_cast<uint8_t>(d.day_of_week), static_cast<uint8_t>(d.hour), -bias * 60};
}

bool is_rule(const Rule& r, uint8_t month, uint8_t week) {
  return r.month == month && r.week == week && r.weekday == 0 && r.hour == 2;
}

Zone read_zone(uint32_t generation) {
  Zone zone{};
  zone.generation = generation;
  platform::TimeZoneInformation info{};
  if (sys.GetTimeZoneInformation(&info) == platform::kTimeZoneIdInvalid) {
    zone.kind = ZoneKind::kFailed;
    zone.daylight = Rule{0, 0, 0, 0, 3600};
    return zone;
  }
  zone.bias = info.bias;
  // A transition date tied to a year, or one out of range, is no usable rule.
  if (info.standard_bias == info.daylight_bias || !usable_date(info.standard_date) ||
      !usable_date(info.daylight_date)) {
    zone.kind = ZoneKind::kNoRules;
    return zone;
  }
  zone.kind = ZoneKind::kRules;
  zone.daylight = rule_of(info.daylight_date, info.daylight_bias);
  zone.standard = rule_of(info.standard_date, info.standard_bias);
  zone.us_rules = is_rule(zone.daylight, 3, 2) && is_rule(zone.standard, 11, 1) &&
                  info.daylight_date.minute == 0 && info.standard_date.minute == 0;
  return zone;
}

bool same_zone(const Zone& a, const Zone& b) {
  return a.bias == b.bias && a.kind == b.kind && a.us_rules == b.us_rules &&
         std::memcmp(&a.daylight, &b.daylight, sizeof(Rule)) == 0 &&
         std::memcmp(&a.standard, &b.standard, sizeof(Rule)) == 0;
}

// The zone snapshot for the tick `tick`, re-read when the tick has moved on.
Zone zone_at(uint32_t tick) {
  if (g_zone.tick.load(std::memory_order_acquire) != tick) {
    std::lock_guard<std::mutex> guard(g_zone.refresh);
    if (g_zone.tick.load(std::memory_order_relaxed) != tick) {
      const Zone old = load_zone();
      const Zone fresh = read_zone(old.generation + 1);
      if (old.kind == ZoneKind::kUnread || !same_zone(old, fresh)) store_zone(fresh);
      g_zone.tick.store(tick, std::memory_order_release);
    }
  }
  return load_zone();
}

// ---- Rules -----------------------------------------------------------------------------------

uint32_t transition_day(uint32_t year, const Rule& r) {
  const uint32_t first = weekday_of(year, r.month, 1);
  uint32_t day = 1 + (r.weekday + 7 - first) % 7 + (r.week - 1u) * 7;
  const uint32_t last = days_in_month(year, r.month);
  while (day > last) day -= 7;
  return day;
}

uint32_t position(uint32_t month, uint32_t day, uint32_t hour) {
  return (month * 32 + day) * 24 + hour;
}

// Where the year's two transitions fall (as positions), the earlier first; `swapped` when that
// is the second of the rules given.
void year_positions(Rule first, Rule second, uint32_t year, bool fallback, uint32_t* p1,
                    uint32_t* p2, bool* swapped) {
  *p1 = position(first.month, transition_day(year, first), first.hour);
  *p2 = position(second.month, transition_day(year, second), second.hour);
  *swapped = *p2 < *p1;
  if (*swapped) {
    std::swap(first, second);
    std::swap(*p1, *p2);
  }
  if (!fallback && year < 1987) {
    // Before 1987 the first rule falls on the last such weekday of its month.
    first.week = 5;
    *p1 = position(first.month, transition_day(year, first), first.hour);
  }
}

bool cached_year(const Zone& zone, uint32_t year, uint32_t* p1, uint32_t* p2, bool* swapped) {
  const uint64_t w = g_year_cache[year % kYearSlots].load(std::memory_order_relaxed);
  if ((w >> 48) != year || ((w >> 47) & 1) == 0 ||
      ((w >> 29) & kGenerationMask) != (zone.generation & kGenerationMask)) {
    return false;
  }
  *swapped = ((w >> 28) & 1) != 0;
  *p1 = static_cast<uint32_t>(w >> 14) & 0x3FFF;
  *p2 = static_cast<uint32_t>(w) & 0x3FFF;
  return true;
}

void cache_year(const Zone& zone, uint32_t year, uint32_t p1, uint32_t p2, bool swapped) {
  if (year > 0xFFFF || p1 > 0x3FFF || p2 > 0x3FFF) return;
  g_year_cache[year % kYearSlots].store(static_cast<uint64_t>(year) << 48 | uint64_t{1} << 47 |
                                            (zone.generation & kGenerationMask) << 29 |
                                            static_cast<uint64_t>(swapped) << 28 |
                                            static_cast<uint64_t>(p1) << 14 | p2,
                                        std::memory_order_relaxed);
}

// The zone's two rules as they apply in `year`; `fallback` when they are the assumed United
// States ones.
void rules_of_year(const Zone& zone, uint32_t year, Rule* first, Rule* second, bool* fallback) {
  *first = zone.daylight;
  *second = zone.standard;
  *fallback = zone.kind != ZoneKind::kRules || (zone.us_rules && year < 2007);
  if (*fallback) {
    // United States rules before 2007 (and the rules without zone information): daylight time
    // from the first Sunday of April (before 1987 the last) to the last Sunday of October; from
    // 2007 from the second Sunday of March to the first Sunday of November; at 2:00.
    const int32_t daylight_delta = zone.daylight.delta;
    const int32_t standard_delta = zone.standard.delta;
    if (year >= 2007) {
      *first = Rule{3, 2, 0, 2, daylight_delta};
      *second = Rule{11, 1, 0, 2, standard_delta};
    } else {
      *first = Rule{4, static_cast<uint8_t>(year >= 1987 ? 1 : 5), 0, 2, daylight_delta};
      *second = Rule{10, 5, 0, 2, standard_delta};
    }
  }
}

// The year's two transitions as positions, the earlier first, and its rules (from
// rules_of_year) put in that order.
void ordered_positions(const Zone& zone, uint32_t year, bool fallback, Rule* first, Rule* second,
                       uint32_t* p1, uint32_t* p2) {
  bool swapped = false;
  if (!cached_year(zone, year, p1, p2, &swapped)) {
    year_positions(*first, *second, year, fallback, p1, p2, &swapped);
    cache_year(zone, year, *p1, *p2, swapped);
  }
  if (swapped) std::swap(*first, *second);
}

int32_t delta_of(const Zone& zone, const TimeFields& f) {
  if (zone.kind == ZoneKind::kNoRules) return 0;
  Rule first;
  Rule second;
  bool fallback = false;
  rules_of_year(zone, f.year, &first, &second, &fallback);
  if (first.delta == second.delta) return first.delta;
  uint32_t p1 = 0;
  uint32_t p2 = 0;
  ordered_positions(zone, f.year, fallback, &first, &second, &p1, &p2);
  const uint32_t p = position(f.month, f.day, f.hour);
  return p >= p1 && p < p2 ? first.delta : second.delta;
}

// Seconds since 1970 of a position of `year` read on a clock `clock_offset` seconds ahead of
// universal time.
int64_t instant_of(uint32_t year, uint32_t p, int32_t clock_offset) {
  const uint32_t hour = p % 24;
  const uint32_t day = p / 24 % 32;
  const uint32_t month = p / 24 / 32;
  return (days_since_1970(year, month, day) * 24 + hour) * 3600 - clock_offset;
}

// The delta in force at the universal time `utc`: that of the latest transition at or before
// it. A transition is read on the clock in force before it (the rule into daylight time on the
// standard clock, the rule back on the daylight clock), so each change happens at one instant.
int32_t delta_at_utc(const Zone& zone, uint32_t utc) {
  if (zone.kind == ZoneKind::kNoRules) return 0;
  const int32_t base = -zone.bias * 60;
  const int64_t u = utc;
  // The year on the standard clock; the first hours of 1970 in a zone west of Greenwich fall in
  // 1969, which no time value holds.
  const int64_t local = u + base + zone.standard.delta;
  TimeFields f{1969, 12, 31, 0, 0, 0, 0};
  if (local >= 0)
    time_to_fields(static_cast<uint32_t>(local > 0xFFFFFFFF ? 0xFFFFFFFF : local), &f);
  int64_t latest = INT64_MIN;
  int32_t delta = zone.standard.delta;
  const auto consider = [&](uint32_t year) {
    Rule first;
    Rule second;
    bool fallback = false;
    rules_of_year(zone, year, &first, &second, &fallback);
    uint32_t p1 = 0;
    uint32_t p2 = 0;
    if (first.delta == second.delta) {
      // No change in that year: its delta holds from its start.
      const int64_t start = instant_of(year, position(1, 1, 0), base + first.delta);
      if (start <= u && start > latest) latest = start, delta = first.delta;
      return;
    }
    ordered_positions(zone, year, fallback, &first, &second, &p1, &p2);
    const int64_t t1 = instant_of(year, p1, base + second.delta);
    const int64_t t2 = instant_of(year, p2, base + first.delta);
    if (t1 <= u && t1 > latest) latest = t1, delta = first.delta;
    if (t2 <= u && t2 > latest) latest = t2, delta = second.delta;
  };
  // A transition close to the turn of the year may belong to the neighbouring year.
  if (f.month == 12 && f.day >= 30) consider(f.year + 1u);
  consider(f.year);
  if (latest == INT64_MIN || (f.month == 1 && f.day <= 2)) consider(f.year - 1u);
  return delta;
}

// ---- Current offset --------------------------------------------------------------------------

std::atomic<uint64_t> g_offset_now{0};  // tick << 32 | offset; tick 0: not computed

int32_t offset_now(uint32_t tick, const Zone& zone) {
  const uint64_t word = g_offset_now.load(std::memory_order_acquire);
  if (static_cast<uint32_t>(word >> 32) == tick) return static_cast<int32_t>(word);
  TimeFields f;
  local_now(&f);
  const int32_t offset = delta_of(zone, f) - zone.bias * 60;
  g_offset_now.store(static_cast<uint64_t>(tick) << 32 | static_cast<uint32_t>(offset),
                     std::memory_order_release);
  return offset;
}

// ---- Transition table ------------------------------------------------------------------------

struct Table {
  uint32_t generation;
  uint32_t count;
  int32_t before;  // the delta before the first bracket
  int32_t other;
  std::atomic<uint64_t> brackets[kMaxBrackets];  // low | high << 32; delta(low) != delta(high)
};

uint64_t pack(uint32_t low, uint32_t high) {
  return static_cast<uint64_t>(high) << 32 | low;
}

struct TableCache {
  std::shared_mutex lock;
  Table* table = nullptr;  // under `lock`
  std::atomic<uint32_t> builds{0};
};
TableCache g_table;

// Under the exclusive lock.
void drop_table() {
  if (g_table.table != nullptr) {
    g_table.table->~Table();
    platform::heap_free(g_table.table);
    g_table.table = nullptr;
  }
}

// Walks the values from 1 in steps of 28 days and keeps each change of the delta as a bracket.
// Null when the heap has no room; then every lookup evaluates the rules.
Table* build_table(const Zone& zone) {
  void* memory = platform::heap_alloc(sizeof(Table));
  if (memory == nullptr) return nullptr;
  Table* table = new (memory) Table;
  table->generation = zone.generation;
  table->count = 0;
  table->before = delta_at_utc(zone, 1);
  table->other = table->before;
  if (zone.kind != ZoneKind::kNoRules) {
    uint32_t previous = 1;
    int32_t previous_delta = table->before;
    for (uint32_t v = 1 + kTableStep; v <= kTableEnd && table->count < kMaxBrackets;
         v += kTableStep) {
      const int32_t d = delta_at_utc(zone, v);
      if (d != previous_delta) {
        if (table->count == 0) table->other = d;
        table->brackets[table->count++].store(pack(previous, v), std::memory_order_relaxed);
      }
      previous = v;
      previous_delta = d;
    }
  }
  g_table.builds.fetch_add(1, std::memory_order_relaxed);
  return table;
}

// Under the shared lock.
int32_t lookup(Table& t, const Zone& zone, uint32_t x) {
  if (t.count == 0) return t.before;
  const uint32_t first_low = static_cast<uint32_t>(t.brackets[0].load(std::memory_order_relaxed));
  const uint32_t last_high =
      static_cast<uint32_t>(t.brackets[t.count - 1].load(std::memory_order_relaxed) >> 32);
  if (x < first_low || x > last_high) return delta_at_utc(zone, x);

  // The last bracket whose low end is at or below x: from a proportional guess, stepping.
  uint32_t i = static_cast<uint32_t>(static_cast<uint64_t>(x - first_low) * (t.count - 1) /
                                     (last_high - first_low));
  auto low_of = [&t](uint32_t k) {
    return static_cast<uint32_t>(t.brackets[k].load(std::memory_order_relaxed));
  };
  while (i > 0 && low_of(i) > x) --i;
  while (i + 1 < t.count && low_of(i + 1) <= x) ++i;

  const int32_t low_delta = i % 2 == 0 ? t.before : t.other;
  const int32_t high_delta = i % 2 == 0 ? t.other : t.before;
  uint64_t word = t.brackets[i].load(std::memory_order_relaxed);
  uint32_t low = static_cast<uint32_t>(word);
  uint32_t high = static_cast<uint32_t>(word >> 32);
  if (x >= high) return high_delta;
  if (x <= low) return low_delta;
  // Narrow the bracket by its midpoint; another thread may have narrowed it meanwhile, in which
  // case its (equally true) bracket stays.
  if (high - low > 1) {
    const uint32_t mid = low + (high - low) / 2;
    const uint64_t narrowed =
        delta_at_utc(zone, mid) == low_delta ? pack(mid, high) : pack(low, mid);
    if (t.brackets[i].compare_exchange_strong(word, narrowed, std::memory_order_relaxed)) {
      word = narrowed;
    }
    low = static_cast<uint32_t>(word);
    high = static_cast<uint32_t>(word >> 32);
    if (x >= high) return high_delta;
    if (x <= low) return low_delta;
  }
  return delta_at_utc(zone, x);
}

// The delta in force at the universal time x.
int32_t transition_delta(const Zone& zone, uint32_t x) {
  if (x == 0) {
    // A lookup of 0 releases the table.
    std::unique_lock<std::shared_mutex> exclusive(g_table.lock);
    drop_table();
    return delta_at_utc(zone, 0);
  }
  for (;;) {
    {
      std::shared_lock<std::shared_mutex> shared(g_table.lock);
      if (g_table.table != nullptr && g_table.table->generation == zone.generation) {
        return lookup(*g_table.table, zone, x);
      }
    }
    std::unique_lock<std::shared_mutex> exclusive(g_table.lock);
    if (g_table.table != nullptr && g_table.table->generation == zone.generation) continue;
    // A caller still holding an older zone than the table's answers alone, without a rebuild.
    if (g_table.table != nullptr && g_table.table->generation > zone.generation) {
      return delta_at_utc(zone, x);
    }
    drop_table();
    g_table.table = build_table(zone);
    if (g_table.table == nullptr) return delta_at_utc(zone, x);
  }
}

}  // namespace

// ---- Interface -------------------------------------------------------------------------------

int32_t daylight_delta(const TimeFields& fields) {
  return delta_of(zone_at(current_tick()), fields);
}

int32_t local_offset_at(const TimeFields& fields) {
  const Zone zone = zone_at(current_tick());
  return delta_of(zone, fields) - zone.bias * 60;
}

int32_t local_offset_now() {
  const uint32_t tick = current_tick();
  return offset_now(tick, zone_at(tick));
}

int32_t utc_offset(uint32_t utc) {
  const Zone zone = zone_at(current_tick());
  return transition_delta(zone, utc) - zone.bias * 60;
}

uint32_t utc_to_local(uint32_t value) {
  return value + static_cast<uint32_t>(utc_offset(value));
}

void local_now(TimeFields* fields) {
  platform::SystemTime st{};
  sys.GetLocalTime(&st);
  *fields = TimeFields{st.year, st.month, st.day, st.hour, st.minute, st.second, st.day_of_week};
}

void reset_time_caches() {
  {
    std::lock_guard<std::mutex> guard(g_zone.refresh);
    Zone unread = load_zone();
    unread.kind = ZoneKind::kUnread;
    store_zone(unread);
    g_zone.tick.store(0, std::memory_order_release);
  }
  g_offset_now.store(0, std::memory_order_release);
  {
    std::unique_lock<std::shared_mutex> exclusive(g_table.lock);
    drop_table();
  }
  reset_time_names();
}

TransitionStats transition_stats() {
  std::shared_lock<std::shared_mutex> shared(g_table.lock);
  return TransitionStats{g_table.table != nullptr ? g_table.table->count : 0,
                         g_table.builds.load(std::memory_order_relaxed)};
}

}  // namespace orvex::format
