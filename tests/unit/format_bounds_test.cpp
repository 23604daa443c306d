// Bounded output at the edges: rows that once broke the rule that every cut is a prefix of the
// whole output, each with its expected text, and the rule itself checked for each row at every
// size from 0 to the full length + 2 inside guard bytes.
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "format/engine.h"
#include "format/locale_cache.h"
#include "tests/support/grouping_locale.h"
#include "tests/support/utf8_cut.h"
#include "tests/unit/time_fixture.h"

namespace orvex::test {
namespace {

using Call = std::function<int32_t(char*, uint32_t)>;

constexpr size_t kGuard = 16;
constexpr char kGuardByte = '\x5A';

struct Written {
  std::string text;
  int32_t count = 0;
};

// One call into `size` bytes between guard bytes: the guards stay, the count is what was written
// and a zero byte follows it.
Written write_guarded(const Call& call, uint32_t size) {
  std::vector<char> space(size + 2 * kGuard, kGuardByte);
  char* buffer = space.data() + kGuard;
  Written w;
  w.count = call(buffer, size);
  for (size_t i = 0; i < kGuard; ++i) {
    EXPECT_EQ(space[i], kGuardByte) << "written before the buffer, size " << size;
    EXPECT_EQ(space[kGuard + size + i], kGuardByte) << "written past the buffer, size " << size;
  }
  if (size == 0) {
    EXPECT_EQ(w.count, 0);
    return w;
  }
  EXPECT_GE(w.count, 0);
  EXPECT_LT(static_cast<uint32_t>(w.count), size);
  if (w.count >= 0 && static_cast<uint32_t>(w.count) < size) {
    EXPECT_EQ(buffer[w.count], '\0') << "size " << size;
    w.text.assign(buffer, static_cast<size_t>(w.count));
  }
  return w;
}

// The contract: measure mode gives the whole length; every size gives a prefix of the whole
// output in whole characters, its length as the count; a size with room for all gives all.
void expect_contract(const Call& call, const std::string& what) {
  SCOPED_TRACE(what);
  const int32_t measured = call(nullptr, 0);
  ASSERT_GE(measured, 0);
  const Written whole = write_guarded(call, static_cast<uint32_t>(measured) + 1);
  ASSERT_EQ(whole.count, measured);
  for (uint32_t size = 0; size <= static_cast<uint32_t>(measured) + 2; ++size) {
    const Written cut = write_guarded(call, size);
    ASSERT_EQ(whole.text.compare(0, cut.text.size(), cut.text), 0)
        << "size " << size << ": \"" << cut.text << "\" is no prefix of \"" << whole.text << "\"";
    ASSERT_FALSE(splits_character(whole.text, cut.text.size())) << "size " << size;
    if (size > static_cast<uint32_t>(measured)) {
      ASSERT_EQ(cut.text, whole.text);
    }
  }
}

struct Row {
  const char* what;
  Call call;
  uint32_t size;
  std::string expected;
  bool contract = true;  // also run every size (not for outputs of billions of bytes)
};

#define ROW(size, expected, fmt, ...)                                                             \
  Row {                                                                                           \
    fmt, [=](char* b, uint32_t n) { return format_into(b, n, fmt, __VA_ARGS__); }, size, expected \
  }

constexpr uint32_t kJuly = 1782999999u;  // 2026-07-02 13:46:39
const unsigned char kUuid[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                                 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
const std::string kUuidText = "00010203-0405-0607-0809-0A0B0C0D0E0F";

void run_rows(const std::vector<Row>& rows) {
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.what) + " size " + std::to_string(r.size));
    const Written w = write_guarded(r.call, r.size);
    EXPECT_EQ(w.text, r.expected);
    EXPECT_EQ(w.count, static_cast<int32_t>(r.expected.size()));
    if (r.contract) expect_contract(r.call, r.what);
  }
}

// United States Eastern time, English names, "M/d/yyyy" dates.
class BoundedOutput : public TimeTest {};

