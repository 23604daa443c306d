// Exact digit generation for floating point, with a small big-integer: a double is m * 2^e,
// whose decimal digits are those of the integer m * 2^e (e >= 0) or m * 5^-e (e < 0) with the
// decimal point moved -e places.
#include "format/float_digits.h"

#include <cstring>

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

}  // namespace orvex::format
