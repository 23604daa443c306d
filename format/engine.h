// The formatting engine's internals, shared by its sources and the time conversions.
//
// One core serves both measuring and bounded writing: every piece of output goes through a
// `Sink`, which copies bytes only when it has a buffer and never lets `pos` pass `end`. In
// measure mode the buffer is null and `end` is unbounded (or the directive's precision), so the
// same code counts what it would write.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace orvex::format {

inline constexpr uint64_t kUnbounded = ~uint64_t{0};

struct Sink {
  char* buf;                    // null in measure mode: nothing is written, only counted
  uint64_t pos;                 // bytes produced so far; the next byte goes to buf[pos]
  uint64_t end;                 // pos never passes it: the smaller of the buffer's end and `limit`
  bool full;                    // a piece did not fit: nothing more is written
  uint64_t limit = kUnbounded;  // a directive's own limit (its precision, a dump's cap)
  bool cut_by_limit = false;    // the limit alone would have stopped the output at the same byte

  // Stops the sink because a piece of `n` bytes that must be whole does not fit at `pos`.
  void stop(uint64_t n) {
    full = true;
    if (n > limit - pos) cut_by_limit = true;
  }
  // Stops the sink after a piece that may be cut was cut at `pos`; `limit_cut` is where the
  // limit alone would have cut it.
  void stop_cut(uint64_t limit_cut) {
    full = true;
    if (limit_cut == pos) cut_by_limit = true;
  }

  uint64_t room() const { return full ? 0 : end - pos; }

  // Whole or nothing: false (and full) when the bytes do not fit.
  bool put(const char* bytes, size_t n) {
    if (full || n > end - pos) {
      if (!full) stop(n);
      return false;
    }
    if (buf != nullptr) std::memcpy(buf + pos, bytes, n);
    pos += n;
    return true;
  }
  bool put(char c) {
    if (full || pos == end) {
      if (!full) stop(1);
      return false;
    }
    if (buf != nullptr) buf[pos] = c;
    ++pos;
    return true;
  }
  // `n` copies of `c`, as many as fit.
  bool fill(char c, uint64_t n) {
    if (!full && n <= end - pos) {
      if (buf != nullptr) fill_bytes(buf + pos, c, static_cast<size_t>(n));
      pos += n;
      return true;
    }
    return fill_short(c, n);
  }
  // As much of the bytes as fits, never ending inside a well-formed UTF-8 character.
  bool put_cut(const char* bytes, size_t n) {
    if (!full && n <= end - pos) {
      if (buf != nullptr) copy_bytes(buf + pos, bytes, n);
      pos += n;
      return true;
    }
    return put_cut_short(bytes, n);
  }

  // A copy of `n` bytes; the short pieces that make up most lines without a library call.
  static void copy_bytes(char* to, const char* from, size_t n) {
    if (n > 16) {
      std::memcpy(to, from, n);
    } else if (n >= 8) {
      std::memcpy(to, from, 8);
      std::memcpy(to + n - 8, from + n - 8, 8);
    } else if (n >= 4) {
      std::memcpy(to, from, 4);
      std::memcpy(to + n - 4, from + n - 4, 4);
    } else if (n >= 2) {
      std::memcpy(to, from, 2);
      std::memcpy(to + n - 2, from + n - 2, 2);
    } else if (n == 1) {
      *to = *from;
    }
  }

  // `n` copies of `c`; the short runs of padding without a library call.
  static void fill_bytes(char* to, char c, size_t n) {
    if (n > 16) {
      std::memset(to, c, n);
      return;
    }
    const uint64_t eight = 0x0101010101010101u * static_cast<unsigned char>(c);
    if (n >= 8) {
      std::memcpy(to, &eight, 8);
      std::memcpy(to + n - 8, &eight, 8);
    } else if (n >= 4) {
      std::memcpy(to, &eight, 4);
      std::memcpy(to + n - 4, &eight, 4);
    } else if (n >= 2) {
      std::memcpy(to, &eight, 2);
      std::memcpy(to + n - 2, &eight, 2);
    } else if (n == 1) {
      *to = c;
    }
  }

 private:
  // fill and put_cut when the sink is full or the bytes do not all fit.
  bool fill_short(char c, uint64_t n);
  bool put_cut_short(const char* bytes, size_t n);
};