TEST_F(BoundedOutput, EdgesOnceFoundBroken) {
  const TimeFields december{2026, 12, 13, 1, 48, 25, 0};
  const TimeFields two_digit_year{26, 12, 13, 1, 48, 25, 0};
  const TimeFields year_1999{99, 12, 31, 0, 0, 0, 5};
  run_rows({
      // A hole after a precision-limited text that the room cut first.
      ROW(3, "", "%.6s|", "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC"),
      ROW(5, "abc", "%.10s|", "abc\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"),
      ROW(100, "\xE2\x82\xAC\xE2\x82\xAC|", "%.7s|", "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC"),
      // The parameter time form within a precision: its cut is the precision's, the rest follows.
      ROW(100, "2026|x", "%.4z{::#Y#m#d}|x", kJuly),
      ROW(100, "20260702|x", "%.8z{::#Y#m#d}|x", kJuly),
      ROW(7, "2026|x", "%.4z{::#Y#m#d}|x", kJuly),
      // The parameter time form: literal text cut between characters, a locale form whole.
      ROW(3, "a", "%z{::a\xC3\xA9}", kJuly),
      ROW(6, "", "%z{::#Q|#d}", kJuly),
      ROW(100, "1:46 PM|02", "%z{::#Q|#d}", kJuly),
      // A UUID with its padding is one piece.
      ROW(39, "", "%40p{U}", kUuid),
      ROW(41, "    " + kUuidText, "%40p{U}", kUuid),
      ROW(40, "", "%-40p{U}|", kUuid),
      // The compact time with its padding is one piece.
      ROW(21, "", "%#25D", kJuly),
      ROW(26, "      20260702134639-0400", "%#25D", kJuly),
      // A locale date is one piece: "7/2/202" would read as a year.
      ROW(8, "", "%D|", kJuly),
      ROW(9, "7/2/2026", "%D|", kJuly),
      ROW(12, "", "%+D", kJuly),
      ROW(100, "7/2/2026 1:46:39 PM", "%+D", kJuly),
      // Zero padding of the most negative value follows its sign; "#0" zeros follow "0x".
      ROW(100, "-000009223372036854775808", "%025lld", LLONG_MIN),
      ROW(100, "-0000009223372036854775807", "%025lld", LLONG_MIN + 1),  // sign outside
      ROW(100, "     -9223372036854775808", "%25lld", LLONG_MIN),
      ROW(200, "0x" + std::string(166, '0') + "ff", "%#0170x", 255),
      ROW(200, "0X00FF", "%#06X", 255),
      // Universal time shown with the offset in force at that instant (New York, run in
      // December): both sides of both changes of 2008.
      ROW(100, "01:40 -0400", "%Z{::#H:#M #z}", 1225604400u),
      ROW(100, "01:40 -0500", "%Z{::#H:#M #z}", 1225608000u),
      ROW(100, "01:59 -0500", "%Z{::#H:#M #z}", 1205045940u),
      ROW(100, "03:00 -0400", "%Z{::#H:#M #z}", 1205046000u),
      ROW(100, "11/2/2008 1:40:00 AM", "%+Z", 1225608000u),
      // Work bounded by the room: huge precisions cost what they can print.
      Row{"%.2000000000g",
          [](char* b, uint32_t n) { return format_into(b, n, "%.2000000000g", 1.5); }, 64, "1.5",
          false},
      Row{"%.2000000000f",
          [](char* b, uint32_t n) { return format_into(b, n, "%.2000000000f", 1.2); }, 8, "1.19999",
          false},
      Row{"%.*e", [](char* b, uint32_t n) { return format_into(b, n, "%.*e|", INT_MAX, 1.5); }, 6,
          "1.500", false},
      // A 64-bit time value beyond the 32-bit range prints nothing (2^32 is not 0, "now").
      ROW(100, "[||]", "[%llD|%#llz|%llZ{::#Y}]", 1ull << 32, 1ull << 32, 1ull << 32),
      ROW(100, "[20260702134639-0400]", "[%#llz]", static_cast<uint64_t>(kJuly)),
      // An argument position beyond 128 ends the output, in measure mode as well.
      ROW(100, "a", "a%129$db", 1),
      ROW(100, "a", "a%2147483647$db", 1),
      // format_time: nothing after a locale form that does not fit.
      Row{"format_time %x|%d",
          [=](char* b, uint32_t n) { return format_time(b, n, "%x|%d", -1, &december, 0); }, 5, ""},
      Row{"format_time %d %x",
          [=](char* b, uint32_t n) { return format_time(b, n, "%d %x", -1, &december, 0); }, 8,
          "13 "},
      // format_time: years from outside, two digits meaning 2000 + year or 1900 + year.
      Row{"format_time year 26",
          [=](char* b, uint32_t n) { return format_time(b, n, "%Y %j", -1, &two_digit_year, 0); },
          100, "2026 347"},
      Row{"format_time year 99",
          [=](char* b, uint32_t n) { return format_time(b, n, "%Y %j %y", -1, &year_1999, 0); },
          100, "1999 365 99"},
  });
  // Measure mode of the huge precisions, computed without producing the digits.
  EXPECT_EQ(format_into(nullptr, 0, "%.2000000000f", 1.2), 2000000002);
  EXPECT_EQ(format_into(nullptr, 0, "%.2000000000g|", 1.5), 4);
  EXPECT_EQ(format_into(nullptr, 0, "%.*e", INT_MAX, 1.5), INT32_MAX);
  EXPECT_EQ(format_into(nullptr, 0, "a%129$db", 1), 1);
}

