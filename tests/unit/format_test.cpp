// The bounded formatting engine: a table of directives run four ways (ample room, every shorter
// size, size 0, measure mode) inside guard bytes, the cut points at size - 1, and the conversions
// that need a fixture (objects, the heap, the locale, positional arguments).
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "format/locale_cache.h"
#include "messages/ntld.h"
#include "orvex/format.h"
#include "tests/support/failing_heap.h"
#include "tests/support/fake_locale.h"

namespace orvex::test {
namespace {

using Call = std::function<int32_t(char*, uint32_t)>;

// One formatting call into a buffer of `size` bytes between guard bytes.
struct Outcome {
  // Filled only when the returned count is below `size`; a count of `size` or more leaves it
  // empty, so the later checks never read past the buffer.
  std::string text;  // up to the terminating zero
  int32_t count;
  // True when every one of the kGuard bytes before and after the buffer still holds kGuardByte, so
  // any write outside `size` bytes shows here.
  bool guards_intact;
  // Whether a zero byte is present; for size 0 nothing may be written, so it is set to true
  // without looking.
  bool terminated;
};

constexpr size_t kGuard = 16;
constexpr unsigned char kGuardByte = 0xA5;

// Builds `size` + 32 bytes of 0xA5 and hands the call the middle; for size 5 the buffer is bytes
// 16..20 and the trailing guard is bytes 21..36.
Outcome run(const Call& call, uint32_t size) {
  std::vector<char> space(size + 2 * kGuard, static_cast<char>(kGuardByte));
  char* buffer = space.data() + kGuard;
  Outcome o;
  o.count = call(buffer, size);
  o.guards_intact = true;
  for (size_t i = 0; i < kGuard; ++i) {
    o.guards_intact = o.guards_intact && static_cast<unsigned char>(space[i]) == kGuardByte &&
                      static_cast<unsigned char>(space[kGuard + size + i]) == kGuardByte;
  }
  // With size 0 the call may write nothing, so there is no terminator to look for and `text` stays
  // empty.
  if (size == 0) {
    o.terminated = true;
    return o;
  }
  const void* zero = std::memchr(buffer, 0, size);
  o.terminated = zero != nullptr;
  // A negative count or one of `size` or more is not taken as text, so the prefix check compares
  // an empty string.
  if (o.count >= 0 && static_cast<uint32_t>(o.count) < size) {
    o.text.assign(buffer, static_cast<size_t>(o.count));
    o.terminated = buffer[o.count] == '\0';
  }
  return o;
}

// FMT_CASE stores the format string itself as `name`, which is what SCOPED_TRACE prints on a
// failure.
struct Case {
  const char* name;
  Call call;
  std::string expected;
  // FMT_CASE never sets this, so it keeps its default of true and every table case is checked for
  // the prefix rule.
  bool prefix_when_cut = true;  // every shorter output is a prefix of the full one
};

// The lambda captures the arguments by value so the case can be run many times; `__VA_OPT__` drops
// the comma when there are none, as in "ab%".
#define FMT_CASE(expected, fmt, ...)                                                             \
  Case {                                                                                         \
    fmt, [=](char* b, uint32_t n) { return format_into(b, n, fmt __VA_OPT__(, ) __VA_ARGS__); }, \
        expected                                                                                 \
  }

// Holds a zero byte in the middle; the cases pass a length of 2 or 3, and "[%p{h}]" with no length
// prints nothing between the brackets.
const unsigned char kBytes[] = {0x01, 0xAB, 0xFF, 0x00, 0x7F};
const unsigned char kUuid[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                                 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
// The first byte is a length of 3, so "%P" prints "abc" and the fourth character is never read.
const unsigned char kPrefixed[] = {3, 'a', 'b', 'c', 'd'};
// One character each of two, three and four UTF-8 bytes, the last a surrogate pair, so "%ls"
// writes 1 + 2 + 3 + 4 = 10 bytes.
const char16_t kWide[] = u"h\u00e9\u20ac\U0001F600";
// The high surrogate has no partner; the table expects it as U+FFFD (EF BF BD) between "a" and
// "b".
const char16_t kLoneSurrogate[] = {u'a', 0xD800, u'b', 0};
// Not zero-terminated and with a zero inside: "%S" with length 4 expects "abc", while "%.*s" with
// precision 4 stops at the zero and gives "a".
const char kWithZero[] = {'a', '\0', 'b', 'c'};

// Copies the four characters into a uint32_t in memory order, so "%d{T}" of code("ntld") prints
// the same four characters back.
uint32_t code(const char (&text)[5]) {
  uint32_t v;
  std::memcpy(&v, text, 4);
  return v;
}

std::vector<Case> table() {
  // The arguments follow the directives in order; "%S", "%*p" and "%*s" take their count before
  // the pointer, and "%1$", "%2$" pick arguments by position.
  return {
      // The engine's own examples.
      FMT_CASE("ab12345cd", "ab%dcd", 12345),
      FMT_CASE("-   42", "%5d", -42),
      FMT_CASE("-00042", "%05d", -42),
      FMT_CASE("0", "%p", nullptr),
      FMT_CASE("0", "%#x", 0),
      FMT_CASE("a%20b%2Fc", "%+s", "a b/c"),
      FMT_CASE("&lt;a&amp;b&gt;", "%s{:&}", "<a&b>"),
      FMT_CASE("plain", "%s{:<}", "plain"),
      FMT_CASE("a\\nb", "%s{:~}", "a\r\nb"),
      FMT_CASE("/w==", "%*p{b}", 1, "\xFF"),
      FMT_CASE("_w", "%*p{B}", 1, "\xFF"),
      FMT_CASE("/", "%.*p{b}", 1, "\xFF"),
      FMT_CASE("abc", "%*s", 3, "abcdef"),
      FMT_CASE("none", "%O{::none}", nullptr),
      FMT_CASE("ntld", "%d{T}", code("ntld")),
      FMT_CASE("ab", "ab%"),
      // Integers.
      FMT_CASE("-2147483648 4294967295", "%d %u", INT_MIN, UINT_MAX),
      FMT_CASE("-9223372036854775808", "%lld", LLONG_MIN),
      FMT_CASE("  -9223372036854775808", "%22lld", LLONG_MIN),
      FMT_CASE("18446744073709551615", "%I64u", ULLONG_MAX),
      FMT_CASE("-5000000000 705032704", "%td %ltu", -5000000000LL, 5000000000U),
      FMT_CASE("777 0777 ff FF 0XFF", "%o %#o %x %X %#X", 0777, 0777, 255, 255, 255),
      FMT_CASE("0x000000ff|  0xff|0xff|", "%#010x|%#6x|%-#04x|", 255, 255, 255),
      FMT_CASE("+5 5 +0", "%+d % d %+i", 5, 5, 0),
      FMT_CASE("123", "%.3d", 12345),
      FMT_CASE("0x7b", "%p", reinterpret_cast<void*>(0x7b)),
      FMT_CASE("FF", "%x{:^}", 255),
      // Floating point: the precision counts digits, never bytes.
      FMT_CASE("123456.789", "%.3f", 123456.789),
      FMT_CASE("1.234568e+04 1.234568E+04", "%e %E", 12345.678, 12345.678),
      FMT_CASE("0.0001 1e-05 1E+06 100000", "%g %g %G %g", 0.0001, 0.00001, 1e6, 1e5),
      FMT_CASE("3. 5e+00 -0.000000", "%#.0f %.0e %f", 3.0, 5.0, -0.0),
      FMT_CASE("   3.142|3.142   |", "%08.3f|%-8.3f|", 3.14159, 3.14159),
      FMT_CASE("inf +inf  inf NAN", "%f %+f % f %F", 1.0 / 0.0, 1.0 / 0.0, 1.0 / 0.0, 0.0 / 0.0),
      FMT_CASE("1. 1.5", "%#g %#g", 1.0, 1.5),
      FMT_CASE("0.13 1 3 0.1", "%.2f %.0f %.0f %.1f", 0.125, 0.5, 2.5, 0.05),
      FMT_CASE("1e+100", "%g", 1e100),
      // Texts.
      FMT_CASE("   ab|ab   |000ab|ab|", "%5s|%-5s|%05s|%.2s|", "ab", "ab", "ab", "abcdef"),
      FMT_CASE("[]", "[%s]", nullptr),
      FMT_CASE("abc|abc|", "%S|%p{S}|", 3, "abcdef", 3, "abcdef"),
      FMT_CASE("abc", "%S", 4, kWithZero),
      FMT_CASE("a", "%.*s", 4, kWithZero),
      FMT_CASE("abc|abc", "%P|%p{P}", kPrefixed, kPrefixed),
      FMT_CASE("x|x|", "%c|%5c|", 'x', 'x'),
      FMT_CASE("h\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80|h\xC3\xA9|h", "%ls|%*ls|%.*ls", kWide, 2,
               kWide, 2, kWide),
      FMT_CASE("a\xEF\xBF\xBD"
               "b",
               "%ls", kLoneSurrogate),
      FMT_CASE("\xE2\x82\xAC|  \xE2\x82\xAC", "%lc|%5lc", 0x20AC, 0x20AC),
      FMT_CASE("abc", "%s{x}", "abc"),
      FMT_CASE("5{ab}", "%d{ab}", 5),
      FMT_CASE("x|q|1", "%e{x}|%d{q}|%d", 1.0, 7, 1),
      FMT_CASE("a A q % %", "%a %A %q %% %5%", 1, 2),
      // Modifiers and escape modes.
      FMT_CASE("ABC|abc", "%s{:^}|%s{:_}", "abC", "AbC"),
      FMT_CASE("it\\'s \\\\", "%s{:'}", "it's \\"),
      FMT_CASE("it''s", "%s{:''}", "it's"),
      FMT_CASE("say \\\"hi\\\" \\\\", "%s{:'''}", "say \"hi\" \\"),
      FMT_CASE("it`s \t ", "%s{:`}", "it's\x01\t\n"),
      FMT_CASE("%3Ca href=%22x%22%3E 50%25", "%s{:@}", "<a href=\"x\"> 50%"),
      FMT_CASE("&#255;|%ff|&#195;|?|\xC3\xA9\xC3\xA9", "%s{:@}|%s{:/}|%s{:&}|%s{:~}|%s{:~}%s{:/}",
               "\xFF", "\xFF", "\xC3", "\x80", "\xC3\xA9", "\xC3\xA9"),
      FMT_CASE("\\\"q\\\" \\\\ \\t \\n\\n", "%s{:~}", "\"q\" \\ \t \n\r"),
      FMT_CASE("&quot;&#39;", "%s{:&}", "\"'"),
      FMT_CASE("caf%C3%A9~%21", "%+s", "caf\xC3\xA9~!"),
      FMT_CASE("      &lt;|&lt;      |", "%10s{:&}|%-10s{:&}|", "<", "<"),
      FMT_CASE("A%20B|a%20b", "%+s{:^}|%+s{:_}", "a b", "A B"),
      FMT_CASE("&lt;b&gt;", "%s{:@&}", "<b>"),  // "&" comes before "@"
      // Binary data.
      FMT_CASE("01ABFF|01abff|01 ab ff|01AB", "%H|%h|% h|%4H", 3, kBytes, 3, kBytes, 3, kBytes, 3,
               kBytes),
      FMT_CASE("01ab|01 ab |", "%*p{h}|% *p{h}|", 2, kBytes, 3, kBytes),
      FMT_CASE("[]", "[%p{h}]", kBytes),
      FMT_CASE("TWFu TWE= TQ== TWE", "%*p{b} %*p{b} %*p{b} %*p{B}", 3, "Man", 2, "Man", 1, "Man", 2,
               "Man"),
      FMT_CASE("-_8", "%*p{B}", 2, "\xFB\xFF"),
      FMT_CASE("00010203-0405-0607-0809-0A0B0C0D0E0F", "%p{U}", kUuid),
      FMT_CASE("00010203-0405-0607-0809-0a0b0c0d0e0f", "%p{U:_}", kUuid),
      FMT_CASE("[]", "[%p{U}]", nullptr),
      // Argument positions.
      FMT_CASE("2 1 2", "%2$d %1$d %d", 1, 2),
      FMT_CASE("b|2.50|a", "%3$s|%1$.2f|%s", 2.5, "a", "b"),
      FMT_CASE("   x|a", "%2$*s|%1$s", "a", 4, "x"),
  };
}

// Plain signs and point, so that floating point reads as in C, with a three-byte thousands
// separator and uneven grouping.
LocaleItems table_locale() {
  // Starts from the plain locale, so signs and the decimal point read as in C and only the
  // thousands separator and grouping differ.
  LocaleItems items = plain_locale();
  // U+202F is three bytes, so a cut can fall inside it and the table checks that it never does.
  items[platform::kLocaleSThousand] = "\xE2\x80\xAF";
  items[platform::kLocaleSGrouping] = "3;2;0";
  return items;
}

// The fixture member installs the locale for the life of each test.
class FormatTable : public ::testing::Test {
 protected:
  FakeLocale locale_{table_locale()};
};

TEST_F(FormatTable, EveryCaseAtAmpleRoomEveryShorterSizeSizeZeroAndMeasure) {
  for (const Case& c : table()) {
    SCOPED_TRACE(c.name);
    const uint32_t length = static_cast<uint32_t>(c.expected.size());
    // Eight spare bytes beyond the expected length, so the whole output and its terminator fit
    // with room left over.
    const Outcome full = run(c.call, length + 8);
    EXPECT_EQ(full.text, c.expected);
    EXPECT_EQ(full.count, static_cast<int32_t>(length));
    EXPECT_TRUE(full.guards_intact && full.terminated);
    // A null buffer is measure mode: the full length comes back and nothing is written.
    EXPECT_EQ(c.call(nullptr, 0), static_cast<int32_t>(length)) << "measure mode";
    EXPECT_EQ(c.call(nullptr, 3), static_cast<int32_t>(length)) << "measure mode ignores size";
    // Size 0 with a real buffer returns 0 and must leave every guard byte untouched.
    const Outcome none = run(c.call, 0);
    EXPECT_EQ(none.count, 0);
    EXPECT_TRUE(none.guards_intact);
    // From size 1 to length + 1; only at length + 1 does the whole output fit with its terminator.
    for (uint32_t size = 1; size <= length + 1; ++size) {
      SCOPED_TRACE(size);
      const Outcome cut = run(c.call, size);
      ASSERT_TRUE(cut.guards_intact);
      ASSERT_TRUE(cut.terminated);
      ASSERT_GE(cut.count, 0);
      // At most size - 1 bytes are written before the zero; for "ab%dcd" with 12345 and size 5
      // that is "ab12", count 4.
      ASSERT_LE(static_cast<uint32_t>(cut.count), size - 1);
      if (c.prefix_when_cut) {
        // The cut text must be the leading part of the full expected output, byte for byte.
        ASSERT_EQ(c.expected.compare(0, cut.text.size(), cut.text), 0) << cut.text;
      }
      if (size == length + 1) {
        EXPECT_EQ(cut.text, c.expected);
      }
    }
  }
}

// Output cut exactly at size - 1 in the middle of something that is written whole.
struct CutCase {
  const char* name;
  Call call;
  uint32_t size;
  std::string expected;
};

// Unlike FMT_CASE there is no `__VA_OPT__`, so each cut case must pass at least one argument.
#define CUT_CASE(size, expected, fmt, ...)                                                        \
  CutCase {                                                                                       \
    fmt, [=](char* b, uint32_t n) { return format_into(b, n, fmt, __VA_ARGS__); }, size, expected \
  }

// Each case names a size at which a multi-byte piece no longer fits; with size 5 and "a<b", four
// bytes remain after "a" is counted, leaving three for "&lt;", so only "a" is written.
TEST_F(FormatTable, CutsFallBetweenCharactersEscapesAndWholePieces) {
  const std::vector<CutCase> cases = {
      // "&lt;" needs four bytes; three remain.
      CUT_CASE(5, "a", "%s{:&}", "a<b"),
      CUT_CASE(6, "a&lt;", "%s{:&}", "a<b"),
      // "é" is two bytes; one remains.
      CUT_CASE(3, "a", "%s", "a\xC3\xA9"),
      CUT_CASE(3, "a", "%s{:~}", "a\xC3\xA9"),
      CUT_CASE(3, "x", "x\xE2\x82\xAC%d", 5),
      // The separator U+202F is three bytes.
      CUT_CASE(4, "1", "%'d", 1234),
      CUT_CASE(5, "1\xE2\x80\xAF", "%'d", 1234),
      // CDATA: the opener needs twelve bytes of room; the closer always follows.
      CUT_CASE(12, "", "%s{:<}", "a<b"),
      CUT_CASE(13, "<![CDATA[]]>", "%s{:<}", "a<b"),
      CUT_CASE(15, "<![CDATA[a<]]>", "%s{:<}", "a<b"),
      CUT_CASE(20, "<![CDATA[a<b]]>", "%s{:<}", "a<b"),
      CUT_CASE(12, "x", "x%s{:<}y", "a<b"),
      CUT_CASE(16, "x<![CDATA[a<]]>", "x%s{:<}y", "a<b"),
      // A UUID is written whole or not at all, and nothing follows it.
      CUT_CASE(36, "", "%p{U}", kUuid),
      CUT_CASE(37, "00010203-0405-0607-0809-0A0B0C0D0E0F", "%p{U}", kUuid),
      CUT_CASE(37, "x", "x%p{U}y", kUuid),
      // A percent code is whole.
      CUT_CASE(3, "a", "%+s", "a/"),
      // The text "ab12" of the engine's own example.
      CUT_CASE(5, "ab12", "ab%dcd", 12345),
  };
  for (const CutCase& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " size " + std::to_string(c.size));
    const Outcome o = run(c.call, c.size);
    // The expected text also fixes the count, since the call must report exactly the bytes it
    // kept.
    EXPECT_EQ(o.text, c.expected);
    EXPECT_EQ(o.count, static_cast<int32_t>(c.expected.size()));
    EXPECT_TRUE(o.guards_intact && o.terminated);
  }
}

// Grouping 3 then 2 with U+202F: 12345678 becomes 1, 23, 45, 678, eight digits plus three
// three-byte separators, 17 bytes.
TEST(FormatLocale, GroupsDigitsWithTheLocaleSeparatorAndUnevenGrouping) {
  FakeLocale locale(odd_locale());
  char out[128];
  const char* nnbsp = "\xE2\x80\xAF";
  const std::string grouped = std::string("1") + nnbsp + "23" + nnbsp + "45" + nnbsp + "678";
  EXPECT_EQ(format_into(out, sizeof out, "%'d", 12345678), static_cast<int32_t>(grouped.size()));
  EXPECT_EQ(std::string(out), grouped);
  // "%,d" and "%d{:$}" group like "%'d"; 999 needs no separator, and for -1000 the sign stays
  // before the first group.
  format_into(out, sizeof out, "%,d|%d{:$}|%'d|%'d", 12345678, 12345678, 999, -1000);
  EXPECT_EQ(std::string(out), grouped + "|" + grouped + "|999|-1" + nnbsp + "000");
  // Floating point takes the locale's signs and decimal separator, not its grouping.
  format_into(out, sizeof out, "%'.2f|%.1f|%+.1e|%f", 1234.5, -2.0, 5.0, 1.0 / 0.0);
  // The decimal comma appears only under the "'" flag ("1234,50"), while the locale's signs are
  // used without it (U+2212 and "(+)"); infinity keeps "inf".
  EXPECT_STREQ(out,
               "1234,50|\xE2\x88\x92"
               "2.0|(+)5.0e(+)00|inf");
  // "+" percent-encodes the separator.
  format_into(out, sizeof out, "%+'d", 1234);
  // The "+" flag percent-encodes the output, so the three separator bytes become %E2%80%AF.
  EXPECT_STREQ(out, "+1%E2%80%AF234");
}

// A trailing 0 makes the last size repeat, a missing 0 stops after the listed sizes, and "0" or an
// empty string means no grouping at all.
TEST(FormatLocale, ParsesGroupingStrings) {
  using format::kGroupRepeat;
  using format::kGroupStop;
  using format::parse_grouping;
  EXPECT_EQ(parse_grouping("3;0").sizes[0], 3);
  EXPECT_EQ(parse_grouping("3;0").sizes[1], kGroupRepeat);
  EXPECT_EQ(parse_grouping("3").sizes[1], kGroupStop);
  const format::Grouping g = parse_grouping("3;2;0");
  EXPECT_EQ(g.sizes[0], 3);
  EXPECT_EQ(g.sizes[1], 2);
  EXPECT_EQ(g.sizes[2], kGroupRepeat);
  EXPECT_EQ(parse_grouping("0").sizes[0], kGroupStop);
  EXPECT_EQ(parse_grouping("").sizes[0], kGroupStop);
}

// With "3" alone only the rightmost group is split off: 123456789 gives "123456,789".
TEST(FormatLocale, GroupingWithoutTrailingZeroSetsOneSeparator) {
  LocaleItems items = plain_locale();
  items[platform::kLocaleSGrouping] = "3";
  FakeLocale locale(items);
  char out[64];
  format_into(out, sizeof out, "%'d", 123456789);
  EXPECT_STREQ(out, "123456,789");
}

TEST(FormatLocale, UnreadableItemsTakeTheirDefaultsAndTrimmedDesignators) {
  // Only the AM designator is set; every other item reads as unavailable and takes its default.
  FakeLocale locale(LocaleItems{{platform::kLocaleS1159, "  vorm. "}});
  char out[64];
  format_into(out, sizeof out, "%'d|%'.1f|%+.0e|%.0e", 1234567, -1.5, 1.0, 0.01);
  // The defaults: "," in groups of three, "." as decimal point, "+" and "-" as signs.
  EXPECT_STREQ(out, "1,234,567|-1.5|+1e+00|1e-02");
  char am[format::kNameSize];
  format::locale_text(format::LocaleText::kAm, 0, am);
  // The designator comes back with its leading and trailing spaces removed.
  EXPECT_STREQ(am, "vorm.");
  format::locale_text(format::LocaleText::kMonth, 2, am);
  EXPECT_STREQ(am, "Mar");
  format::locale_text(format::LocaleText::kDayAbbrev, 0, am);
  EXPECT_STREQ(am, "Sun");
  format::locale_text(format::LocaleText::kMonth, 12, am);
  // Month index 12 is past the last month, so the name is empty.
  EXPECT_STREQ(am, "");
}

TEST(FormatLocale, NamesComeFromTheLocaleWithMondayFirstOnTheWindowsSide) {
  FakeLocale locale(odd_locale());
  char name[format::kNameSize];
  format::locale_text(format::LocaleText::kMonth, 2, name);
  EXPECT_STREQ(name, "M\xC3\xA4rz");
  // Index 1 takes the locale's name, while index 0 is expected as "Sun".
  format::locale_text(format::LocaleText::kDay, 1, name);
  EXPECT_STREQ(name, "Montag");
  format::locale_text(format::LocaleText::kDay, 0, name);
  EXPECT_STREQ(name, "Sun");
}

TEST(FormatLocale, IsReadOnceThenAgainOnlyAfter8192UsesAndTenMinutes) {
  // Static because the unary "+" turns the lambda into a plain function pointer, which cannot
  // capture.
  static std::atomic<uint32_t> now;
  // The static keeps its value between runs, so it is set here again for each repetition.
  now.store(1000);  // again on every repetition of the test
  ScopedCall<decltype(platform::CallTable::GetTickCount)> tick(
      platform::sys.GetTickCount, +[]() -> uint32_t { return now.load(); });
  FakeLocale locale(plain_locale());
  char out[32];
  const uint64_t before = format::locale_cache_reads();
  format_into(out, sizeof out, "%'d", 1);
  EXPECT_EQ(format::locale_cache_reads(), before + 1) << "the first use reads";
  // 20000 uses pass two multiples of 8192, but no ten minutes have gone by, so there is no read.
  for (int i = 0; i < 20000; ++i) format_into(out, sizeof out, "%'d", 1);
  EXPECT_EQ(format::locale_cache_reads(), before + 1) << "not before ten minutes";
  // 600 * 1000 ticks are ten minutes in milliseconds.
  now.store(1000 + 600 * 1000);
  // 8192 uses reach the next multiple once now that ten minutes have passed, so there is exactly
  // one read.
  for (int i = 0; i < 8192; ++i) format_into(out, sizeof out, "%'d", 1);
  EXPECT_EQ(format::locale_cache_reads(), before + 2) << "once, at a multiple of 8192 uses";
  // Another multiple of 8192 comes, but the clock has not moved on ten minutes since that read.
  for (int i = 0; i < 8192; ++i) format_into(out, sizeof out, "%'d", 1);
  EXPECT_EQ(format::locale_cache_reads(), before + 2) << "and not again for ten minutes";
}

// ---- Objects --------------------------------------------------------------------------------

struct TextObject {
  // The header comes first, so an OrvexObject pointer to it can be cast back to the whole
  // TextObject.
  OrvexObject header;
  const char* text;
  bool ready_text;  // answers "pntr"
};

// A null buffer asks for the length; otherwise it copies at most `size` bytes, adds no terminator
// and returns how many it copied.
size_t text_print(OrvexObject* self, char* buffer, size_t size) {
  const auto* o = reinterpret_cast<TextObject*>(self);
  const size_t n = std::strlen(o->text);
  if (buffer == nullptr) return n;
  const size_t k = n < size ? n : size;
  std::memcpy(buffer, o->text, k);
  return k;
}

// Answers only a pointer request and only when `ready_text` is set, writing the length to
// `target`; every other request returns 0.
intptr_t text_convert(OrvexObject* self, uint32_t mode, uint32_t, void* target) {
  const auto* o = reinterpret_cast<TextObject*>(self);
  if (mode != ORVEX_CONVERT_POINTER || !o->ready_text) return 0;
  *static_cast<uint32_t*>(target) = static_cast<uint32_t>(std::strlen(o->text));
  return reinterpret_cast<intptr_t>(o->text);
}

TextObject text_object(const char* text, bool ready_text) {
  TextObject o{};
  // One reference, the starting count for an object that lives on the stack.
  o.header.refs = 1;
  o.header.print = &text_print;
  o.header.convert = &text_convert;
  o.text = text;
  o.ready_text = ready_text;
  return o;
}

TEST(FormatObject, PrintsStraightWithTheWidthAsCapAndThroughTheEmitterOtherwise) {
  TextObject plain = text_object("a<b>c", false);
  TextObject ready = text_object("x&y", true);
  char out[64];
  // 15 = 5 + 1 + 3 + 1 + 5: the width 3 caps the printed text at "a<b", while "%p{O}" prints all
  // of it.
  EXPECT_EQ(format_into(out, sizeof out, "%O|%3O|%p{O}", &plain, &plain, &plain), 15);
  EXPECT_STREQ(out, "a<b>c|a<b|a<b>c");
  format_into(out, sizeof out, "%O{:&}|%-7O|%O{:&}", &plain, &plain, &ready);
  // Both objects come out escaped, the plain one through print and the ready one through its
  // pointer; "%-7O" pads the five bytes with two spaces.
  EXPECT_STREQ(out, "a&lt;b&gt;c|a<b>c  |x&amp;y");
  EXPECT_EQ(format_into(nullptr, 0, "%O|%3O", &plain, &plain), 9);
  // Size 4 leaves room for three bytes and the zero.
  EXPECT_EQ(format_into(out, 4, "%O", &plain), 3);
  EXPECT_STREQ(out, "a<b");
  // A null object prints nothing, escaped or not.
  format_into(out, sizeof out, "[%O][%O{:&}]", nullptr, nullptr);
  EXPECT_STREQ(out, "[][]");
}

TEST(FormatObject, ABlobPrintsItsHexAndNoMemoryPrintsNothing) {
  const uint8_t bytes[] = {0xDE, 0xAD};
  data_blob* blob = blob_create(2, bytes);
  ASSERT_NE(blob, nullptr);
  auto* object = reinterpret_cast<OrvexObject*>(blob);
  char out[64];
  // Case mapping is the emitter's: the straight print path knows nothing of it.
  format_into(out, sizeof out, "%O|%O{:_}|%-5O{:_}|", object, object, object);
  // The straight path writes the blob in upper case; "{:_}" sends it through the emitter, where it
  // is lowered and, with "-5", padded to "dead ".
  EXPECT_STREQ(out, "DEAD|DEAD|dead |");
  {
    FailingHeap heap(1);
    // Under this heap the escaped object adds no text, so only the two brackets are counted, and
    // one allocation is recorded.
    EXPECT_EQ(format_into(out, sizeof out, "[%O{:&}]", object), 2);
    EXPECT_STREQ(out, "[]");
    EXPECT_EQ(FailingHeap::allocations(), 1);
  }
  {
    FailingHeap heap(1);
    const char16_t wide[] = u"ab";
    // Only the width's four spaces are written; the two characters themselves are not.
    format_into(out, sizeof out, "[%4ls]", wide);
    EXPECT_STREQ(out, "[    ]") << "the padding alone";
  }
  // Releases the blob through its own function pointer.
  object->release(object);
}

TEST(FormatEngine, NullFormatAndTinyBuffers) {
  char out[4] = {'x', 'x', 'x', 'x'};
  // A null format writes just the terminator and returns 0.
  EXPECT_EQ(format_into(out, sizeof out, nullptr), 0);
  EXPECT_EQ(out[0], '\0');
  // Size 1 leaves room for the terminator alone.
  EXPECT_EQ(format_into(out, 1, "abc"), 0);
  EXPECT_EQ(out[0], '\0');
  // In measure mode a huge width costs no memory and still counts 10000000 bytes.
  EXPECT_EQ(format_into(nullptr, 0, "%10000000d", 1), 10000000);
}

// Packs the arguments into a va_list so that vformat_into is reached the way a variadic wrapper
// would reach it.
int32_t through_va_list(char* b, uint32_t n, const char* f, ...) {
  va_list args;
  va_start(args, f);
  const int32_t r = vformat_into(b, n, f, args);
  va_end(args);
  return r;
}

TEST(FormatEngine, VformatIntoTakesAnArgumentList) {
  char out[64];
  // 1 << 40 is 1099511627776, 13 digits; 0.25 at one place gives "0.3", and "%1$s" repeats "k", so
  // 1 + 1 + 13 + 1 + 3 + 1 + 1 = 21 bytes.
  EXPECT_EQ(through_va_list(out, sizeof out, "%s=%lld %.1f %1$s", "k", 1LL << 40, 0.25), 21);
  EXPECT_STREQ(out, "k=1099511627776 0.3 k");
}

}  // namespace
}  // namespace orvex::test