// Directive flags.
enum : uint32_t {
  kAlt = 1u << 0,       // "#"
  kLeft = 1u << 1,      // "-"
  kPlus = 1u << 2,      // "+"
  kSpace = 1u << 3,     // " "
  kGroup = 1u << 4,     // "'": grouping and the locale's decimal separator
  kComma = 1u << 5,     // "," (and the "$" modifier): the same with the second copy
  kZero = 1u << 6,      // "0"
  kUpper = 1u << 7,     // "^" modifier
  kLower = 1u << 8,     // "_" modifier
  kHasWidth = 1u << 9,  // a width was given
};

// The escape mode of a directive: the first that applies in this order.
enum class Escape : uint8_t {
  kNone,
  kPercent,     // "+" flag on text: URL percent-encoding
  kLiteral,     // "~": string literal with backslash escapes
  kXml,         // "&": XML character entities
  kUrlEntity,   // "@": percent-encode markup characters, bad UTF-8 as numeric entities
  kUrlPercent,  // "/": the same, bad UTF-8 as lower-case percent codes
  kCdata,       // "<": CDATA wrapping when the text holds markup
  kGrave,       // grave accent: "'" becomes "`", control characters a space
  kQuote1,      // "'": backslash before "'" and "\"
  kQuote2,      // "''": "'" doubled
  kQuote3,      // "'''": backslash before the double quote and "\"
};

enum class Size : uint8_t { kDefault, kLong, k64 };

struct Directive {
  uint32_t flags = 0;
  uint32_t width = 0;
  int64_t precision = -1;  // -1: none
  int64_t length = -1;     // L, the byte count of raw data; -1: up to the zero byte
  Size size = Size::kDefault;
  char conv = 0;              // the conversion, re-typed by a sub-conversion ("p{b}" gives 'b'...)
  char sub = 0;               // the extension block's sub-conversion, 0 when none
  bool pointer_form = false;  // reached through "p{...}"
  Escape escape = Escape::kNone;
  const char* param = nullptr;  // the extension block's parameter text, when given
  uint32_t param_length = 0;
};

// The variadic arguments: one 8-byte slot each. Two argument lists over the same arguments:
// `next` is read in order, and `start` stays at the first so that positional arguments ("N$")
// can begin again from there. Both belong to the caller of format_engine, which made each with
// va_start (or va_copy) of its own: a list copied from the other just before the call would be
// read back through a store that is still under way.
struct Args {
  va_list* start;
  va_list* next;
  uint32_t index;  // of the next argument, from 0
  const char* format;
  bool kinds_known;
  uint8_t kinds[128];  // per argument position: 1 floating point, 0 anything else

  uint64_t take_u64() {
    ++index;
    return va_arg(*next, uint64_t);
  }
  uint32_t take_u32() {
    ++index;
    return va_arg(*next, uint32_t);
  }
  int32_t take_i32() {
    ++index;
    return va_arg(*next, int32_t);
  }
  const void* take_pointer() {
    ++index;
    return va_arg(*next, const void*);
  }
  double take_double() {
    ++index;
    return va_arg(*next, double);
  }
  void seek(uint32_t position);  // make argument `position` (from 0) the next one
};

// The whole engine: format_into and vformat_into. `start` and `next` both stand at the first
// argument; `next` is used up.
int32_t format_engine(char* buffer, uint32_t size, const char* format, va_list* start,
                      va_list* next);

// The text emitter: `text` of `n` bytes (-1: up to its zero byte) with the directive's flags,
// width and escape mode.
void emit_text(Sink& out, const Directive& dir, const char* text, int64_t n);

// A part of a text for the emitter: one that may be cut between characters, or one that is
// written whole or not at all (a grouping separator).
struct Piece {
  const char* text;
  size_t n;
  bool atomic;
};
// The emitter over a text made of pieces; zero padding goes after the first `prefix` pieces
// (after "0x" or the sign of a number that carries it inside its field).
void emit_pieces(Sink& out, const Directive& dir, const Piece* pieces, size_t count, size_t prefix);
// The length that emit_text would produce, padding and escapes included, without bound.
uint64_t emitted_length(const Directive& dir, const char* text, size_t n);
// emit_text for a text that is written whole, padding included, or not at all (a UUID, a date).
void emit_atomic(Sink& out, const Directive& dir, const char* text, size_t n);

// An integer: magnitude and sign, base 8, 10 or 16.
void emit_integer(Sink& out, const Directive& dir, uint64_t magnitude, bool negative, int base,
                  bool upper);

