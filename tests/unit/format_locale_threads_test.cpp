// The locale cache shared by many threads while it is being refreshed: every directive sees one
// whole record, never a mix of two (run it under ThreadSanitizer: the linux-tsan preset).
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "format/locale_cache.h"
#include "orvex/format.h"
#include "platform/platform.h"
#include "tests/support/call_override.h"

namespace orvex::test {
namespace {

using namespace platform;

// Two locales; each read of the record (which starts with the positive sign) takes one of them
// whole, alternating.
std::atomic<unsigned> g_toggle{0};
thread_local unsigned t_generation = 0;

const char* item_text(unsigned generation, uint32_t item) {
  const bool b = (generation & 1) != 0;
  switch (item) {
    case kLocaleSPositiveSign:
      return b ? "(+)" : "+";
    case kLocaleSNegativeSign:
      return b ? "~" : "-";
    case kLocaleSDecimal:
      return b ? "," : ".";
    case kLocaleSThousand:
      return b ? "\xC2\xB7" : "'";
    case kLocaleSGrouping:
      return b ? "3;2;0" : "3;0";
    default:
      return nullptr;
  }
}

int two_locales(uint32_t, uint32_t item, uint16_t* data, int size) {
  if (item == kLocaleSPositiveSign) t_generation = g_toggle.fetch_add(1);
  const char* text = item_text(t_generation, item);
  if (text == nullptr) return 0;
  // The texts are ASCII except U+00B7.
  std::u16string wide;
  for (const char* p = text; *p != '\0'; ++p) {
    if (static_cast<unsigned char>(*p) == 0xC2) {
      wide += static_cast<char16_t>(static_cast<unsigned char>(p[1]));
      ++p;
    } else {
      wide += static_cast<char16_t>(*p);
    }
  }
  const int units = static_cast<int>(wide.size()) + 1;
  if (size < units) return 0;
  std::memcpy(data, wide.c_str(), sizeof(char16_t) * static_cast<size_t>(units));
  return units;
}

TEST(FormatLocaleThreads, ReadersSeeOneWholeRecordWhileItIsRefreshed) {
  ScopedCall<decltype(CallTable::GetLocaleInfoW)> call(sys.GetLocaleInfoW, &two_locales);
  format::locale_cache_invalidate();
  const uint64_t reads_before = format::locale_cache_reads();
  const std::string a = "1'234'567|+1.5e+00|-2.5", b = "12\xC2\xB7"
                                                       "34\xC2\xB7"
                                                       "567|(+)1,5e(+)00|~2,5";
  std::atomic<bool> stop{false};
  std::atomic<bool> started{false};
  std::atomic<int> mixed{0};
  std::atomic<int> seen_a{0}, seen_b{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      char d[64], e[64], f[64], g[64];
      while (!started.load()) std::this_thread::yield();
      while (!stop.load()) {
        // One directive each: each takes one copy of the record.
        format_into(d, sizeof d, "%'d", 1234567);
        format_into(e, sizeof e, "%+',.1e", 1.5);
        format_into(f, sizeof f, "%'.1f", -2.5);
        format_into(g, sizeof g, "%+.1e", 1.5);  // the signs alone, without the point
        const std::string got = std::string(d) + "|" + e + "|" + f;
        const bool da = std::strcmp(d, "1'234'567") == 0, db = std::strcmp(d,
                                                                           "12\xC2\xB7"
                                                                           "34\xC2\xB7"
                                                                           "567") == 0;
        const bool ea = std::strcmp(e, "+1.5e+00") == 0, eb = std::strcmp(e, "(+)1,5e(+)00") == 0;
        const bool fa = std::strcmp(f, "-2.5") == 0, fb = std::strcmp(f, "~2,5") == 0;
        const bool ga = std::strcmp(g, "+1.5e+00") == 0, gb = std::strcmp(g, "(+)1.5e(+)00") == 0;
        if (!(da || db) || !(ea || eb) || !(fa || fb) || !(ga || gb)) mixed.fetch_add(1);
        if (got == a) seen_a.fetch_add(1);
        if (got == b) seen_b.fetch_add(1);
      }
    });
  }
  std::thread refresher([&] {
    // 50 refreshes, each while the readers run.
    for (int i = 0; i < 50; ++i) {
      const uint64_t reads = format::locale_cache_reads();
      format::locale_cache_invalidate();
      started.store(true);
      for (int spin = 0; spin < 100000 && format::locale_cache_reads() == reads; ++spin) {
        std::this_thread::yield();
      }
    }
    stop.store(true);
  });
  refresher.join();
  for (std::thread& r : readers) r.join();
  format::locale_cache_invalidate();
  EXPECT_EQ(mixed.load(), 0);
  EXPECT_GT(seen_a.load() + seen_b.load(), 0);
  EXPECT_GE(format::locale_cache_reads(), reads_before + 50) << "refreshed while read";
  EXPECT_GT(seen_a.load(), 0);
  EXPECT_GT(seen_b.load(), 0);
}

// An invalidation that arrives while the record is being read (here from inside the read, as
// another thread's would) must not be lost: the next use reads the locale again.
std::atomic<bool> g_invalidate_in_read{false};

int invalidating_read(uint32_t locale, uint32_t item, uint16_t* data, int size) {
  if (item == kLocaleSPositiveSign && g_invalidate_in_read.exchange(false)) {
    format::locale_cache_invalidate();
  }
  return two_locales(locale, item, data, size);
}

TEST(FormatLocaleThreads, AnInvalidationDuringARefreshIsNotLost) {
  ScopedCall<decltype(CallTable::GetLocaleInfoW)> call(sys.GetLocaleInfoW, &invalidating_read);
  char out[64];
  format::locale_cache_invalidate();
  format_into(out, sizeof out, "%'d", 1234567);  // reads the locale once
  const uint64_t reads = format::locale_cache_reads();

  g_invalidate_in_read = true;
  format::locale_cache_invalidate();
  format_into(out, sizeof out, "%'d", 1234567);  // reads it, and is invalidated meanwhile
  EXPECT_EQ(format::locale_cache_reads(), reads + 1);
  format_into(out, sizeof out, "%'d", 1234567);  // so this use reads it again
  EXPECT_EQ(format::locale_cache_reads(), reads + 2);
  format_into(out, sizeof out, "%'d", 1234567);  // and this one takes the cached record
  EXPECT_EQ(format::locale_cache_reads(), reads + 2);
  format::locale_cache_invalidate();
}

}  // namespace
}  // namespace orvex::test
