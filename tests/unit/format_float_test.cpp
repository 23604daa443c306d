// Floating point digits and cuts. The short way to the digits (a table of powers of ten) must give
// exactly what the exact expansion rounded half up gives, or decline: that is checked over values
// across the whole range, with every significant digit count it serves and fixed precisions up to
// the end of its table. The number is written as one piece: with multi-byte signs and separators
// every cut must still be a prefix of the whole that ends between characters.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "format/float_digits.h"
#include "format/float_powers.h"
#include "orvex/format.h"
#include "tests/support/fake_locale.h"
#include "tests/support/utf8_cut.h"

namespace orvex::test {
namespace {

using format::exact_digits;
using format::fast_fixed;
using format::fast_significant;
using format::kMaxExactDigits;
using format::kMaxFastDigits;
using format::round_digits;

double from_bits(uint64_t bits) {
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// Finite positive non-zero values where digit generation goes wrong first: random bit patterns
// over every exponent, subnormals, powers of ten and their neighbours, integers below and beyond
// 2^53 and 2^64, and exact halves (ties) at many scales.
std::vector<double> hard_values() {
  std::vector<double> v = {1.0,
                           0.1,
                           0.5,
                           2.5,
                           2.675,
                           1.005,
                           9.5,
                           0.95,
                           999.5,
                           1e22,
                           1e23,
                           5e-324,
                           1e-323,
                           2.2250738585072009e-308,
                           0.3,
                           1.0 / 3,
                           123456.789,
                           9007199254740993.0,
                           1.7976931348623157e308};
  for (int e = -323; e <= 308; ++e) {
    const double p = std::pow(10.0, e);
    if (p == 0 || !std::isfinite(p)) continue;
    v.push_back(p);
    v.push_back(std::nextafter(p, 0.0));
    v.push_back(std::nextafter(p, INFINITY));
  }
  std::mt19937_64 random(2026);
  for (int i = 0; i < 6000; ++i) {
    const double d = from_bits(random() & ~(uint64_t{1} << 63));
    if (std::isfinite(d) && d != 0) v.push_back(d);
  }
  for (int i = 0; i < 500; ++i) {
    const uint64_t bits = random() & ((uint64_t{1} << 52) - 1);
    if (bits != 0) v.push_back(from_bits(bits));
  }
  for (int i = 0; i < 1500; ++i) {
    const uint64_t n = random() >> (random() % 64);
    if (n != 0) v.push_back(static_cast<double>(n));
    // Halves and quarters of integers: exact ties at the first or second fraction digit.
    const double half = static_cast<double>(n >> 12) + 0.5;
    v.push_back(half);
    v.push_back(std::ldexp(half, -static_cast<int>(random() % 6)));
    v.push_back(std::ldexp(static_cast<double>(n >> 11), static_cast<int>(random() % 80)));
  }
  // Large exact ties: (2t + 1) * 5 * 10^(j - 1), whose last digit 5 is dropped when rounding one
  // place earlier; beyond 2^62 they scale through the table, whose entry for 10^-j is inexact.
  for (int j = 1; j <= 22; ++j) {
    const double five = std::pow(5.0, j);
    for (int i = 0; i < 12; ++i) {
      const double odd = static_cast<double>(2 * (random() % 5000) + 1);
      if (odd * five < 9007199254740992.0) v.push_back(std::ldexp(odd * five, j - 1));
    }
  }
  // Values with a few decimal digits: 17 significant digits end in a long run of 9s or 0s.
  for (int i = 0; i < 1000; ++i) {
    v.push_back(static_cast<double>(random() % 100000) / std::pow(10.0, random() % 12));
  }
  return v;
}

std::string digit_text(const char* digits, int count) {
  std::string s(digits, static_cast<size_t>(count));
  while (s.size() > 1 && s.back() == '0') s.pop_back();
  return s;
}

TEST(FormatFloatDigits, SignificantDigitsMatchTheExactExpansionRounded) {
  int answered = 0;
  int asked = 0;
  for (double value : hard_values()) {
    char exact[kMaxExactDigits + 2];
    int exact_exponent;
    const int n = exact_digits(value, exact, &exact_exponent);
    for (int keep = 1; keep <= kMaxFastDigits; ++keep) {
      char expected[kMaxExactDigits + 2];
      std::memcpy(expected, exact, static_cast<size_t>(n));
      int expected_exponent = exact_exponent;
      ASSERT_EQ(round_digits(expected, n, keep, &expected_exponent), keep);
      char fast[kMaxFastDigits + 1];
      int fast_exponent = 12345;
      ++asked;
      if (!fast_significant(value, keep, fast, &fast_exponent)) continue;
      ++answered;
      ASSERT_EQ(std::string(fast, static_cast<size_t>(keep)),
                std::string(expected, static_cast<size_t>(keep)))
          << value << " to " << keep << " digits";
      ASSERT_EQ(fast_exponent, expected_exponent) << value << " to " << keep << " digits";
    }
  }
  // The comparison means something only if the short way answers for nearly every value.
  EXPECT_GT(answered, asked * 9 / 10) << answered << " of " << asked;
}

TEST(FormatFloatDigits, FixedDigitsMatchTheExactExpansionRounded) {
  std::vector<int64_t> fractions;
  for (int64_t f = 0; f <= 40; ++f) fractions.push_back(f);
  for (int64_t f : {60, 100, 200, 300, 330, format::kPow10Max, format::kPow10Max + 1, 100000}) {
    fractions.push_back(f);
  }
  int answered = 0;
  int short_results = 0;  // results of at most 18 digits, which the short way should give
  for (double value : hard_values()) {
    char exact[kMaxExactDigits + 2];
    int exact_exponent;
    const int n = exact_digits(value, exact, &exact_exponent);
    for (int64_t fraction : fractions) {
      const int64_t keep = exact_exponent + 1 + fraction;
      if (keep > kMaxExactDigits) continue;
      char expected[kMaxExactDigits + 2];
      std::memcpy(expected, exact, static_cast<size_t>(n));
      int expected_exponent = exact_exponent;
      const int expected_count =
          keep < 0 ? 0 : round_digits(expected, n, static_cast<int>(keep), &expected_exponent);
      if (expected_count <= 18) ++short_results;
      char fast[24];
      int fast_exponent = 12345;
      const int count = fast_fixed(value, fraction, fast, &fast_exponent);
      if (count < 0) continue;
      ++answered;
      ASSERT_LE(count, 19);
      if (expected_count == 0) {
        ASSERT_EQ(count, 0) << value << " at " << fraction;
        continue;
      }
      ASSERT_EQ(digit_text(fast, count), digit_text(expected, expected_count))
          << value << " at " << fraction;
      ASSERT_EQ(fast_exponent, expected_exponent) << value << " at " << fraction;
    }
  }
  EXPECT_GT(answered, short_results * 9 / 10) << answered << " of " << short_results;
}

// The table itself: 10^k lies in [P, P + 1) * 2^s, P with its top bit set; the entries that
// claim to be exact are. Checked for small k against exact integers, and all of them against
// their neighbours (10^(k+1) is 10 times 10^k within the rounding of the cut).
TEST(FormatFloatDigits, PowerTableHoldsTheCutPowersOfTen) {
  using u128 = unsigned __int128;
  for (int k = format::kPow10Min; k <= format::kPow10Max; ++k) {
    const format::Pow10& p = format::kPow10[k - format::kPow10Min];
    ASSERT_NE(p.high >> 63, 0u) << k;
    if (k >= 0 && k <= 38) {
      // 10^k < 2^128: shift it to the top and compare.
      u128 ten = 1;
      for (int i = 0; i < k; ++i) ten *= 10;
      int lead = 0;
      while ((ten >> (127 - lead)) == 0) ++lead;
      ASSERT_EQ(p.shift, -lead) << k;
      ASSERT_EQ((static_cast<u128>(p.high) << 64) | p.low, ten << lead) << k;
    }
    if (k > format::kPow10Min) {
      const format::Pow10& q = format::kPow10[k - 1 - format::kPow10Min];
      // 10^k / 10^(k-1) = 10 = 1.25 * 2^3: P_k * 2^s_k against 1.25 * P_{k-1} * 2^(s_{k-1}+3).
      const double ratio =
          std::ldexp(static_cast<double>(p.high) / static_cast<double>(q.high), p.shift - q.shift);
      ASSERT_NEAR(ratio, 10.0, 1e-12) << k;
    }
  }
}

// ---- Cuts with multi-byte signs ----

class FormatFloatCuts : public ::testing::Test {
 protected:
  // "(+)" positive, U+2212 negative, "," decimal separator.
  FakeLocale locale_{odd_locale()};
};

using Call = std::function<int32_t(char*, uint32_t)>;

// Measure mode gives the whole length; every size gives a prefix of the whole in whole
// characters, never a byte past the buffer, and the count of what it wrote.
void expect_every_cut_a_prefix(const Call& call, const std::string& whole) {
  ASSERT_EQ(call(nullptr, 0), static_cast<int32_t>(whole.size()));
  constexpr size_t kGuard = 8;
  for (uint32_t size = 1; size <= whole.size() + 2; ++size) {
    std::vector<char> space(size + 2 * kGuard, '\x5A');
    const int32_t n = call(space.data() + kGuard, size);
    ASSERT_GE(n, 0);
    ASSERT_LT(static_cast<uint32_t>(n), size);
    const std::string cut(space.data() + kGuard, static_cast<size_t>(n));
    ASSERT_EQ(space[kGuard + static_cast<size_t>(n)], '\0') << "size " << size;
    ASSERT_EQ(whole.compare(0, cut.size(), cut), 0) << "size " << size << ": " << cut;
    ASSERT_FALSE(splits_character(whole, cut.size())) << "size " << size;
    if (size > whole.size()) {
      ASSERT_EQ(cut, whole);
    }
    for (size_t i = 0; i < kGuard; ++i) {
      ASSERT_EQ(space[i], '\x5A');
      ASSERT_EQ(space[kGuard + size + i], '\x5A') << "size " << size;
    }
  }
}

TEST_F(FormatFloatCuts, EveryCutIsAPrefixInWholeCharacters) {
  const std::string minus = "\xE2\x88\x92";
  struct Case {
    const char* format;
    double value;
    std::string whole;
  };
  const Case cases[] = {
      {"%e|", -1.5, minus + "1.500000e(+)00|"},
      {"%+e|", 1.5e-7, "(+)1.500000e" + minus + "07|"},
      {"%'.2f|", -1234.5, minus + "1234,50|"},
      {"%,g|", -0.000123456789, minus + "0,000123457|"},
      {"%+G|", 1e-5, "(+)1E" + minus + "05|"},
      {"%-20e|", -2.5e300, minus + "2.500000e(+)300  |"},
      {"%18.3f|", -0.0005, "          " + minus + "0.001|"},
      {"%#.0e|", 9.5, "1.e(+)01|"},
      {"%.17g|", -0.1, minus + "0.10000000000000001|"},
      // Longer than the number's stack text: written piece by piece.
      {"%'.500f|", -0.25, minus + "0,25" + std::string(498, '0') + "|"},
      {"%.3e|", 4.9406564584124654e-324, "4.941e" + minus + "324|"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    const Call call = [&](char* b, uint32_t n) { return format_into(b, n, c.format, c.value); };
    char out[1024];
    ASSERT_EQ(call(out, sizeof out), static_cast<int32_t>(c.whole.size()));
    ASSERT_EQ(std::string(out), c.whole);
    expect_every_cut_a_prefix(call, c.whole);
  }
}

}  // namespace
}  // namespace orvex::test
