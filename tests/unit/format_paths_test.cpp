// The common directives ("%d", "%-8s", "%08x", "%'d" ...) take a short path of their own. An
// extension block that changes nothing in their output sends the same directive down the general
// path, through the piece emitter: an empty block for texts, a case mapping that leaves the digits
// as they are for integers ("^" upper case for decimal and "X", "_" lower case for "x"). The two
// must agree byte for byte in measure mode and at every buffer size, whatever the room left when
// the directive starts: that agreement is the oracle here.
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orvex/format.h"
#include "tests/support/fake_locale.h"
#include "tests/support/utf8_cut.h"

namespace orvex::test {
namespace {

constexpr size_t kGuard = 8;

// Every size from 0 to the whole length + 2, and measure mode: the count and the whole buffer
// with guard bytes on both sides.
struct Outputs {
  int32_t measured = 0;
  std::vector<std::string> buffers;  // per size, guards included
  std::vector<int32_t> counts;
};

template <typename... A>
Outputs all_sizes(const std::string& format, A... args) {
  Outputs o;
  o.measured = format_into(nullptr, 0, format.c_str(), args...);
  for (uint32_t size = 0; size <= static_cast<uint32_t>(o.measured) + 2; ++size) {
    std::string space(size + 2 * kGuard, '\x5A');
    o.counts.push_back(format_into(space.data() + kGuard, size, format.c_str(), args...));
    o.buffers.push_back(space);
  }
  return o;
}

// The directive with the arguments, behind each of the literal prefixes, through both paths.
template <typename... A>
void expect_paths_agree(const std::string& directive, A... args) {
  const char* block = "{}";
  if (directive.find_first_of("diuX") != std::string::npos) block = "{:^}";
  if (directive.find('x') != std::string::npos) block = "{:_}";
  for (const char* before : {"", "ab", "\xC3\xA9", "0123456789"}) {
    const std::string fast = std::string(before) + directive + "|";
    const std::string general = std::string(before) + directive + block + "|";
    SCOPED_TRACE(fast);
    const Outputs a = all_sizes(fast, args...);
    const Outputs b = all_sizes(general, args...);
    ASSERT_EQ(a.measured, b.measured);
    ASSERT_EQ(a.counts, b.counts);
    for (size_t size = 0; size < a.buffers.size(); ++size) {
      ASSERT_EQ(a.buffers[size], b.buffers[size]) << "size " << size;
    }
    // And the whole is a real output: the last sizes hold all of it, zero-terminated.
    ASSERT_EQ(a.counts.back(), a.measured);
    ASSERT_EQ(a.buffers.back()[kGuard + static_cast<size_t>(a.measured)], '\0');
  }
}

class FormatPaths : public ::testing::Test {
 protected:
  FakeLocale locale_{plain_locale()};
};

TEST_F(FormatPaths, IntegersAgreeWithTheGeneralPath) {
  const char* const directives[] = {"%d",   "%i",    "%5d",   "%05d",  "%-5d",  "%-05d", "%0-5d",
                                    "%12d", "%012d", "%-12d", "%1d",   "%256d", "%257d", "%ld",
                                    "%u",   "%10u",  "%010u", "%-10u", "%x",    "%08x",  "%X",
                                    "%-9X", "%08X",  "%lu",   "%lx"};
  const int32_t values[] = {0, 7, -7, 42, -42, 99999, -100000, INT32_MAX, INT32_MIN};
  for (const char* d : directives) {
    for (int32_t v : values) expect_paths_agree(d, v);
  }
}

TEST_F(FormatPaths, SixtyFourBitIntegersAgreeWithTheGeneralPath) {
  // The most negative value carries its sign inside the field.
  const char* const directives[] = {"%lld",   "%25lld", "%025lld", "%-25lld", "%llu",
                                    "%22llu", "%llx",   "%020llX", "%-3lli"};
  const int64_t values[] = {0,         -1,       4294967296LL, -4294967297LL, 1234567890123456789LL,
                            INT64_MAX, INT64_MIN};
  for (const char* d : directives) {
    for (int64_t v : values) expect_paths_agree(d, v);
  }
}

TEST_F(FormatPaths, TextsAndCharactersAgreeWithTheGeneralPath) {
  // A cut never ends inside the two- and three-byte characters.
  const char* const texts[] = {"", "x", "meterlink", "h\xC3\xA9llo", "\xE2\x82\xAC\xE2\x82\xAC"};
  for (const char* d : {"%s", "%8s", "%-8s", "%08s", "%1s", "%lls"}) {
    for (const char* t : texts) expect_paths_agree(d, t);
    expect_paths_agree(d, static_cast<const char*>(nullptr));
  }
  for (const char* d : {"%c", "%5c", "%llc"}) {
    for (int c : {int{'q'}, 0xC3, 0}) expect_paths_agree(d, c);
  }
  expect_paths_agree("%%");
  expect_paths_agree("%5%");
}

TEST_F(FormatPaths, FloatingPointAgreesWithTheGeneralPath) {
  // The short path reads the flags, width and precision; the digits are the same code's.
  const char* const directives[] = {"%f",   "%.2f",  "%10.3f", "%-12e",  "%'.2f", "%,.1f", "%g",
                                    "%.0f", "%#.0f", "%E",     "%08.2f", "%.12G", "%lf",   "%.f"};
  const double values[] = {0.0, -0.0, 1.5, -2.25, 123456.789, 1e-7, 6.02214076e23};
  for (const char* d : directives) {
    for (double v : values) expect_paths_agree(d, v);
  }
}

void expect_grouped_paths_agree() {
  const char* const directives[] = {"%'d", "%,d", "%'12d", "%'-12d", "%'012d",
                                    "%'u", "%'x", "%'lld", "%'30lld"};
  const int64_t values[] = {0, 999, -1000, 123456789, -2147483648LL, INT64_MIN};
  for (const char* d : directives) {
    for (int64_t v : values) {
      if (std::strstr(d, "ll") != nullptr) {
        expect_paths_agree(d, v);
      } else {
        expect_paths_agree(d, static_cast<int32_t>(v));
      }
    }
  }
}

// The digits of `magnitude` grouped from the right: `first` digits, then groups of `then`.
std::string grouped(uint64_t magnitude, const std::string& separator, size_t first, size_t then) {
  const std::string digits = std::to_string(magnitude);
  std::string out;
  size_t group = first;
  size_t in_group = 0;
  for (size_t i = digits.size(); i-- > 0;) {
    if (in_group == group) {
      out.insert(0, separator);
      in_group = 0;
      group = then;
    }
    out.insert(out.begin(), digits[i]);
    ++in_group;
  }
  return out;
}

// "%'d" and "%'lld" against the reference above, over every digit count.
void expect_grouping(const std::string& separator, size_t first, size_t then) {
  std::vector<int64_t> values = {0, INT64_MIN, INT64_MAX};
  for (int64_t p = 1; p <= INT64_MAX / 10; p *= 10) {
    for (int64_t v : {p, p * 9 + (p - 1), -p}) values.push_back(v);
  }
  for (int64_t v : values) {
    const uint64_t magnitude = v < 0 ? ~static_cast<uint64_t>(v) + 1 : static_cast<uint64_t>(v);
    const std::string expected = (v < 0 ? "-" : "") + grouped(magnitude, separator, first, then);
    char out[128];
    format_into(out, sizeof out, "%'lld", static_cast<long long>(v));
    EXPECT_EQ(out, expected) << v;
    if (v >= INT32_MIN && v <= INT32_MAX) {
      format_into(out, sizeof out, "%'d", static_cast<int32_t>(v));
      EXPECT_EQ(out, expected) << v;
    }
  }
}

// "," between groups of three.
TEST_F(FormatPaths, GroupedIntegersAgreeWithTheGeneralPath) {
  expect_grouped_paths_agree();
}

TEST_F(FormatPaths, GroupingMatchesAReference) {
  expect_grouping(",", 3, 3);
}

// A three-byte separator and groups of 3, then 2: a separator is written whole or not at all.
class FormatPathsOddLocale : public ::testing::Test {
 protected:
  FakeLocale locale_{odd_locale()};
};

TEST_F(FormatPathsOddLocale, GroupedIntegersAgreeWithTheGeneralPath) {
  expect_grouped_paths_agree();
}

TEST_F(FormatPathsOddLocale, GroupingMatchesAReference) {
  expect_grouping("\xE2\x80\xAF", 3, 2);
}

TEST_F(FormatPaths, ALogLineIsEveryCutAPrefix) {
  // Twelve directives of the short path in one line: every cut is a prefix of the whole output,
  // ends between characters, and counts what it wrote.
  const char* format = "%04d-%02d-%02d %02d:%02d:%02d.%03d [%-5s] %s:%d: %s (%u) \xE2\x82\xAC";
  char whole[256];
  const int32_t n = format_into(whole, sizeof whole, format, 2026, 12, 13, 8, 5, 9, 7, "info",
                                "engine", 42, "r\xC3\xA9sum\xC3\xA9", 3000000000u);
  ASSERT_EQ(std::string(whole),
            "2026-12-13 08:05:09.007 [info ] engine:42: r\xC3\xA9sum\xC3\xA9 "
            "(3000000000) \xE2\x82\xAC");
  ASSERT_EQ(n, format_into(nullptr, 0, format, 2026, 12, 13, 8, 5, 9, 7, "info", "engine", 42,
                           "r\xC3\xA9sum\xC3\xA9", 3000000000u));
  for (uint32_t size = 1; size <= static_cast<uint32_t>(n) + 1; ++size) {
    char cut[256];
    const int32_t k = format_into(cut, size, format, 2026, 12, 13, 8, 5, 9, 7, "info", "engine", 42,
                                  "r\xC3\xA9sum\xC3\xA9", 3000000000u);
    ASSERT_LT(static_cast<uint32_t>(k), size);
    ASSERT_EQ(std::strlen(cut), static_cast<size_t>(k));
    ASSERT_EQ(std::memcmp(cut, whole, static_cast<size_t>(k)), 0) << "size " << size;
    ASSERT_FALSE(splits_character(whole, static_cast<size_t>(k))) << "size " << size;
  }
}

}  // namespace
}  // namespace orvex::test