// A thousands separator of two bytes is whole or absent, with uneven grouping.
class BoundedGrouping : public ::testing::Test {
 protected:
  void SetUp() override { format::locale_cache_invalidate(); }
  void TearDown() override { format::locale_cache_invalidate(); }
  ScopedCall<decltype(platform::CallTable::GetLocaleInfoW)> locale_{platform::sys.GetLocaleInfoW,
                                                                    &test::grouping_locale_info};
};

TEST_F(BoundedGrouping, SeparatorIsWholeOrAbsent) {
  run_rows({
      ROW(100, "12' 34' 56' 789", "%'d", 123456789),
      ROW(4, "12", "%'d", 123456789),
      ROW(5, "12' ", "%'d", 123456789),
      ROW(100, "  12' 34' 56' 789", "%'17d", 123456789),
      ROW(100, "0012' 34' 56' 789|", "%'017d|", 123456789),
      ROW(100, "+12%27%2034%27%2056%27%20789", "%+'d", 123456789),
      ROW(7, "+12", "%+'d", 123456789),
      ROW(100, "12&#39; 34&#39; 56&#39; 789", "%'d{:&}", 123456789),
      ROW(7, "12", "%'d{:&}", 123456789),
  });
}

// Argument positions up to 128 seek among the arguments given, the same in every mode.
TEST(BoundedPositions, PositionsUpTo128) {
#define A10(t) t##0, t##1, t##2, t##3, t##4, t##5, t##6, t##7, t##8, t##9
  const auto call = [](const char* format) {
    return [format](char* b, uint32_t n) {
      return format_into(b, n, format, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, A10(1), A10(2), A10(3), A10(4),
                         A10(5), A10(6), A10(7), A10(8), A10(9), A10(10), A10(11), A10(12), 130,
                         131, 132);
    };
  };
#undef A10
  run_rows({
      Row{"%128$d", call("%128$d|%1$d|%d"), 100, "127|0|1"},
      Row{"%127$.*d", call("[%127$.*d][%d]"), 100, "[127][128]"},  // precision from 127
      Row{"%126$d%d%d%d", call("%126$d %d %d %d %d"), 100, "125 126 127 128 129"},
      Row{"%1$d%128$d", call("%1$d%128$d%129$d"), 100, "0127"},
  });
}

}  // namespace
}  // namespace orvex::test
