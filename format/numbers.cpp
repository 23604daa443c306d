// Integers and floating point.
#include <cmath>
#include <cstddef>
#include <cstring>

#include "format/engine.h"
#include "format/float_digits.h"
#include "format/locale_cache.h"

namespace orvex::format {

namespace {

constexpr char kLowerDigits[] = "0123456789abcdef";
constexpr char kUpperDigits[] = "0123456789ABCDEF";

// The same with the locale's grouping: separators between groups, from the right. Each
// separator's offset from `end` is noted in `separators` (the count in `*n_separators`).
char* grouped_backwards(char* end, uint64_t v, int base, const char* set, const char* separator,
                        size_t sep_length, const Grouping& grouping, uint32_t* separators,
                        size_t* n_separators) {
  char digits[24];
  const char* from = digits + sizeof digits;
  size_t left = static_cast<size_t>(from - digits_backwards(digits + sizeof digits, v, base, set));
  char* p = end;
  *n_separators = 0;
  if (sep_length == 1 && grouping.sizes[0] == 3 && grouping.sizes[1] == kGroupRepeat) {
    // The usual grouping: thousands, one byte between them.
    while (left > 3) {
      from -= 3;
      p -= 3;
      std::memcpy(p, from, 3);
      *--p = separator[0];
      separators[(*n_separators)++] = static_cast<uint32_t>(end - p);
      left -= 3;
    }
    from -= left;
    p -= left;
    Sink::copy_bytes(p, from, left);
    return p;
  }
  int group = 0;  // index in grouping.sizes
  bool grouping_on = grouping.sizes[0] != kGroupStop && grouping.sizes[0] != kGroupRepeat;
  for (;;) {
    const size_t take = grouping_on && grouping.sizes[group] < left ? grouping.sizes[group] : left;
    from -= take;
    p -= take;
    Sink::copy_bytes(p, from, take);
    left -= take;
    if (left == 0) break;
    p -= sep_length;
    Sink::copy_bytes(p, separator, sep_length);
    separators[(*n_separators)++] = static_cast<uint32_t>(end - p);
    const uint8_t next = grouping.sizes[group + 1];
    if (next == kGroupStop) {
      grouping_on = false;
    } else if (next != kGroupRepeat) {
      ++group;
    }
  }
  return p;
}

// The widest field that the plain integer path lays out in its own buffer.
constexpr uint32_t kPlainWidth = 256;

// Lays out a plain integer (see emit_plain_integer) at `to`: `pad` fill bytes and the digits.
void place_plain_integer(char* to, const char* digits, size_t n, bool negative, bool min64,
                         uint64_t pad, bool left, bool zero) {
  const size_t fill = static_cast<size_t>(pad);
  if (left) {
    if (negative) *to++ = '-';
    Sink::copy_bytes(to, digits, n);
    Sink::fill_bytes(to + n, ' ', fill);
  } else if (zero || !min64) {
    if (negative) *to++ = '-';
    Sink::fill_bytes(to, zero ? '0' : ' ', fill);
    Sink::copy_bytes(to + fill, digits, n);
  } else {
    Sink::fill_bytes(to, ' ', fill);
    to[fill] = '-';
    Sink::copy_bytes(to + fill + 1, digits, n);
  }
}

}  // namespace

void emit_padded_integer(Sink& out, const char* p, size_t n, bool negative, bool min64,
                         uint32_t width, bool left, bool zero) {
  // The sign stands outside the field, except that of the most negative 64-bit value.
  const uint64_t field = n + (min64 ? 1 : 0);
  const uint64_t pad = width > field ? width - field : 0;
  const uint64_t total = (negative ? 1 : 0) + pad + n;
  if (!out.full && total <= out.end - out.pos) {
    if (out.buf != nullptr) {
      place_plain_integer(out.buf + out.pos, p, n, negative, min64, pad, left, zero);
    }
    out.pos += total;
    return;
  }
  if (width <= kPlainWidth) {
    // Short of room: all of it is ASCII, so the output is the part that fits.
    char whole[kPlainWidth + 24];
    place_plain_integer(whole, p, n, negative, min64, pad, left, zero);
    out.put_cut(whole, static_cast<size_t>(total));
    return;
  }
  if (!left && (zero || !min64)) {
    if ((negative && !out.put('-')) || !out.fill(zero ? '0' : ' ', pad)) return;
    out.put_cut(p, n);
  } else if (!left) {
    if (out.fill(' ', pad) && out.put('-')) out.put_cut(p, n);
  } else if ((!negative || out.put('-')) && out.put_cut(p, n)) {
    out.fill(' ', pad);
  }
}

void emit_integer(Sink& out, const Directive& dir, uint64_t magnitude, bool negative, int base,
                  bool upper) {
  if ((dir.flags & (kAlt | kPlus | kGroup | kComma | kUpper | kLower)) == 0 &&
      dir.escape == Escape::kNone) {
    emit_plain_integer(out, magnitude, negative, base, upper, dir.width, (dir.flags & kLeft) != 0,
                       (dir.flags & kZero) != 0);
    return;
  }
  // 22 octal digits with 21 separators of 15 bytes.
  char text[384];
  char* const end = text + sizeof text;
  const char* set = upper ? kUpperDigits : kLowerDigits;
  char* p;
  const bool grouped = (dir.flags & (kGroup | kComma)) != 0;
  uint32_t separators[24];
  size_t n_separators = 0;
  size_t sep_length = 0;
  if (grouped) {
    char separator[kSignSize];
    Grouping grouping;
    locale_grouping((dir.flags & kGroup) == 0, separator, &grouping);
    sep_length = std::strlen(separator);
    p = grouped_backwards(end, magnitude, base, set, separator, sep_length, grouping, separators,
                          &n_separators);
    if (sep_length == 0) n_separators = 0;
  } else {
    p = digits_backwards(end, magnitude, base, set);
  }
  // A prefix that zero padding follows: "0x", or the sign of the most negative value.
  const char* prefix = nullptr;
  size_t prefix_length = 0;
  if (magnitude != 0 && (dir.flags & kAlt) != 0) {
    if (base == 8) {
      *--p = '0';
    } else if (base == 16) {
      prefix = upper ? "0X" : "0x";
      prefix_length = 2;
    }
  }
  if (negative) {
    if (magnitude == (uint64_t{1} << 63)) {
      // The most negative 64-bit value is one text, its sign inside the field.
      prefix = "-";
      prefix_length = 1;
    } else if (!out.put('-')) {
      return;
    }
  } else if ((dir.flags & kPlus) != 0 && dir.conv != 'u' && base == 10 && dir.conv != 'p') {
    if (!out.put('+')) return;
  }
  if (dir.width == 0 && dir.escape == Escape::kNone && (dir.flags & (kUpper | kLower)) == 0 &&
      (n_separators == 0 || static_cast<uint64_t>(end - p) + prefix_length <= out.room())) {
    // Nothing for the emitter to do: no padding puts itself between prefix and digits, and no
    // separator can be cut.
    if (prefix != nullptr) {
      p -= prefix_length;
      std::memcpy(p, prefix, prefix_length);
    }
    out.put_cut(p, static_cast<size_t>(end - p));
    return;
  }
  if (prefix == nullptr && dir.escape == Escape::kNone && (dir.flags & (kUpper | kLower)) == 0) {
    // Padding and the text alone, as long as no separator has to be cut.
    const size_t n = static_cast<size_t>(end - p);
    const uint64_t pad = dir.width > n ? dir.width - n : 0;
    if (n_separators == 0 || n + pad <= out.room()) {
      emit_plain_text(out, p, n, dir.width, (dir.flags & kLeft) != 0, (dir.flags & kZero) != 0);
      return;
    }
  }
  // The prefix, then runs of digits and the separators between them (written whole).
  Piece pieces[2 * 24 + 2];
  size_t count = 0;
  if (prefix != nullptr) pieces[count++] = Piece{prefix, prefix_length, false};
  const size_t first = count;
  const char* at = p;
  for (size_t i = n_separators; i-- > 0;) {
    const char* sep = end - separators[i];
    if (sep > at) pieces[count++] = Piece{at, static_cast<size_t>(sep - at), false};
    pieces[count++] = Piece{sep, sep_length, true};
    at = sep + sep_length;
  }
  if (end > at) pieces[count++] = Piece{at, static_cast<size_t>(end - at), false};
  emit_pieces(out, dir, pieces, count, first);
}

void emit_padded_decimal(Sink& out, uint64_t value, uint32_t digits) {
  char text[24];
  char* const end = text + sizeof text;
  char* p = digits_backwards(end, value, 10, kLowerDigits);
  while (static_cast<uint32_t>(end - p) < digits && p > text) *--p = '0';
  out.put_cut(p, static_cast<size_t>(end - p));
}

// ---- Floating point -----------------------------------------------------------------------

namespace {

constexpr int kMaxSignificant = 80;

// Writes `n` digits starting at index `first` of `digits`; the places before 0 and from
// `count` on are zeros, filled without a loop per digit so that a huge precision costs no more
// than the room it can fill.
bool put_digits(Sink& out, const char* digits, int count, int64_t first, int64_t n) {
  if (n <= 0) return !out.full;
  if (first < 0) {
    const int64_t zeros = -first < n ? -first : n;
    if (!out.fill('0', static_cast<uint64_t>(zeros))) return false;
    first += zeros;
    n -= zeros;
  }
  if (n > 0 && first < count) {
    const int64_t k = count - first < n ? count - first : n;
    if (!out.put_cut(digits + first, static_cast<size_t>(k))) return false;
    first += k;
    n -= k;
  }
  return n <= 0 || out.fill('0', static_cast<uint64_t>(n));
}

}  // namespace

namespace {

// The digits of a number: room for the exact expansion, and for a 32-byte copy from any digit.
constexpr size_t kDigitsSize = kMaxExactDigits + 34;

// Copies `n` digits starting at index `first` of `digits` to `out`, with zeros for the places
// before 0 and from `count` on (as put_digits writes them). `out` has 32 bytes of slack: short
// runs are copied 32 bytes at a time, the bytes beyond the run being overwritten by what follows.
inline char* copy_digits(char* out, const char* digits, int count, int64_t first, int64_t n) {
  if (first >= 0 && n <= count - first && n <= 32) {
    std::memcpy(out, digits + first, 32);
    return out + n;
  }
  for (; n > 0 && first < 0; --n, ++first) *out++ = '0';
  if (n > 0 && first < count) {
    const int64_t k = count - first < n ? count - first : n;
    std::memcpy(out, digits + first, static_cast<size_t>(k));
    out += k;
    n -= k;
  }
  if (n > 0) {
    std::memset(out, '0', static_cast<size_t>(n));
    out += n;
  }
  return out;
}

// Signs, points and separators are kept in kSignSize bytes (at most 15 and a zero byte), so that
// each is copied in one move of kSignSize bytes; the texts of the locale come that way.
constexpr char kNoText[kSignSize] = "";
constexpr char kSpaceText[kSignSize] = " ";
constexpr char kDotText[kSignSize] = ".";

// A number's text up to this length is built on the stack and written in one piece.
constexpr uint64_t kFloatText = 448;

}  // namespace

void emit_float(Sink& out, const Directive& dir, double value, char conv) {
  const bool upper = conv == 'E' || conv == 'F' || conv == 'G';
  const char kind = static_cast<char>(conv | 0x20);  // 'e', 'f' or 'g'
  const uint32_t flags = dir.flags;
  const bool locale_point = (flags & (kGroup | kComma)) != 0;
  const bool second = (flags & kGroup) == 0;
  const bool negative = std::signbit(value);
  // The locale is read once, and only when a sign, an exponent or the locale's point is printed:
  // the signs alone, or with the locale's point the whole number record.
  LocaleNumbers numbers;
  LocaleSigns signs;
  bool have_locale = false;
  const auto locale = [&]() -> const LocaleSigns& {
    if (!have_locale) {
      static_assert(offsetof(LocaleNumbers, negative_sign) ==
                    offsetof(LocaleNumbers, positive_sign) + kSignSize);
      if (locale_point) {
        locale_numbers(&numbers);
        std::memcpy(&signs, numbers.positive_sign, sizeof signs);
      } else {
        locale_signs(&signs);
      }
      have_locale = true;
    }
    return signs;
  };

  const char* sign = kNoText;
  if (!std::isnan(value)) {
    if (negative) {
      sign = locale().negative_sign;
    } else if ((flags & kPlus) != 0) {
      sign = locale().positive_sign;
    } else if ((flags & kSpace) != 0) {
      sign = kSpaceText;
    }
  }
  const uint64_t sign_length = std::strlen(sign);

  if (!std::isfinite(value)) {
    const char* word = std::isnan(value) ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf");
    const uint64_t length = sign_length + 3;
    const uint64_t pad = dir.width > length ? dir.width - length : 0;
    if ((flags & kLeft) == 0 && !out.fill(' ', pad)) return;
    if (!out.put_cut(sign, sign_length) || !out.put_cut(word, 3)) return;
    if ((flags & kLeft) != 0) out.fill(' ', pad);
    return;
  }

  char digits[kDigitsSize];
  int exponent = 0;
  int64_t precision = dir.precision < 0 ? 6 : dir.precision;
  const double magnitude = negative ? -value : value;
  bool exponential = kind == 'e';
  int64_t fraction = precision;  // fraction digits printed
  bool strip = false;
  int count;
  // Significant digits kept by "e" and "g", at most 80.
  const int64_t general = precision == 0 ? 1 : precision;
  const int keep_significant = static_cast<int>(
      kind == 'e' ? (precision + 1 > kMaxSignificant ? kMaxSignificant : precision + 1)
                  : (general > kMaxSignificant ? kMaxSignificant : general));
  if (magnitude != 0 && kind == 'f' &&
      (count = fast_fixed(magnitude, precision, digits, &exponent)) >= 0) {
    // Short enough for the table of powers of ten.
  } else if (magnitude != 0 && kind != 'f' &&
             fast_significant(magnitude, keep_significant, digits, &exponent)) {
    count = keep_significant;
  } else {
    // Digits wanted, the one that decides the rounding included.
    const int wanted = precision >= kMaxSignificant ? 0 : static_cast<int>(precision) + 2;
    count =
        exact_digits(magnitude, digits, &exponent, kind == 'f' ? 0 : wanted,
                     kind == 'f' && precision < kMaxSignificant ? static_cast<int>(precision) : -1);
    const bool zero = count == 1 && digits[0] == '0';
    if (kind == 'f') {
      int64_t keep = exponent + 1 + precision;
      if (keep > kMaxSignificant) keep = kMaxSignificant;
      if (zero) {
        count = 1, exponent = 0;
      } else if (keep < 0) {
        count = 0;  // nothing reaches the last printed place
      } else {
        count = round_digits(digits, count, static_cast<int>(keep), &exponent);
      }
    } else {
      count = round_digits(digits, count, keep_significant, &exponent);
      if (zero) exponent = 0;
    }
  }
  if (kind == 'g') {
    if (exponent < -4 || exponent >= general) {
      exponential = true;
      fraction = general - 1;
    } else {
      fraction = general - 1 - exponent;
    }
    strip = true;
  }
  if (count == 0) {
    digits[0] = '0';
    count = 1;
    exponent = 0;
  }

  // Integer digits: one in exponential form, else exponent + 1 (at least "0").
  int64_t int_digits;
  int64_t first_fraction;  // index in digits of the first fraction digit
  if (exponential) {
    int_digits = 1;
    first_fraction = 1;
  } else if (exponent >= 0) {
    int_digits = exponent + 1;
    first_fraction = exponent + 1;
  } else {
    int_digits = 1;
    first_fraction = exponent + 1;  // negative: leading zeros of the fraction
  }
  const bool zero_integer = !exponential && exponent < 0;
  if (strip) {
    // Trailing zeros of the fraction go, and the point with them unless "#".
    // Places beyond the last digit are zeros: drop them at once, then look at real digits.
    if (first_fraction + fraction > count) fraction = count - first_fraction;
    if (fraction < 0) fraction = 0;
    while (fraction > 0) {
      const int64_t at = first_fraction + fraction - 1;
      if (at >= 0 && at < count && digits[at] != '0') break;
      --fraction;
    }
  }
  const bool point = fraction > 0 || (flags & kAlt) != 0;
  const char* point_text = kDotText;
  if (locale_point) {
    locale();
    point_text = second ? numbers.decimal2 : numbers.decimal;
  }
  const uint64_t point_length = point ? std::strlen(point_text) : 0;

  char exp_text[4] = {};
  uint64_t exp_length = 0;
  const char* exp_sign = kNoText;
  uint64_t exp_sign_length = 0;
  if (exponential) {
    exp_sign = exponent < 0 ? locale().negative_sign : locale().positive_sign;
    exp_sign_length = std::strlen(exp_sign);
    const int e = exponent < 0 ? -exponent : exponent;  // below 1000
    if (e >= 100) {
      exp_text[0] = static_cast<char>('0' + e / 100);
      exp_text[1] = static_cast<char>('0' + e / 10 % 10);
      exp_text[2] = static_cast<char>('0' + e % 10);
      exp_length = 3;
    } else {
      exp_text[0] = static_cast<char>('0' + e / 10);
      exp_text[1] = static_cast<char>('0' + e % 10);
      exp_length = 2;
    }
  }

  const uint64_t length = sign_length + static_cast<uint64_t>(int_digits) + point_length +
                          static_cast<uint64_t>(fraction) +
                          (exponential ? 1 + exp_sign_length + exp_length : 0);
  const uint64_t pad = dir.width > length ? dir.width - length : 0;
  if ((flags & kLeft) == 0 && !out.fill(' ', pad)) return;
  if (length <= kFloatText) {
    // Built here and written in one piece: every part is whole UTF-8 characters, so a cut of the
    // whole falls where the cut of the part would.
    // 32 bytes of slack for the fixed-size moves.
    char text[kFloatText + 32];
    char* p = text;
    std::memcpy(p, sign, kSignSize);
    p += sign_length;
    if (zero_integer) {
      *p++ = '0';
    } else {
      p = copy_digits(p, digits, count, 0, int_digits);
    }
    if (point) {
      std::memcpy(p, point_text, kSignSize);
      p += point_length;
    }
    p = copy_digits(p, digits, count, first_fraction, fraction);
    if (exponential) {
      *p++ = upper ? 'E' : 'e';
      std::memcpy(p, exp_sign, kSignSize);
      p += exp_sign_length;
      std::memcpy(p, exp_text, sizeof exp_text);
      p += exp_length;
    }
    if (!out.put_cut(text, static_cast<size_t>(p - text))) return;
  } else {
    if (!out.put_cut(sign, sign_length)) return;
    if (zero_integer) {
      if (!out.put('0')) return;
    } else if (!put_digits(out, digits, count, 0, int_digits)) {
      return;
    }
    if (point && !out.put_cut(point_text, point_length)) return;
    if (!put_digits(out, digits, count, first_fraction, fraction)) return;
    if (exponential) {
      if (!out.put(upper ? 'E' : 'e') || !out.put_cut(exp_sign, exp_sign_length) ||
          !out.put_cut(exp_text, exp_length)) {
        return;
      }
    }
  }
  if ((flags & kLeft) != 0) out.fill(' ', pad);
}

}  // namespace orvex::format
