// Exact digit generation for floating point, with a small big-integer: a double is m * 2^e,
// whose decimal digits are those of the integer m * 2^e (e >= 0) or m * 5^-e (e < 0) with the
// decimal point moved -e places.
#include "format/float_digits.h"

#include <bit>
#include <cstring>

#include "format/float_powers.h"

namespace orvex::format {

namespace {

// Up to 2^1077 (e >= 0) or 2^53 * 5^1074 (about 2^2547): 80 words of 32 bits.
constexpr int kWords = 82;

struct Big {
  uint32_t w[kWords];  // little end first
  int n;               // words in use; the top one is non-zero

  void multiply(uint32_t k) {
    uint64_t carry = 0;
    for (int i = 0; i < n; ++i) {
      const uint64_t product = static_cast<uint64_t>(w[i]) * k + carry;
      w[i] = static_cast<uint32_t>(product);
      carry = product >> 32;
    }
    if (carry != 0) w[n++] = static_cast<uint32_t>(carry);
  }

  // Divides by 10^9 and returns the remainder.
  uint32_t divide_1e9() {
    uint64_t rest = 0;
    for (int i = n - 1; i >= 0; --i) {
      const uint64_t part = (rest << 32) | w[i];
      w[i] = static_cast<uint32_t>(part / 1000000000u);
      rest = part % 1000000000u;
    }
    while (n > 0 && w[n - 1] == 0) --n;
    return static_cast<uint32_t>(rest);
  }
};

// Decimal digits of a 64-bit number, no leading zeros.
int u64_digits(uint64_t v, char* out) {
  char tmp[20];
  int k = 0;
  do {
    tmp[k++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  for (int i = 0; i < k; ++i) out[i] = tmp[k - 1 - i];
  return k;
}

#if defined(__SIZEOF_INT128__)
using u128 = unsigned __int128;
int u128_digits(u128 v, char* out) {
  if (static_cast<uint64_t>(v >> 64) == 0) return u64_digits(static_cast<uint64_t>(v), out);
  constexpr uint64_t kTen19 = 10000000000000000000ull;
  const u128 high = v / kTen19;
  const uint64_t low = static_cast<uint64_t>(v - high * kTen19);
  int k = u128_digits(high, out);
  char tmp[20];
  const int m = u64_digits(low, tmp);
  std::memset(out + k, '0', static_cast<size_t>(19 - m));
  std::memcpy(out + k + 19 - m, tmp, static_cast<size_t>(m));
  return k + 19;
}
#endif

}  // namespace

int exact_digits(double value, char* digits, int* exponent, int needed, int fraction) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  const int biased = static_cast<int>((bits >> 52) & 0x7FF);
  uint64_t m = bits & ((uint64_t{1} << 52) - 1);
  int e;
  if (biased == 0) {
    e = -1074;
  } else {
    m |= uint64_t{1} << 52;
    e = biased - 1075;
  }
  if (m == 0) {
    digits[0] = '0';
    *exponent = 0;
    return 1;
  }
  while ((m & 1) == 0) {
    m >>= 1;
    ++e;
  }
  int count;
  int shift = 0;  // the decimal point sits `shift` digits from the right
#if defined(__SIZEOF_INT128__)
  // Only the leading digits are wanted: floor(value * 10^q) holds them exactly, and fits in 128
  // bits when q <= 22 (m < 2^53, 10^22 < 2^74).
  if ((needed > 0 || fraction >= 0) && e < 0 && e > -128) {
    const int bits = 64 - __builtin_clzll(m) + e;    // value < 2^bits
    const int estimate = ((bits - 1) * 1233) >> 12;  // about floor((bits - 1) * log10(2))
    const int q = fraction >= 0 ? fraction + 1 : needed + 2 - estimate;
    if (q >= 0 && q <= 22) {
      u128 scaled = m;
      for (int i = 0; i < q; ++i) scaled *= 10;
      scaled >>= -e;
      if (scaled != 0) {
        count = u128_digits(scaled, digits);
        shift = q;
        goto done;
      }
    }
  }
#endif
  if (e >= 0 && e <= 11) {
    count = u64_digits(m << e, digits);
  } else {
#if defined(__SIZEOF_INT128__)
    // m * 5^s in 128 bits while it fits (m < 2^53, 5^32 < 2^75).
    if (e < 0 && e >= -32) {
      u128 v = m;
      for (int i = 0; i < -e; ++i) v *= 5;
      count = u128_digits(v, digits);
      shift = -e;
      goto done;
    }
    if (e >= 0 && e <= 74) {
      count = u128_digits(static_cast<u128>(m) << e, digits);
      goto done;
    }
#endif
    {
      Big big;
      big.w[0] = static_cast<uint32_t>(m);
      big.w[1] = static_cast<uint32_t>(m >> 32);
      big.n = big.w[1] != 0 ? 2 : 1;
      if (e >= 0) {
        const int words = e / 32;
        const int bits_left = e % 32;
        uint32_t carry = 0;
        for (int i = 0; i < big.n; ++i) {
          const uint64_t v = (static_cast<uint64_t>(big.w[i]) << bits_left) | carry;
          big.w[i] = static_cast<uint32_t>(v);
          carry = static_cast<uint32_t>(v >> 32);
        }
        if (carry != 0) big.w[big.n++] = carry;
        std::memmove(big.w + words, big.w, static_cast<size_t>(big.n) * sizeof(uint32_t));
        std::memset(big.w, 0, static_cast<size_t>(words) * sizeof(uint32_t));
        big.n += words;
      } else {
        int s = -e;
        shift = s;
        for (; s >= 13; s -= 13) big.multiply(1220703125u);  // 5^13
        uint32_t rest = 1;
        for (; s > 0; --s) rest *= 5;
        if (rest != 1) big.multiply(rest);
      }
      // Chunks of nine digits from the right.
      uint32_t chunks[kMaxExactDigits / 9 + 2];
      int k = 0;
      while (big.n > 0) chunks[k++] = big.divide_1e9();
      count = u64_digits(chunks[k - 1], digits);
      for (int i = k - 2; i >= 0; --i) {
        uint32_t c = chunks[i];
        for (int j = 8; j >= 0; --j) {
          digits[count + j] = static_cast<char>('0' + c % 10);
          c /= 10;
        }
        count += 9;
      }
    }
  }
#if defined(__SIZEOF_INT128__)
done:
#endif
  *exponent = count - 1 - shift;
  while (count > 1 && digits[count - 1] == '0') --count;
  return count;
}

int round_digits(char* digits, int count, int keep, int* exponent) {
  if (keep < 0) return 0;
  for (int i = count; i < keep; ++i) digits[i] = '0';
  if (keep >= count || digits[keep] < '5') return keep;
  int i = keep - 1;
  while (i >= 0 && digits[i] == '9') digits[i--] = '0';
  if (i >= 0) {
    ++digits[i];
  } else {
    // Carry out of the first digit (or no digit kept at all): 10^(exponent + 1).
    digits[0] = '1';
    for (int j = 1; j < keep; ++j) digits[j] = '0';
    ++*exponent;
    return keep == 0 ? 1 : keep;
  }
  return keep;
}

// ---- Short results from a table of powers of ten ------------------------------------------
//
// For a few significant digits the exact expansion is not needed: with 10^k = (P + d) * 2^s from
// the table, 2 * value * 10^k lies in [Q, Q + m) * 2^(e + s + 1) where Q = m * P. When no integer
// falls inside that interval, floor(2 * value * 10^k) is known, and with it the digits of
// value * 10^k and whether the rest is at least a half (the rounding). Otherwise (the value scaled
// is an integer or very near one) the caller takes the exact way.

#if defined(__SIZEOF_INT128__)

namespace {

constexpr uint64_t kTens[20] = {1u,
                                10u,
                                100u,
                                1000u,
                                10000u,
                                100000u,
                                1000000u,
                                10000000u,
                                100000000u,
                                1000000000u,
                                10000000000u,
                                100000000000u,
                                1000000000000u,
                                10000000000000u,
                                100000000000000u,
                                1000000000000000u,
                                10000000000000000u,
                                100000000000000000u,
                                1000000000000000000u,
                                10000000000000000000u};

constexpr char kPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// value = m * 2^e, m != 0.
void split(double value, uint64_t* m, int* e) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  const int biased = static_cast<int>((bits >> 52) & 0x7FF);
  *m = bits & ((uint64_t{1} << 52) - 1);
  if (biased == 0) {
    *e = -1074;
  } else {
    *m |= uint64_t{1} << 52;
    *e = biased - 1075;
  }
}

// floor(2 * m * 2^e * 10^k) into *out when it is below 2^64 and certain.
bool twice_scaled(uint64_t m, int e, int64_t k, uint64_t* out) {
  if (k < 0 && (e >= 0 ? e < 62 && (m >> (62 - e)) == 0 : std::countr_zero(m) >= -e)) {
    // An integer below 2^62 over a power of ten: plain division is exact.
    const uint64_t twice = (e >= 0 ? m << e : m >> -e) << 1;
    *out = k < -19 ? 0 : twice / kTens[-k];
    return true;
  }
  if (k < kPow10Min || k > kPow10Max) return false;
  const Pow10& power = kPow10[k - kPow10Min];
  const u128 low = static_cast<u128>(m) * power.low;
  const u128 high = static_cast<u128>(m) * power.high;
  const uint64_t w0 = static_cast<uint64_t>(low);
  const u128 middle = (low >> 64) + static_cast<uint64_t>(high);
  const uint64_t w1 = static_cast<uint64_t>(middle);
  const uint64_t w2 = static_cast<uint64_t>(high >> 64) + static_cast<uint64_t>(middle >> 64);
  // Q = w2:w1:w0; the result is floor(Q / 2^r).
  const int r = -(e + power.shift + 1);
  const bool exact = k >= 0 && k <= 55;
  if (r < 64) return false;  // Q >= 2^127: the result would not fit
  if (r < 128) {
    const int t = r - 64;
    const u128 result = ((static_cast<u128>(w2) << 64) | w1) >> t;
    if ((result >> 64) != 0) return false;
    if (!exact) {
      const uint64_t mask = (uint64_t{1} << t) - 1;
      const u128 rest = (static_cast<u128>(w1 & mask) << 64) | w0;
      if (((rest + m) >> r) != 0) return false;  // Q + m reaches the next integer
    }
    *out = static_cast<uint64_t>(result);
    return true;
  }
  if (r < 192) {
    const int t = r - 128;
    if (!exact) {
      const u128 rest = (static_cast<u128>(w1) << 64) | w0;
      const uint64_t carry = rest + m < rest ? 1 : 0;
      if ((((w2 & ((uint64_t{1} << t) - 1)) + carry) >> t) != 0) return false;
    }
    *out = w2 >> t;
    return true;
  }
  *out = 0;  // Q + m < 2^182
  return true;
}

// Writes exactly `n` (1 to 20) decimal digits of `v` < 10^n, zeros on the left, two at a time.
void write_digits(char* out, uint64_t v, int n) {
  char* p = out + n;
  while (n > 8) {
    auto low = static_cast<uint32_t>(v % 100000000u);
    v /= 100000000u;
    const uint32_t high4 = low / 10000;
    const uint32_t low4 = low - high4 * 10000;
    p -= 8;
    std::memcpy(p, kPairs + 2 * (high4 / 100), 2);
    std::memcpy(p + 2, kPairs + 2 * (high4 % 100), 2);
    std::memcpy(p + 4, kPairs + 2 * (low4 / 100), 2);
    std::memcpy(p + 6, kPairs + 2 * (low4 % 100), 2);
    n -= 8;
  }
  auto rest = static_cast<uint32_t>(v);
  while (n >= 4) {
    const uint32_t high = rest / 10000;
    const uint32_t low4 = rest - high * 10000;
    p -= 4;
    std::memcpy(p, kPairs + 2 * (low4 / 100), 2);
    std::memcpy(p + 2, kPairs + 2 * (low4 % 100), 2);
    rest = high;
    n -= 4;
  }
  if (n >= 2) {
    p -= 2;
    std::memcpy(p, kPairs + 2 * (rest % 100), 2);
    rest /= 100;
    n -= 2;
  }
  if (n == 1) *--p = static_cast<char>('0' + rest);
}

// floor(log10(2^b)) for |b| below 1650.
int floor_log10_pow2(int b) {
  return (b * 78913) >> 18;
}

}  // namespace

bool fast_significant(double value, int keep, char* digits, int* exponent) {
  if (keep < 1 || keep > kMaxFastDigits) return false;
  uint64_t m;
  int e;
  split(value, &m, &e);
  if (m == 0) return false;
  // value lies in [2^b, 2^(b + 1)): its power of ten is that of 2^b or one more.
  int power = floor_log10_pow2(63 - std::countl_zero(m) + e);
  uint64_t twice;
  if (!twice_scaled(m, e, keep - 1 - power, &twice)) return false;
  const uint64_t whole = twice >> 1;  // value * 10^(keep - 1 - power), cut
  uint64_t rounded;
  if (whole >= kTens[keep]) {
    // One digit more than wanted: the power was one more. Rounding half up at the last digit
    // kept is floor((whole + 5) / 10), whole being cut where the exact value goes on.
    ++power;
    rounded = (whole + 5) / 10;
  } else {
    if (whole < kTens[keep - 1]) return false;
    rounded = whole + (twice & 1);
  }
  if (rounded == kTens[keep]) {
    rounded = kTens[keep - 1];
    ++power;
  }
  write_digits(digits, rounded, keep);
  *exponent = power;
  return true;
}

int fast_fixed(double value, int64_t fraction, char* digits, int* exponent) {
  if (fraction < 0) return -1;
  uint64_t m;
  int e;
  split(value, &m, &e);
  uint64_t twice;
  if (m == 0 || !twice_scaled(m, e, fraction, &twice)) return -1;
  const uint64_t rounded = (twice >> 1) + (twice & 1);
  if (rounded == 0) return 0;
  const int bits = 64 - std::countl_zero(rounded);
  const int guess = (bits * 1233) >> 12;  // floor(log10(2^bits)), at most 19
  const int count = guess + (rounded >= kTens[guess] ? 1 : 0);
  write_digits(digits, rounded, count);
  *exponent = count - 1 - static_cast<int>(fraction);
  return count;
}

#else

bool fast_significant(double, int, char*, int*) {
  return false;
}

int fast_fixed(double, int64_t, char*, int*) {
  return -1;
}

#endif

}  // namespace orvex::format
