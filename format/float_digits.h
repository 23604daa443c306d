// Exact decimal digits of a double.
#pragma once

#include <cstdint>

namespace orvex::format {

// Enough for every finite double: a subnormal has up to 767 significant digits.
inline constexpr int kMaxExactDigits = 800;

// Writes the exact decimal digits of a finite positive `value` (no leading or trailing zeros)
// to `digits` and returns their count; *exponent receives the power of ten of the first digit.
// 0 gives "0" and exponent 0. With `needed` > 0 it may stop after the first `needed`
// significant digits, with `fraction` >= 0 after the digit of 10^-(fraction + 1) (those are
// still exact, cut, never rounded).
int exact_digits(double value, char* digits, int* exponent, int needed = 0, int fraction = -1);

// Keeps the first `keep` of `count` digits, rounding by adding 5 at the first digit dropped and
// carrying upward; digits beyond `count` read as 0. A carry out of the first digit makes it "1"
// and adds 1 to *exponent. Returns the number of digits kept (`keep`, at least 0).
int round_digits(char* digits, int count, int keep, int* exponent);

// The fast way to what exact_digits and round_digits give together, for short results: the first
// `keep` (1 to kMaxFastDigits) significant digits of a finite positive non-zero `value`, rounded
// half up. Writes exactly `keep` digits and the power of ten of the first, and returns true; false
// when it cannot decide the digits (the exact way must then be taken).
inline constexpr int kMaxFastDigits = 17;
bool fast_significant(double value, int keep, char* digits, int* exponent);

// The same for a finite positive `value` rounded half up at the place of 10^-fraction: writes the
// digits of the rounded value and the power of ten of the first, and returns their count (0 when
// the value rounds to 0, at most 19 otherwise); -1 when it cannot decide, or when twice the value
// scaled by 10^fraction does not fit 64 bits.
int fast_fixed(double value, int64_t fraction, char* digits, int* exponent);

}  // namespace orvex::format
