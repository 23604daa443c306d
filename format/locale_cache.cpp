// The locale cache. See locale_cache.h.
#include "format/locale_cache.h"

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstring>
#include <thread>

#include "platform/platform.h"

namespace orvex::format {

namespace {

using platform::sys;

constexpr uint64_t kUsesPerCheck = 0x2000;
constexpr uint32_t kLifetimeMs = 600u * 1000u;

struct LocaleRecord {
  LocaleNumbers numbers;
  char date_separator[kSignSize];
  char time_separator[kSignSize];
  char am[kSignSize];
  char pm[kSignSize];
  char months[12][kNameSize];
  char months_abbrev[12][kNameSize];
  char days[7][kNameSize];
  char days_abbrev[7][kNameSize];
};
static_assert(sizeof(LocaleRecord) % 8 == 0);
static_assert(offsetof(LocaleRecord, numbers) == 0 && sizeof(LocaleNumbers) % 8 == 0);

constexpr size_t kWords = sizeof(LocaleRecord) / 8;

// The published record, as atomic words behind a sequence counter: odd while being written.
std::atomic<uint64_t> g_words[kWords];
std::atomic<uint32_t> g_sequence{0};
// The record is current while g_filled_generation equals g_generation. A refresh stores the
// generation it started in, so an invalidation made while it reads is not lost.
std::atomic<uint32_t> g_generation{1};
std::atomic<uint32_t> g_filled_generation{0};
std::atomic<bool> g_refreshing{false};
std::atomic<uint64_t> g_uses{0};
std::atomic<uint32_t> g_read_tick{0};
std::atomic<uint64_t> g_reads{0};

constexpr const char* kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// UTF-16 to UTF-8 into `out` (capacity `size` with its zero byte), cut between characters. A
// lone surrogate becomes U+FFFD.
void to_utf8(const uint16_t* text, int units, char* out, size_t size) {
  size_t n = 0;
  for (int i = 0; i < units && text[i] != 0; ++i) {
    uint32_t code = text[i];
    if (code >= 0xD800 && code < 0xDC00 && i + 1 < units && text[i + 1] >= 0xDC00 &&
        text[i + 1] < 0xE000) {
      code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (code >= 0xD800 && code < 0xE000) {
      code = 0xFFFD;
    }
    char bytes[4];
    size_t k;
    if (code < 0x80) {
      bytes[0] = static_cast<char>(code), k = 1;
    } else if (code < 0x800) {
      bytes[0] = static_cast<char>(0xC0 | (code >> 6));
      bytes[1] = static_cast<char>(0x80 | (code & 0x3F)), k = 2;
    } else if (code < 0x10000) {
      bytes[0] = static_cast<char>(0xE0 | (code >> 12));
      bytes[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      bytes[2] = static_cast<char>(0x80 | (code & 0x3F)), k = 3;
    } else {
      bytes[0] = static_cast<char>(0xF0 | (code >> 18));
      bytes[1] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      bytes[2] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      bytes[3] = static_cast<char>(0x80 | (code & 0x3F)), k = 4;
    }
    if (n + k + 1 > size) break;
    std::memcpy(out + n, bytes, k);
    n += k;
  }
  out[n] = '\0';
}

// One item of the user's locale, or `fallback` when it cannot be read or is empty.
void read_item(uint32_t item, char* out, size_t size, const char* fallback) {
  uint16_t wide[128];
  const int units = sys.GetLocaleInfoW(platform::kLocaleUserDefault, item, wide, 128);
  out[0] = '\0';
  if (units > 0 && units <= 128) to_utf8(wide, units, out, size);
  if (out[0] == '\0') {
    std::strncpy(out, fallback, size - 1);
    out[size - 1] = '\0';
  }
}

void trim_spaces(char* text) {
  size_t start = 0;
  size_t n = std::strlen(text);
  while (start < n && text[start] == ' ') ++start;
  while (n > start && text[n - 1] == ' ') --n;
  std::memmove(text, text + start, n - start);
  text[n - start] = '\0';
}

void read_record(LocaleRecord* r) {
  std::memset(r, 0, sizeof *r);
  LocaleNumbers& num = r->numbers;
  read_item(platform::kLocaleSPositiveSign, num.positive_sign, kSignSize, "+");
  read_item(platform::kLocaleSNegativeSign, num.negative_sign, kSignSize, "-");
  read_item(platform::kLocaleSDecimal, num.decimal, kSignSize, ".");
  read_item(platform::kLocaleSThousand, num.thousands, kSignSize, ",");
  char grouping[kNameSize];
  read_item(platform::kLocaleSGrouping, grouping, sizeof grouping, "3;0");
  num.grouping = parse_grouping(grouping);
  std::memcpy(num.decimal2, num.decimal, kSignSize);
  std::memcpy(num.thousands2, num.thousands, kSignSize);
  num.grouping2 = num.grouping;
  read_item(platform::kLocaleSDate, r->date_separator, kSignSize, "/");
  read_item(platform::kLocaleSTime, r->time_separator, kSignSize, ":");
  read_item(platform::kLocaleS1159, r->am, kSignSize, "AM");
  read_item(platform::kLocaleS2359, r->pm, kSignSize, "PM");
  trim_spaces(r->am);
  trim_spaces(r->pm);
  if (r->am[0] == '\0') std::strcpy(r->am, "AM");
  if (r->pm[0] == '\0') std::strcpy(r->pm, "PM");
  for (uint32_t m = 0; m < 12; ++m) {
    read_item(platform::kLocaleSMonthName1 + m, r->months[m], kNameSize, kMonthNames[m]);
    read_item(platform::kLocaleSAbbrevMonthName1 + m, r->months_abbrev[m], kNameSize,
              kMonthNames[m]);
  }
  // Windows counts days from Monday.
  for (uint32_t d = 0; d < 7; ++d) {
    const uint32_t item = (d + 6) % 7;
    read_item(platform::kLocaleSDayName1 + item, r->days[d], kNameSize, kDayNames[d]);
    read_item(platform::kLocaleSAbbrevDayName1 + item, r->days_abbrev[d], kNameSize, kDayNames[d]);
  }
  g_reads.fetch_add(1, std::memory_order_relaxed);
}

// One writer at a time (g_refreshing). The odd count goes out before any word (acquire on the
// increment); each word is a release store, so a reader that sees a new word also sees the odd
// count and tries again.
void publish(const LocaleRecord& r) {
  uint64_t words[kWords];
  std::memcpy(words, &r, sizeof r);
  const uint32_t s = g_sequence.fetch_add(1, std::memory_order_acq_rel);
  for (size_t i = 0; i < kWords; ++i) g_words[i].store(words[i], std::memory_order_release);
  g_sequence.store(s + 2, std::memory_order_release);
}

// Copies bytes [offset, offset + n) of the published record; offset and n multiples of 8.
void copy_out(size_t offset, size_t n, void* out) {
  uint64_t
      words[kNameSize / 8 > sizeof(LocaleNumbers) / 8 ? kNameSize / 8 : sizeof(LocaleNumbers) / 8];
  const size_t first = offset / 8;
  const size_t count = n / 8;
  for (;;) {
    const uint32_t before = g_sequence.load(std::memory_order_acquire);
    if ((before & 1) != 0) {
      std::this_thread::yield();
      continue;
    }
    for (size_t i = 0; i < count; ++i) {
      words[i] = g_words[first + i].load(std::memory_order_acquire);
    }
    if (g_sequence.load(std::memory_order_relaxed) == before) break;
  }
  std::memcpy(out, words, n);
}

// Counts a use and refreshes when due. False when the record is not filled yet and another
// thread is filling it: the caller then reads the locale for itself.
//
// The count is a plain load and store, not a locked increment: two threads may count one use
// between them, which only moves a refresh a few uses on, and the count still passes every
// multiple of kUsesPerCheck.
bool use() {
  const uint64_t uses = g_uses.load(std::memory_order_relaxed) + 1;
  g_uses.store(uses, std::memory_order_relaxed);
  const uint32_t generation = g_generation.load(std::memory_order_acquire);
  const bool filled = g_filled_generation.load(std::memory_order_acquire) == generation;
  if (filled) {
    if (uses % kUsesPerCheck != 0) return true;
    const uint32_t elapsed = sys.GetTickCount() - g_read_tick.load(std::memory_order_relaxed);
    if (elapsed < kLifetimeMs) return true;
  }
  if (g_refreshing.exchange(true, std::memory_order_acquire)) return filled;
  LocaleRecord record;
  read_record(&record);
  publish(record);
  g_read_tick.store(sys.GetTickCount(), std::memory_order_relaxed);
  g_filled_generation.store(generation, std::memory_order_release);
  g_refreshing.store(false, std::memory_order_release);
  return true;
}

}  // namespace

Grouping parse_grouping(const char* text) {
  Grouping g{};
  int count = 0;
  bool repeat = false;
  for (const char* p = text; *p != '\0';) {
    if (*p < '0' || *p > '9') {
      ++p;
      continue;
    }
    int size = 0;
    while (*p >= '0' && *p <= '9') {
      if (size < 100) size = size * 10 + (*p - '0');
      ++p;
    }
    if (size == 0) {
      repeat = count > 0;
      break;
    }
    if (count < kMaxGroups) g.sizes[count++] = static_cast<uint8_t>(size > 99 ? 99 : size);
  }
  g.sizes[count] = repeat ? kGroupRepeat : kGroupStop;
  return g;
}

void locale_numbers(LocaleNumbers* out) {
  if (!use()) {
    LocaleRecord own;
    read_record(&own);
    *out = own.numbers;
    return;
  }
  copy_out(offsetof(LocaleRecord, numbers), sizeof(LocaleNumbers), out);
}

void locale_grouping(bool second, char separator[kSignSize], Grouping* grouping) {
  static_assert(
      offsetof(LocaleNumbers, grouping) == offsetof(LocaleNumbers, thousands) + kSignSize &&
      offsetof(LocaleNumbers, grouping2) == offsetof(LocaleNumbers, thousands2) + kSignSize &&
      sizeof(Grouping) == kSignSize);
  char both[2 * kSignSize];
  if (!use()) {
    LocaleRecord own;
    read_record(&own);
    std::memcpy(both, second ? own.numbers.thousands2 : own.numbers.thousands, sizeof both);
  } else {
    copy_out(second ? offsetof(LocaleNumbers, thousands2) : offsetof(LocaleNumbers, thousands),
             sizeof both, both);
  }
  std::memcpy(separator, both, kSignSize);
  std::memcpy(grouping, both + kSignSize, sizeof(Grouping));
}

namespace {

// Where one text item lies in the record: its offset and size; offset 0 for an index out of
// range (no text item starts at 0).
size_t text_place(LocaleText item, int index, size_t* size) {
  const auto in = [&](int limit) { return index >= 0 && index < limit; };
  const auto name = [&](size_t first, int limit) -> size_t {
    *size = kNameSize;
    return in(limit) ? first + static_cast<size_t>(index) * kNameSize : 0;
  };
  *size = kSignSize;
  switch (item) {
    case LocaleText::kDateSeparator:
      return offsetof(LocaleRecord, date_separator);
    case LocaleText::kTimeSeparator:
      return offsetof(LocaleRecord, time_separator);
    case LocaleText::kAm:
      return offsetof(LocaleRecord, am);
    case LocaleText::kPm:
      return offsetof(LocaleRecord, pm);
    case LocaleText::kMonth:
      return name(offsetof(LocaleRecord, months), 12);
    case LocaleText::kMonthAbbrev:
      return name(offsetof(LocaleRecord, months_abbrev), 12);
    case LocaleText::kDay:
      return name(offsetof(LocaleRecord, days), 7);
    case LocaleText::kDayAbbrev:
      return name(offsetof(LocaleRecord, days_abbrev), 7);
  }
  return 0;
}

// The place of the first zero byte of a little-endian word, or 8 when it has none. The lowest
// flagged byte is exact (a borrow only flags bytes above a zero byte).
unsigned zero_byte(uint64_t word) {
  constexpr uint64_t kOnes = 0x0101010101010101u;
  const uint64_t flags = (word - kOnes) & ~word & (kOnes << 7);
  return flags == 0 ? 8 : static_cast<unsigned>(std::countr_zero(flags)) / 8;
}

}  // namespace

void locale_text(LocaleText item, int index, char out[kNameSize]) {
  size_t n = 0;
  const size_t offset = text_place(item, index, &n);
  out[0] = '\0';
  if (offset == 0) return;
  if (!use()) {
    LocaleRecord own;
    read_record(&own);
    std::memcpy(out, reinterpret_cast<const char*>(&own) + offset, n);
    return;
  }
  copy_out(offset, n, out);
}

size_t locale_text_length(LocaleText item, int index, char out[kNameSize]) {
  if constexpr (std::endian::native != std::endian::little) {
    locale_text(item, index, out);
    return std::strlen(out);
  }
  size_t n = 0;
  const size_t offset = text_place(item, index, &n);
  out[0] = '\0';
  if (offset == 0) return 0;
  if (!use()) {
    LocaleRecord own;
    read_record(&own);
    std::memcpy(out, reinterpret_cast<const char*>(&own) + offset, n);
    return std::strlen(out);
  }
  // Whole words up to the one holding the terminator, straight into `out`.
  const size_t first = offset / 8;
  for (;;) {
    const uint32_t before = g_sequence.load(std::memory_order_acquire);
    if ((before & 1) != 0) {
      std::this_thread::yield();
      continue;
    }
    size_t length = n - 1;
    for (size_t i = 0; i < n / 8; ++i) {
      const uint64_t word = g_words[first + i].load(std::memory_order_acquire);
      std::memcpy(out + 8 * i, &word, 8);
      const unsigned zero = zero_byte(word);
      if (zero < 8) {
        length = 8 * i + zero;
        break;
      }
    }
    if (g_sequence.load(std::memory_order_relaxed) == before) {
      out[length] = '\0';
      return length;
    }
  }
}

void locale_cache_invalidate() {
  g_generation.fetch_add(1, std::memory_order_acq_rel);
}

uint64_t locale_cache_reads() {
  return g_reads.load(std::memory_order_relaxed);
}

void locale_signs(LocaleSigns* out) {
  static_assert(offsetof(LocaleNumbers, positive_sign) == 0 &&
                offsetof(LocaleNumbers, negative_sign) == kSignSize &&
                sizeof(LocaleSigns) == 2 * kSignSize);
  if (!use()) {
    LocaleRecord own;
    read_record(&own);
    std::memcpy(out, &own.numbers, sizeof *out);
    return;
  }
  // copy_out for the first four words, with a fixed count: this runs once per number printed.
  constexpr size_t kFirst = offsetof(LocaleRecord, numbers) / 8;
  uint64_t words[sizeof(LocaleSigns) / 8];
  for (;;) {
    const uint32_t before = g_sequence.load(std::memory_order_acquire);
    if ((before & 1) != 0) {
      std::this_thread::yield();
      continue;
    }
    for (size_t i = 0; i < sizeof words / 8; ++i) {
      words[i] = g_words[kFirst + i].load(std::memory_order_acquire);
    }
    if (g_sequence.load(std::memory_order_relaxed) == before) break;
  }
  std::memcpy(out, words, sizeof *out);
}

}  // namespace orvex::format
