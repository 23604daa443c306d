// The formatting engine: directives, arguments and the main loop; format_into and
// vformat_into.
#include <climits>
#include <cstring>

#include "format/binary.h"
#include "format/engine.h"
#include "format/engine_time.h"
#include "orvex/format.h"

namespace orvex::format {

namespace {

// read_number clamps to this value, so a run of digits too long for 31 bits saturates instead of
// wrapping; "99999999999" reads as 2147483647.
constexpr uint32_t kMaxNumber = 0x7FFFFFFF;
// The highest argument position "N$" may name: the positions whose kinds seeking knows.
constexpr uint32_t kMaxPosition = 128;

// Parsed directive and what it takes from the arguments beyond the conversion's own.
struct ParsedDirective {
  Directive dir;
  // "0$" is taken as position 1, so a position is never 0 once a "$" was seen.
  uint32_t position = 0;  // N of "N$", 0 when none
  bool star_width = false;
  bool star_precision = false;
  // Set only for "p", "d", "u", "x", "X", "e", "E", "f" and "F" whose sub-conversion letter is not
  // one they retype to.
  bool print_sub = false;      // a sub-conversion with no meaning: print it, take one argument
  const char* next = nullptr;  // the format after the directive
};

// Advances `p` past every digit, even after the clamp, and returns 0 when `p` is not at a digit.
uint32_t read_number(const char*& p) {
  uint64_t v = 0;
  while (*p >= '0' && *p <= '9') {
    v = v * 10 + static_cast<uint64_t>(*p - '0');
    if (v > kMaxNumber) v = kMaxNumber;
    ++p;
  }
  return static_cast<uint32_t>(v);
}

// The `mods` bits are those set in parse's modifier loop; the "+" flag wins over every modifier,
// each modifier wins over the quote count, and three or more "'" all give kQuote3.
Escape escape_of(uint32_t flags, uint32_t mods, int quotes) {
  enum : uint32_t { kTilde = 1, kAmp = 2, kAt = 4, kSlash = 8, kLess = 16, kGraveMod = 32 };
  if ((flags & kPlus) != 0) return Escape::kPercent;
  if ((mods & kTilde) != 0) return Escape::kLiteral;
  if ((mods & kAmp) != 0) return Escape::kXml;
  if ((mods & kAt) != 0) return Escape::kUrlEntity;
  if ((mods & kSlash) != 0) return Escape::kUrlPercent;
  if ((mods & kLess) != 0) return Escape::kCdata;
  if ((mods & kGraveMod) != 0) return Escape::kGrave;
  if (quotes == 1) return Escape::kQuote1;
  if (quotes == 2) return Escape::kQuote2;
  if (quotes >= 3) return Escape::kQuote3;
  return Escape::kNone;
}

// Parses the directive after its "%". dir.conv is 0 when the format ends there.
void parse(const char* p, ParsedDirective& d) {
  Directive& s = d.dir;
  // Argument position: digits and "$"; otherwise the digits are read again as the width.
  if (*p >= '0' && *p <= '9') {
    const char* q = p;
    const uint32_t n = read_number(q);
    if (*q == '$') {
      d.position = n == 0 ? 1 : n;
      p = q + 1;
    }
  }
  // Flags may come in any order and repeat; the first character that is not a flag ends the loop.
  for (;; ++p) {
    switch (*p) {
      case '#':
        s.flags |= kAlt;
        continue;
      case '-':
        s.flags |= kLeft;
        continue;
      case '+':
        s.flags |= kPlus;
        continue;
      case ' ':
        s.flags |= kSpace;
        continue;
      case '\'':
        s.flags |= kGroup;
        continue;
      case ',':
        s.flags |= kComma;
        continue;
      case '0':
        s.flags |= kZero;
        continue;
      default:
        break;
    }
    break;
  }
  if (*p == '*') {
    d.star_width = true;
    s.flags |= kHasWidth;
    ++p;
  } else if (*p >= '1' && *p <= '9') {
    s.width = read_number(p);
    s.flags |= kHasWidth;
  }
  // A "." with no digits gives precision 0, since read_number returns 0.
  if (*p == '.') {
    ++p;
    if (*p == '*') {
      d.star_precision = true;
      ++p;
    } else {
      s.precision = read_number(p);
    }
  }
  // "l", "I64" and "t" may be mixed in any order: two or more "l", or any "I64", give 64 bits;
  // exactly one "l" gives kLong.
  int longs = 0;
  bool t = false;
  bool wide64 = false;
  for (;;) {
    if (*p == 'l') {
      ++longs;
      ++p;
    } else if (*p == 'I' && p[1] == '6' && p[2] == '4') {
      wide64 = true;
      p += 3;
    } else if (*p == 't') {
      t = true;
      ++p;
    } else {
      break;
    }
  }
  if (longs >= 2) wide64 = true;
  s.size = wide64 ? Size::k64 : longs == 1 ? Size::kLong : Size::kDefault;
  const char conv = *p;
  // The format ends inside the directive: `conv` stays 0 and `next` points at the terminator, so
  // every caller stops here.
  if (conv == '\0') {
    d.next = p;
    return;
  }
  ++p;
  // "t" widens the integer conversions to 64 bits unless exactly one "l" came with it: "%td"
  // becomes k64, "%ltd" stays kLong.
  if (t && longs != 1 && std::strchr("diuoxX", conv) != nullptr) s.size = Size::k64;
  s.conv = conv;

  // The extension block: "{" [sub] [":" modifiers [":" parameter]] "}".
  uint32_t mods = 0;
  int quotes = 0;
  // The sub-conversion is at most one character. For "%d{ab}" the "a" is followed by neither ":"
  // nor "}", so `block` is false, `p` stays at "{" and the brace is printed as literal text after
  // the number.
  if (*p == '{') {
    const char* q = p + 1;
    char sub = 0;
    bool block = true;
    if (*q != ':' && *q != '}') {
      if (*q == '\0' || (q[1] != ':' && q[1] != '}')) {
        block = false;
      } else {
        sub = *q++;
      }
    }
    const char* param = nullptr;
    uint32_t param_length = 0;
    uint32_t m = 0;
    int qn = 0;
    uint32_t extra_flags = 0;
    // Modifier characters are scanned up to ":", "}" or the end; any character not listed is
    // skipped without effect.
    if (block && *q == ':') {
      for (++q; *q != ':' && *q != '}' && *q != '\0'; ++q) {
        switch (*q) {
          case '$':
            extra_flags |= kComma;
            break;
          case '\'':
            ++qn;
            break;
          case '`':
            m |= 32;
            break;
          case '<':
            m |= 16;
            break;
          case '~':
            m |= 1;
            break;
          case '&':
            m |= 2;
            break;
          case '@':
            m |= 4;
            break;
          case '/':
            m |= 8;
            break;
          case '^':
            extra_flags |= kUpper;
            break;
          case '_':
            extra_flags |= kLower;
            break;
          default:
            break;
        }
      }
      // The parameter runs up to "}" or the end and is not zero-terminated; `param_length` carries
      // its size.
      if (*q == ':') {
        param = ++q;
        while (*q != '}' && *q != '\0') ++q;
        param_length = static_cast<uint32_t>(q - param);
      }
    }
    // Nothing from the block takes effect without its closing "}": an unterminated block leaves
    // `p` at "{" and drops the modifiers, parameter and sub-conversion.
    if (block && *q == '}') {
      p = q + 1;
      mods = m;
      quotes = qn;
      s.flags |= extra_flags;
      s.param = param;
      s.param_length = param_length;
      s.sub = sub;
    }
  }
  // "p{b}" and the other listed letters retype the conversion to the letter itself in pointer
  // form. "d{T}" and the like retype to the time or four-character conversions. Any other letter
  // on these conversions is printed in place of a value. On every other conversion the sub stays
  // in `s.sub` and changes nothing here.
  if (s.sub != 0) {
    const char sub = s.sub;
    if (conv == 'p') {
      if (std::strchr("HhBbOPSUs", sub) != nullptr) {
        s.conv = sub;
        s.pointer_form = true;
      } else {
        d.print_sub = true;
      }
    } else if (conv == 'd' || conv == 'u' || conv == 'x' || conv == 'X') {
      if (sub == 'T' || sub == 'Z' || sub == 'z') {
        s.conv = sub;
      } else {
        d.print_sub = true;
      }
    } else if (conv == 'e' || conv == 'E' || conv == 'f' || conv == 'F') {
      d.print_sub = true;
    }
  }
  // "-" cancels "0" and "+" cancels " ", before escape_of sees the flags.
  if ((s.flags & kLeft) != 0) s.flags &= ~kZero;
  if ((s.flags & kPlus) != 0) s.flags &= ~kSpace;
  s.escape = escape_of(s.flags, mods, quotes);
  d.next = p;
}

// "e", "f", "g" and their upper-case forms.
bool is_floating(char conv) {
  switch (conv) {
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G':
      return true;
    default:
      return false;
  }
}

// The values match the encoding of Args::kinds: 1 for floating point, 0 for everything else.
enum ArgKind : uint8_t { kGeneral = 0, kFloat = 1 };

// The kinds of the arguments a parsed directive takes after its "*" values, in order.
int conversion_kinds(const ParsedDirective& d, ArgKind* kinds) {
  const Directive& s = d.dir;
  const bool floating = is_floating(s.conv);
  if (d.print_sub) {
    kinds[0] = floating ? kFloat : kGeneral;
    return 1;
  }
  switch (s.conv) {
    case '%':
      return 0;
    case 'd':
    case 'i':
    case 'u':
    case 'o':
    case 'x':
    case 'X':
    case 'p':
    case 'c':
    case 's':
    case 'P':
    case 'T':
    case 'O':
    case 'D':
    case 'z':
    case 'Z':
    case 'a':
    case 'A':
    case 'U':
    case 'b':
    case 'B':
      if ((s.conv == 'U' || s.conv == 'b' || s.conv == 'B') && !s.pointer_form) return 0;
      kinds[0] = kGeneral;
      return 1;
    case 'S':
    case 'H':
    case 'h':
      if (s.pointer_form && s.conv != 'S') {
        kinds[0] = kGeneral;
        return 1;
      }
      kinds[0] = kGeneral;
      kinds[1] = kGeneral;
      return 2;
    default:
      if (floating) {
        kinds[0] = kFloat;
        return 1;
      }
      return 0;
  }
}

}  // namespace

// ---- Arguments ------------------------------------------------------------------------------

void Args::seek(uint32_t position) {
  // The first seek scans the whole format once for the argument kinds. Every seek then rewinds
  // `next` to `start` and reads forward `position` arguments, each as the kind it was recorded
  // with.
  if (position == index) return;
  if (!kinds_known) {
    // Which positions hold floating point: on some ABIs they travel apart from the others, so
    // skipping over an argument needs its kind.
    std::memset(kinds, kGeneral, sizeof kinds);
    // Counts positions as format_engine consumes them. A directive with "N$" starts again at N-1,
    // and its star values come before its own arguments. For "%f %d", kinds[0] is float and
    // kinds[1] is general.
    uint32_t at = 0;
    for (const char* f = format; (f = std::strchr(f, '%')) != nullptr;) {
      ParsedDirective d;
      parse(f + 1, d);
      if (d.dir.conv == 0) break;
      f = d.next;
      if (d.position != 0) at = d.position - 1;
      at += (d.star_width ? 1 : 0) + (d.star_precision ? 1 : 0);
      ArgKind k[2];
      const int n = conversion_kinds(d, k);
      for (int i = 0; i < n; ++i, ++at) {
        // Positions at or past 128 (the size of `kinds` in bytes) go unrecorded; seek reads them
        // as 64-bit integers.
        if (at < sizeof kinds) kinds[at] = k[i];
      }
    }
    kinds_known = true;
  }
  // Replaces `next` with a fresh copy of `start`, so reading begins again at argument 0.
  va_end(*next);
  va_copy(*next, *start);
  index = 0;
  // Each take_ call increments `index`, so the loop ends with `index == position`.
  while (index < position) {
    if (index < sizeof kinds && kinds[index] == kFloat) {
      (void)take_double();
    } else {
      (void)take_u64();
    }
  }
}

// ---- The main loop ----------------------------------------------------------------------------

namespace {

// Strings: the length of a zero-terminated text, never beyond `limit` bytes.
size_t bounded_length(const char* text, int64_t limit) {
  // A negative limit (length -1) means the text runs to its zero byte; otherwise memchr stops at
  // `limit`, so the text need not be terminated within it.
  if (limit < 0) return std::strlen(text);
  const void* zero = std::memchr(text, 0, static_cast<size_t>(limit));
  return zero != nullptr ? static_cast<size_t>(static_cast<const char*>(zero) - text)
                         : static_cast<size_t>(limit);
}

// The same bound for 16-bit text: counts units up to the zero unit or `limit`.
size_t bounded_length16(const uint16_t* text, int64_t limit) {
  size_t n = 0;
  while ((limit < 0 || n < static_cast<uint64_t>(limit)) && text[n] != 0) ++n;
  return n;
}

// The 64-bit case negates as ~v + 1, which gives 2^63 for the most negative value. The 32-bit
// value is widened before negation, so INT32_MIN gives 2147483648. kLong reads 32 bits here, like
// kDefault.
void take_integer(Args& args, const Directive& s, bool is_signed, uint64_t* magnitude,
                  bool* negative) {
  *negative = false;
  if (s.size == Size::k64) {
    const uint64_t v = args.take_u64();
    if (is_signed && static_cast<int64_t>(v) < 0) {
      *negative = true;
      *magnitude = ~v + 1;
    } else {
      *magnitude = v;
    }
  } else if (is_signed) {
    const int64_t v = args.take_i32();
    *negative = v < 0;
    *magnitude = static_cast<uint64_t>(v < 0 ? -v : v);
  } else {
    *magnitude = args.take_u32();
  }
}

// Takes the directive's own arguments, its star values already taken. Cases that break out of the
// switch print the conversion letter at the end.
void convert(Sink& out, const ParsedDirective& d, Args& args) {
  const Directive& s = d.dir;
  if (d.print_sub) {
    // The argument is still consumed by its kind, so later arguments stay in step. parse sets
    // print_sub on floating point only for "e", "E", "f" and "F".
    const bool floating = std::strchr("eEfF", s.conv) != nullptr;
    if (floating) {
      (void)args.take_double();
    } else {
      (void)args.take_u64();
    }
    emit_text(out, s, &s.sub, 1);
    return;
  }
  // Exactly one "l": "c", "s" and "S" read 16-bit text.
  const bool wide = s.size == Size::kLong;
  uint64_t magnitude = 0;
  bool negative = false;
  switch (s.conv) {
    case '%':
      out.put('%');
      return;
    case 'd':
    case 'i':
      take_integer(args, s, true, &magnitude, &negative);
      emit_integer(out, s, magnitude, negative, 10, false);
      return;
    case 'u':
    case 'o':
    case 'x':
    case 'X':
      take_integer(args, s, false, &magnitude, &negative);
      emit_integer(out, s, magnitude, false,
                   s.conv == 'u'   ? 10
                   : s.conv == 'o' ? 8
                                   : 16,
                   s.conv == 'X');
      return;
    case 'p': {
      // A copy with the alternate-form flag, so the caller's directive is unchanged.
      Directive ps = s;
      ps.flags |= kAlt;
      emit_integer(out, ps, reinterpret_cast<uintptr_t>(args.take_pointer()), false, 16, false);
      return;
    }
    case 'c':
      // One UTF-16 unit becomes at most 4 bytes of UTF-8; utf16_to_utf8 returns the byte count
      // that emit_text writes.
      if (wide) {
        const uint16_t unit = static_cast<uint16_t>(args.take_u32());
        char text[4];
        emit_text(out, s, text, static_cast<int64_t>(utf16_to_utf8(&unit, 1, text)));
      } else {
        // A narrow character goes straight to the sink, without width or escape mode.
        out.put(static_cast<char>(args.take_u32()));
      }
      return;
    case 's': {
      const void* text = args.take_pointer();
      // A null string writes nothing. `s.length` bounds the read; it comes from a star width or
      // precision.
      if (text == nullptr) return;
      if (wide) {
        const auto* t16 = static_cast<const uint16_t*>(text);
        emit_utf16(out, s, t16, bounded_length16(t16, s.length));
      } else {
        const auto* t = static_cast<const char*>(text);
        emit_text(out, s, t, static_cast<int64_t>(bounded_length(t, s.length)));
      }
      return;
    }
    case 'S': {
      // The count and the pointer are both taken before the checks, so a zero count or a null text
      // still keeps the arguments in step.
      const int32_t count = args.take_i32();
      const void* text = args.take_pointer();
      if (count <= 0 || text == nullptr) return;
      if (wide) {
        emit_utf16(out, s, static_cast<const uint16_t*>(text), static_cast<size_t>(count));
      } else {
        emit_text(out, s, static_cast<const char*>(text), count);
      }
      return;
    }
    case 'P': {
      const auto* text = static_cast<const unsigned char*>(args.take_pointer());
      if (text == nullptr) return;
      // The first byte is the length (0 to 255) and the text follows it.
      emit_text(out, s, reinterpret_cast<const char*>(text + 1), text[0]);
      return;
    }
    case 'T': {
      // The four bytes of the code are copied in memory order, so their order on output follows
      // the host; a zero code prints nothing.
      const uint32_t code = args.take_u32();
      if (code == 0) return;
      char text[4];
      std::memcpy(text, &code, 4);
      emit_text(out, s, text, 4);
      return;
    }
    case 'H':
    case 'h': {
      const bool upper = s.conv == 'H';
      const bool spaced = (s.flags & kSpace) != 0;
      // In pointer form the byte count is `s.length`, from a star value, and the dump is capped at
      // two characters per byte. Otherwise a count argument comes first, and the width, when
      // given, caps the output.
      if (s.pointer_form) {
        const auto* data = static_cast<const uint8_t*>(args.take_pointer());
        if (s.length <= 0) return;
        emit_hex_dump(out, data, static_cast<uint64_t>(s.length), upper, spaced,
                      2 * static_cast<uint64_t>(s.length));
      } else {
        const int32_t count = args.take_i32();
        const auto* data = static_cast<const uint8_t*>(args.take_pointer());
        if (count <= 0) return;
        emit_hex_dump(out, data, static_cast<uint64_t>(count), upper, spaced,
                      (s.flags & kHasWidth) != 0 ? s.width : kUnbounded);
      }
      return;
    }
    case 'b':
    case 'B':
    case 'U':
      // Outside pointer form these conversions print their letter, and conversion_kinds reserves
      // no argument for them.
      if (!s.pointer_form) break;
      {
        const auto* data = static_cast<const uint8_t*>(args.take_pointer());
        if (s.conv == 'U') {
          emit_uuid(out, s, data);
        } else if (s.length > 0) {
          emit_base64(out, data, static_cast<uint64_t>(s.length), s.conv == 'B');
        }
      }
      return;
    case 'O':
      emit_object(out, s, static_cast<OrvexObject*>(const_cast<void*>(args.take_pointer())));
      return;
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G':
      emit_float(out, s, args.take_double(), s.conv);
      return;
    case 'D':
    case 'z':
    case 'Z':
      // The time conversions take their own arguments through `args`.
      emit_time(out, s, args);
      return;
    case 'a':
    case 'A':
      (void)args.take_u64();
      break;
    default:
      break;
  }
  // Conversions without an output of their own print their letter with the directive's flags,
  // width and escape mode.
  emit_text(out, s, &s.conv, 1);
}

// The directives that most lines are made of ("%d", "%-8s", "%08x", "%lu", "%c", "%%"): flags
// "-" and "0" only, a width of up to 256, no precision, position or extension block, no escape
// mode. Writes the directive and returns the format after it; null (and nothing taken from the
// arguments) when the general path must handle it.
const char* fast_directive(Sink& out, const char* p, Args& args) {
  bool left = false;
  bool zero = false;
  uint32_t grouping = 0;
  uint32_t width = 0;
  int64_t precision = -1;
  // Flags, width and precision are all below the letters: most directives skip their parsing.
  if (static_cast<unsigned char>(*p) < 'A') {
    for (;; ++p) {
      if (*p == '-') {
        left = true;
      } else if (*p == '0') {
        zero = true;
      } else if (*p == '\'') {
        grouping |= kGroup;
      } else if (*p == ',') {
        grouping |= kComma;
      } else {
        break;
      }
    }
    if (*p >= '1' && *p <= '9') {
      width = static_cast<uint32_t>(*p++ - '0');
      while (*p >= '0' && *p <= '9') {
        width = width * 10 + static_cast<uint32_t>(*p++ - '0');
        // A width over 256 goes to the general path before any argument is taken.
        if (width > 256) return nullptr;
      }
    }
    if (*p == '.') {
      // A precision: only floating point takes it here (it limits the others' output).
      ++p;
      precision = 0;
      while (*p >= '0' && *p <= '9') {
        precision = precision * 10 + (*p++ - '0');
        if (precision > 100000) return nullptr;
      }
    }
  }
  int longs = 0;
  while (*p == 'l') {
    ++longs;
    ++p;
  }
  const char conv = *p;
  // An extension block after the conversion letter also needs the general path.
  if (conv == '\0' || p[1] == '{') return nullptr;
  if (left) zero = false;
  // The directive record for the emitters that take one (floating point, grouped integers).
  const auto directive = [&] {
    Directive dir;
    dir.flags = grouping;
    if (left) dir.flags |= kLeft;
    if (zero) dir.flags |= kZero;
    if (width != 0) dir.flags |= kHasWidth;
    dir.width = width;
    dir.conv = conv;
    return dir;
  };
  // Only floating point keeps a precision here; -1 means none.
  if (is_floating(conv)) {
    Directive dir = directive();
    dir.precision = precision;
    dir.size = longs >= 2 ? Size::k64 : longs == 1 ? Size::kLong : Size::kDefault;
    emit_float(out, dir, args.take_double(), conv);
    return p + 1;
  }
  // Other conversions with a precision go to the general path, which limits their output through a
  // limited sink.
  if (precision >= 0) return nullptr;
  // Grouping is handled here only for "d", "i", "u", "x" and "X".
  if (grouping != 0 && conv != 'd' && conv != 'i' && conv != 'u' && conv != 'x' && conv != 'X') {
    return nullptr;
  }
  uint64_t magnitude;
  bool negative = false;
  int base = 10;
  switch (conv) {
    case 'd':
    case 'i':
      // Only "ll" reads 64 bits; a single "l" reads 32, as in take_integer.
      if (longs >= 2) {
        const uint64_t v = args.take_u64();
        negative = static_cast<int64_t>(v) < 0;
        magnitude = negative ? ~v + 1 : v;
      } else {
        const int64_t v = args.take_i32();
        negative = v < 0;
        magnitude = static_cast<uint64_t>(negative ? -v : v);
      }
      break;
    case 'x':
    case 'X':
      base = 16;
      [[fallthrough]];
    case 'u':
      magnitude = longs >= 2 ? args.take_u64() : args.take_u32();
      break;
    case 's': {
      // "%ls" and "%lc" read 16-bit text, which only the general path handles.
      if (longs == 1) return nullptr;
      const auto* text = static_cast<const char*>(args.take_pointer());
      // The text is measured with strlen; a null pointer writes nothing.
      if (text != nullptr) emit_plain_text(out, text, std::strlen(text), width, left, zero);
      return p + 1;
    }
    case 'c':
      if (longs == 1) return nullptr;
      out.put(static_cast<char>(args.take_u32()));
      return p + 1;
    case '%':
      out.put('%');
      return p + 1;
    default:
      return nullptr;
  }
  if (grouping != 0) {
    emit_integer(out, directive(), magnitude, negative, base, conv == 'X');
    return p + 1;
  }
  emit_plain_integer(out, magnitude, negative, base, conv == 'X', width, left, zero);
  return p + 1;
}

}  // namespace

// A null buffer measures: nothing is written and the count is unbounded. `size` counts the
// terminator. Returns the bytes produced without it, clamped to INT32_MAX.
int32_t format_engine(char* buffer, uint32_t size, const char* format, va_list* start,
                      va_list* next) {
  // A buffer of size 0 gets no terminator, and the result is 0.
  if (buffer != nullptr && size == 0) return 0;
  // `end` is size - 1, leaving room for the terminator written after the loop.
  Sink out{buffer, 0, buffer != nullptr ? size - 1 : kUnbounded, false};
  if (format != nullptr) {
    Args args;
    args.start = start;
    args.next = next;
    args.index = 0;
    args.format = format;
    args.kinds_known = false;
    const char* f = format;
    while (!out.full) {
      const char* q = f;
      while (*q != '\0' && *q != '%') ++q;
      // Literal text may be cut, but only between UTF-8 characters; a cut ends the output.
      if (q != f && !out.put_cut(f, static_cast<size_t>(q - f))) break;
      if (*q == '\0') break;
      // The buffer is exactly full, so no directive is run and no argument is taken. In measure
      // mode `end` is unbounded and never reached.
      if (buffer != nullptr && out.pos == out.end) break;
      // A null result means the fast path took nothing, and the general path parses the same
      // directive again.
      if (const char* after = fast_directive(out, q + 1, args); after != nullptr) {
        f = after;
        continue;
      }
      ParsedDirective d;
      parse(q + 1, d);
      if (d.dir.conv == 0) break;
      // A position beyond those that can be sought ends the output, in both modes alike.
      if (d.position > kMaxPosition) break;
      f = d.next;
      Directive& s = d.dir;
      // The seek comes before the star values, so in "%3$*d" the width is read from argument 3.
      if (d.position != 0) args.seek(d.position - 1);
      if (d.star_width) {
        const int32_t w = args.take_i32();
        // A negative star width means "-" with width |w|; INT32_MIN cannot be negated in 32 bits,
        // so its width is set to 2^31 directly.
        if (w < 0) {
          s.flags |= kLeft;
          s.flags &= ~kZero;
          s.width = w == INT32_MIN ? 0x80000000u : static_cast<uint32_t>(-w);
        } else {
          s.width = static_cast<uint32_t>(w);
          // A non-negative star width also becomes the byte count L for strings and raw data.
          s.length = w;
        }
      }
      if (d.star_precision) {
        const int32_t p = args.take_i32();
        if (p >= 0) {
          s.precision = p;
          // With both stars given, L becomes the smaller of the two values. A negative star
          // precision counts as no precision.
          if (!d.star_width || s.length < 0 || p < s.length) s.length = p;
        }
      }
      const bool floating = !d.print_sub && is_floating(s.conv);
      // A precision limits the bytes of the output. For "%.3s|" with "abcdef", the sub-sink stops
      // at "abc" by its own limit. merge leaves `out` open, so "|" still follows.
      if (s.precision >= 0 && !floating) {
        Sink sub = limited(out, static_cast<uint64_t>(s.precision));
        convert(sub, d, args);
        merge(out, sub);
      } else {
        convert(out, d, args);
      }
    }
  }
  // `pos` never passes size - 1, so the terminator always fits.
  if (buffer != nullptr) buffer[out.pos] = '\0';
  return out.pos > static_cast<uint64_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(out.pos);
}

}  // namespace orvex::format

extern "C" {

// The engine reads two copies of `args` and never reads `args` itself: `start` for rewinding and
// `next`, which is used up.
ORVEX_API int32_t vformat_into(char* buffer, uint32_t size, const char* format, va_list args) {
  va_list start;
  va_list next;
  va_copy(start, args);
  va_copy(next, args);
  const int32_t n = orvex::format::format_engine(buffer, size, format, &start, &next);
  va_end(next);
  va_end(start);
  return n;
}

// Two va_start calls give two independent lists, both at the first argument, as Args requires.
ORVEX_API int32_t format_into(char* buffer, uint32_t size, const char* format, ...) {
  va_list start;
  va_list next;
  va_start(start, format);
  va_start(next, format);
  const int32_t n = orvex::format::format_engine(buffer, size, format, &start, &next);
  va_end(next);
  va_end(start);
  return n;
}

}  // extern "C"