// Floating point: conversion 'e', 'f', 'g' or upper case. The precision is the number of
// digits only; the output is bounded by the room alone.
void emit_float(Sink& out, const Directive& dir, double value, char conv);

// A sink for part of a directive: at most `cap` more bytes than `out` holds now.
inline Sink limited(const Sink& out, uint64_t cap) {
  Sink sub = out;
  if (cap < out.limit - out.pos) sub.limit = out.pos + cap;
  if (sub.limit < sub.end) sub.end = sub.limit;
  return sub;
}
// Takes back what `sub` wrote; when it was stopped by the room of `out` itself (not by its own
// limit), so is `out`.
inline void merge(Sink& out, const Sink& sub) {
  out.pos = sub.pos;
  if (sub.full && !sub.cut_by_limit && !out.full) out.stop(0);
}

// UTF-8: the length of the well-formed sequence starting at `p` (a lead byte announcing 1 to 5
// continuation bytes, all of them among the `available` bytes), or 0.
size_t utf8_sequence(const unsigned char* p, size_t available);

inline constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";
inline constexpr char kHexLower[] = "0123456789abcdef";
inline constexpr char kHexUpper[] = "0123456789ABCDEF";

// Decimal digits of a value below 2^32, two per step, right-aligned ending at `p`; returns the
// first.
inline char* decimal32_backwards(char* p, uint32_t v) {
  while (v >= 100) {
    const uint32_t pair = (v % 100) * 2;
    v /= 100;
    p -= 2;
    std::memcpy(p, kDigitPairs + pair, 2);
  }
  if (v >= 10) {
    p -= 2;
    std::memcpy(p, kDigitPairs + v * 2, 2);
  } else {
    *--p = static_cast<char>('0' + v);
  }
  return p;
}

// Digits of `v` in base 8, 10 or 16 with the digit set `set`, right-aligned ending at `end`;
// returns the first.
inline char* digits_backwards(char* end, uint64_t v, int base, const char* set) {
  char* p = end;
  if (base == 10) {
    // Eight digits at a time in 64-bit arithmetic while the value is wide, then 32-bit steps.
    while (v > UINT32_MAX) {
      const uint32_t low = static_cast<uint32_t>(v % 100000000);
      v /= 100000000;
      char* const stop = p - 8;
      p = decimal32_backwards(p, low);
      while (p > stop) *--p = '0';
    }
    return decimal32_backwards(p, static_cast<uint32_t>(v));
  }
  const int shift = base == 16 ? 4 : 3;
  const uint64_t mask = static_cast<uint64_t>(base - 1);
  do {
    *--p = set[v & mask];
    v >>= shift;
  } while (v != 0);
  return p;
}

// emit_plain_integer once the digits are made, for a field that is padded or does not fit.
void emit_padded_integer(Sink& out, const char* digits, size_t n, bool negative, bool min64,
                         uint32_t width, bool left, bool zero);

// An integer without grouping, prefix, escape mode or case mapping: the sign, the digits in
// `base` and the padding to `width` ("-": spaces on the right; "0": zeros after the sign; else
// spaces before it, or before the whole text of the most negative 64-bit value).
inline void emit_plain_integer(Sink& out, uint64_t magnitude, bool negative, int base, bool upper,
                               uint32_t width, bool left, bool zero) {
  char text[24];
  char* const end = text + sizeof text;
  const char* p = digits_backwards(end, magnitude, base, upper ? kHexUpper : kHexLower);
  const size_t n = static_cast<size_t>(end - p);
  if (width <= n) {
    const size_t total = n + (negative ? 1 : 0);
    if (!out.full && total <= out.end - out.pos) {
      if (out.buf != nullptr) {
        char* to = out.buf + out.pos;
        if (negative) *to++ = '-';
        Sink::copy_bytes(to, p, n);
      }
      out.pos += total;
      return;
    }
  }
  emit_padded_integer(out, p, n, negative, negative && magnitude == (uint64_t{1} << 63), width,
                      left, zero);
}
// A text of `n` bytes without zero bytes, escape mode or case mapping, padded to `width` like an
// integer's digits.
void emit_plain_text(Sink& out, const char* text, size_t n, uint32_t width, bool left, bool zero);

// Writes "%04d" and the like of the calendar into `out` through the integer path: `value` in
// decimal with at least `digits` digits, zero-padded.
void emit_padded_decimal(Sink& out, uint64_t value, uint32_t digits);

}  // namespace orvex::format
