// Where a printf conversion means what the C library's does, the engine's output is compared with
// snprintf over generated values: integers at their limits with widths and flags, and doubles
// across the whole exponent range with precisions 0 to 40 in "e", "f" and "g". The engine rounds
// exact ties up (adding 5 at the first dropped digit) where the C library rounds them to even;
// those ties are recognised from the exact expansion and checked, and tested on their own.
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orvex/format.h"
#include "tests/support/fake_locale.h"

namespace orvex::test {
namespace {

std::string ours(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char out[1024];
  const int32_t n = vformat_into(out, sizeof out, format, args);
  va_end(args);
  EXPECT_EQ(static_cast<size_t>(n), std::strlen(out));
  return out;
}

std::string theirs(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char out[1024];
  std::vsnprintf(out, sizeof out, format, args);
  va_end(args);
  return out;
}

class FormatCompare : public ::testing::Test {
 protected:
  void SetUp() override {
#if defined(_WIN32)
    GTEST_SKIP() << "compared with glibc's snprintf; the Windows C runtimes print otherwise";
#endif
  }
  FakeLocale locale_{plain_locale()};
};

std::vector<uint64_t> integer_values() {
  std::vector<uint64_t> v = {0, 1, 7, 8, 9, 10, 15, 16, 99, 100, 255, 256, 999, 1000};
  for (uint64_t p = 10; p < UINT64_MAX / 10; p *= 10) {
    v.push_back(p - 1);
    v.push_back(p);
    v.push_back(p + 1);
  }
  for (int bit = 0; bit < 64; ++bit) {
    v.push_back((uint64_t{1} << bit) - 1);
    v.push_back(uint64_t{1} << bit);
  }
  for (uint64_t x : {uint64_t{INT32_MAX}, uint64_t{UINT32_MAX}, uint64_t{INT64_MAX}, UINT64_MAX,
                     uint64_t{0x80000000u}}) {
    v.push_back(x);
  }
  std::mt19937_64 random(42);
  for (int i = 0; i < 200; ++i) v.push_back(random() >> (random() % 64));
  return v;
}

TEST_F(FormatCompare, UnsignedIntegersMatchInEveryBaseWidthAndFlag) {
  const char* flag_sets[] = {"", "#", "-", "0", "#0", "-#"};
  const char* widths[] = {"", "1", "5", "12", "25"};
  const char* convs[] = {"u", "o", "x", "X"};
  int compared = 0;
  for (uint64_t value : integer_values()) {
    for (const char* flags : flag_sets) {
      for (const char* width : widths) {
        for (const char* conv : convs) {
          const std::string f64 = std::string("%") + flags + width + "ll" + conv;
          const std::string f32 = std::string("%") + flags + width + conv;
          ASSERT_EQ(ours(f64.c_str(), value), theirs(f64.c_str(), value)) << f64 << " " << value;
          const auto v32 = static_cast<uint32_t>(value);
          ASSERT_EQ(ours(f32.c_str(), v32), theirs(f32.c_str(), v32)) << f32 << " " << v32;
          compared += 2;
        }
      }
    }
  }
  EXPECT_GT(compared, 10000);
}

// Signed: the sign stands outside the padded field, so "%5d" of -42 is "-" and "   42"; the
// rest is the C library's unsigned conversion of the magnitude.
TEST_F(FormatCompare, SignedIntegersMatchWithTheSignOutsideTheField) {
  const char* flag_sets[] = {"", "-", "0", "+", "+0", "-+"};
  const char* widths[] = {"", "1", "5", "12", "25"};
  for (uint64_t raw : integer_values()) {
    for (int negate = 0; negate < 2; ++negate) {
      const int64_t value = negate != 0 ? -static_cast<int64_t>(raw & INT64_MAX)
                                        : static_cast<int64_t>(raw & INT64_MAX);
      const int32_t value32 = static_cast<int32_t>(value);
      for (const char* flags : flag_sets) {
        for (const char* width : widths) {
          std::string unsigned_flags;
          for (const char* c = flags; *c != '\0'; ++c) {
            if (*c != '+') unsigned_flags += *c;
          }
          const bool plus = std::strchr(flags, '+') != nullptr;
          const std::string f64 = std::string("%") + flags + width + "lld";
          const std::string u64 = "%" + unsigned_flags + width + "llu";
          const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : value;
          ASSERT_EQ(ours(f64.c_str(), value), (value < 0 ? "-"
                                               : plus    ? "+"
                                                         : "") +
                                                  theirs(u64.c_str(), magnitude))
              << f64 << " " << value;
          const std::string f32 = std::string("%") + flags + width + "d";
          const std::string u32 = "%" + unsigned_flags + width + "u";
          const uint32_t magnitude32 =
              value32 < 0 ? 0u - static_cast<uint32_t>(value32) : static_cast<uint32_t>(value32);
          ASSERT_EQ(ours(f32.c_str(), value32), (value32 < 0 ? "-"
                                                 : plus      ? "+"
                                                             : "") +
                                                    theirs(u32.c_str(), magnitude32))
              << f32 << " " << value32;
        }
      }
    }
  }
}

// ---- Floating point ----

std::vector<double> double_values() {
  std::vector<double> v = {0.0,
                           -0.0,
                           1.0,
                           0.1,
                           0.5,
                           1.5,
                           2.5,
                           0.125,
                           0.375,
                           123456.789,
                           3.141592653589793,
                           2.675,
                           1.005,
                           9.5,
                           99.5,
                           0.95,
                           0.9999999,
                           999999.5,
                           4.9406564584124654e-324,
                           2.2250738585072009e-308,
                           2.2250738585072014e-308,
                           1.7976931348623157e308,
                           9007199254740993.0,
                           1e22,
                           1e23,
                           5e-324};
  for (int e = -323; e <= 308; e += 1) v.push_back(std::pow(10.0, e));
  for (int e = -1074; e <= 1023; e += 7) v.push_back(std::ldexp(1.0, e));
  std::mt19937_64 random(7);
  for (int i = 0; i < 400; ++i) {
    uint64_t bits = random();
    bits &= ~(uint64_t{1} << 63);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    if (std::isfinite(d)) v.push_back(d);
  }
  for (int i = 0; i < 100; ++i) {  // subnormals
    const uint64_t bits = random() & ((uint64_t{1} << 52) - 1);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    v.push_back(d);
  }
  // Halfway values: k + 1/2 scaled by powers of two are exact ties in decimal.
  for (int k = 0; k < 40; ++k) v.push_back((k + 0.5) / (1 << (k % 8)));
  const size_t n = v.size();
  for (size_t i = 0; i < n; ++i) v.push_back(-v[i]);
  return v;
}

// The exact decimal digits of |value| and the power of ten of the first.
std::string exact_digits(double value, int* exponent) {
  char text[1200];
  std::snprintf(text, sizeof text, "%.800e", std::fabs(value));
  std::string digits;
  const char* p = text;
  for (; *p != 'e'; ++p) {
    if (*p >= '0' && *p <= '9') digits += *p;
  }
  *exponent = std::atoi(p + 1);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  return digits;
}

// True when rounding `value` to `keep` significant digits is an exact tie.
bool exact_tie(double value, long keep) {
  int exponent;
  const std::string digits = exact_digits(value, &exponent);
  if (digits == "0" || keep < 0 || static_cast<size_t>(keep) >= digits.size()) return false;
  return digits[static_cast<size_t>(keep)] == '5' && digits.size() == static_cast<size_t>(keep) + 1;
}

// Significant digits kept by a conversion of precision p.
long kept_digits(double value, char conv, int p) {
  int exponent;
  exact_digits(value, &exponent);
  if (conv == 'e') return p + 1;
  if (conv == 'f') return exponent + 1 + p;
  return p == 0 ? 1 : p;
}

// "%.{p}f" from the C library's 80 correctly rounded significant digits and zeros after them.
std::string fixed_from_80_digits(double value, int p) {
  char text[200];
  std::snprintf(text, sizeof text, "%.79e", std::fabs(value));
  std::string digits;
  const char* q = text;
  for (; *q != 'e'; ++q) {
    if (*q >= '0' && *q <= '9') digits += *q;
  }
  const int exponent = std::atoi(q + 1);
  const auto at = [&](long i) { return i >= 0 && i < 80 ? digits[static_cast<size_t>(i)] : '0'; };
  std::string out = std::signbit(value) ? "-" : "";
  for (long i = 0; i <= exponent; ++i) out += at(i);
  if (p > 0) {
    out += '.';
    for (long j = 1; j <= p; ++j) out += at(exponent + j);
  }
  return out;
}

TEST_F(FormatCompare, DoublesMatchAcrossTheExponentRangeWithPrecisionsUpTo40) {
  int compared = 0;
  int ties = 0;
  const char* prefixes[] = {"%", "%+", "% ", "%-30", "%30", "%#"};
  int prefix_index = 0;
  for (double value : double_values()) {
    int exponent;
    exact_digits(value, &exponent);
    for (int p = 0; p <= 40; ++p) {
      for (char conv : {'e', 'f', 'g', 'E', 'G'}) {
        const char lower = static_cast<char>(conv | 0x20);
        const char* prefix = prefixes[prefix_index++ % 6];
        if (lower == 'g' && std::strcmp(prefix, "%#") == 0) prefix = "%";
        const std::string format = std::string(prefix) + "." + std::to_string(p) + conv;
        const std::string mine = ours(format.c_str(), value);
        ++compared;
        if (lower == 'f' && value != 0 && exponent + 1 + p > 80 && std::strcmp(prefix, "%") == 0) {
          // Beyond the 80th significant digit the engine prints zeros.
          ASSERT_EQ(mine, fixed_from_80_digits(value, p)) << format << " " << value;
          continue;
        }
        if (lower == 'f' && value != 0 && exponent + 1 + p > 80) continue;
        const std::string c = theirs(format.c_str(), value);
        if (mine == c) continue;
        ASSERT_TRUE(exact_tie(value, kept_digits(value, lower, p)))
            << format << " of " << value << ": " << mine << " vs " << c;
        ++ties;
      }
    }
  }
  EXPECT_GT(compared, 100000);
  EXPECT_GT(ties, 10) << "the generated set holds exact ties";
}

TEST_F(FormatCompare, ExactTiesRoundUpByAddingFiveAtTheFirstDroppedDigit) {
  struct Tie {
    const char* format;
    double value;
    const char* expected;  // the C library gives the even neighbour
  };
  const Tie ties[] = {
      {"%.0f", 0.5, "1"},
      {"%.0f", 2.5, "3"},
      {"%.0f", -2.5, "-3"},
      {"%.2f", 0.125, "0.13"},
      {"%.1f", 0.25, "0.3"},
      {"%.0e", 2.5, "3e+00"},
      {"%.1e", 1.25, "1.3e+00"},
      {"%.2g", 0.125, "0.13"},
      {"%.0f", 4.5, "5"},
      {"%.3f", 1.0625, "1.063"},
      {"%.1g", 2.5, "3"},
      {"%.0f", 1e22 + 0.0, "10000000000000000000000"},
      {"%.4e", 123450.0, "1.2345e+05"},
      {"%.3e", 123450.0, "1.235e+05"},
  };
  for (const Tie& t : ties) {
    EXPECT_EQ(ours(t.format, t.value), t.expected) << t.format << " " << t.value;
  }
  // A value just below a tie rounds down like the C library.
  EXPECT_EQ(ours("%.2f", 2.675), theirs("%.2f", 2.675));
  EXPECT_EQ(ours("%.2f", 2.675), "2.67");
}

// Beyond 80 significant digits "e" prints zeros, and "g" keeps 80 digits (then strips zeros): the
// C library's 80 correctly rounded digits with zeros after them, except at exact ties.
TEST_F(FormatCompare, ExponentAndGeneralFormsKeepEightySignificantDigits) {
  int compared = 0;
  const std::vector<double> values = double_values();
  for (size_t i = 0; i < values.size(); i += 3) {
    const double value = values[i];
    if (exact_tie(value, 80)) continue;
    const std::string c = theirs("%.79e", value);
    const size_t e_at = c.find('e');
    const int rounded_exponent = std::atoi(c.c_str() + e_at + 1);
    for (int p : {79, 80, 81, 99, 160}) {
      const std::string f = "%." + std::to_string(p) + "e";
      const std::string expected =
          c.substr(0, e_at) + std::string(static_cast<size_t>(p - 79), '0') + c.substr(e_at);
      ASSERT_EQ(ours(f.c_str(), value), expected) << f << " " << value;
      ++compared;
      if (p < 80) continue;
      const std::string g = "%." + std::to_string(p) + "g";
      // The C library switches to the exponent form from exponent 80 on, the engine at p.
      if (p > 80 && rounded_exponent >= 80 && rounded_exponent < p) continue;
      ASSERT_EQ(ours(g.c_str(), value), theirs("%.80g", value)) << g << " " << value;
      ++compared;
    }
  }
  EXPECT_GT(compared, 4000);
}

TEST_F(FormatCompare, LargeFixedOutputKeepsEightySignificantDigits) {
  const std::string s = ours("%.2f", 1e300);
  ASSERT_EQ(s.size(), 301u + 3u);
  EXPECT_EQ(s.substr(0, 20), theirs("%.2f", 1e300).substr(0, 20));
  EXPECT_EQ(s.substr(80, 221), std::string(221, '0'));
}

}  // namespace
}  // namespace orvex::test
