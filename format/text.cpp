// The sink and the text emitter: padding, case mapping, escape modes and UTF-8 checking.
#include <cstring>

#include "format/engine.h"

namespace orvex::format {

size_t utf8_sequence(const unsigned char* p, size_t available) {
  const unsigned char lead = p[0];
  size_t more;
  if ((lead & 0xE0) == 0xC0) {
    more = 1;
  } else if ((lead & 0xF0) == 0xE0) {
    more = 2;
  } else if ((lead & 0xF8) == 0xF0) {
    more = 3;
  } else if ((lead & 0xFC) == 0xF8) {
    more = 4;
  } else if ((lead & 0xFE) == 0xFC) {
    more = 5;
  } else {
    return 0;
  }
  if (more >= available) return 0;
  for (size_t i = 1; i <= more; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
  }
  return more + 1;
}

bool Sink::fill(char c, uint64_t n) {
  if (n == 0) return !full;
  const uint64_t r = room();
  const uint64_t k = n < r ? n : r;
  if (buf != nullptr) std::memset(buf + pos, c, static_cast<size_t>(k));
  pos += k;
  if (k < n) stop(n - k);
  return !full;
}

bool Sink::put_cut(const char* bytes, size_t n) {
  const uint64_t r = room();
  if (n <= r) {
    if (n != 0 && buf != nullptr) std::memcpy(buf + pos, bytes, n);
    pos += n;
    return !full;
  }
  size_t cut = static_cast<size_t>(r);
  const auto* u = reinterpret_cast<const unsigned char*>(bytes);
  // Back off to the start of a well-formed character that the cut would split.
  for (size_t k = 1; k <= 5 && k <= cut; ++k) {
    const unsigned char b = u[cut - k];
    if ((b & 0xC0) == 0x80) continue;
    const size_t length = utf8_sequence(u + cut - k, n - (cut - k));
    if (length > k) cut -= k;
    break;
  }
  if (cut != 0 && buf != nullptr) std::memcpy(buf + pos, bytes, cut);
  const uint64_t rest = n - cut;
  pos += cut;
  if (!full) stop(rest);
  return false;
}

namespace {

constexpr char kUpperHex[] = "0123456789ABCDEF";
constexpr char kLowerHex[] = "0123456789abcdef";

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

bool checks_utf8(Escape e) {
  return e == Escape::kLiteral || e == Escape::kXml || e == Escape::kUrlEntity ||
         e == Escape::kUrlPercent;
}

// The replacement of a byte that is not part of a well-formed UTF-8 sequence.
size_t bad_byte(Escape e, unsigned char c, char* esc) {
  if (e == Escape::kLiteral) {
    esc[0] = '?';
    return 1;
  }
  if (e == Escape::kUrlPercent) {
    esc[0] = '%';
    esc[1] = kLowerHex[c >> 4];
    esc[2] = kLowerHex[c & 15];
    return 3;
  }
  esc[0] = '&';
  esc[1] = '#';
  esc[2] = static_cast<char>('0' + c / 100);
  esc[3] = static_cast<char>('0' + c / 10 % 10);
  esc[4] = static_cast<char>('0' + c % 10);
  esc[5] = ';';
  return 6;
}

// Copies the text in the escape mode; false when the room ran out.
bool copy_text(Sink& out, Escape e, uint32_t flags, const char* text, size_t n) {
  const bool map_case = (flags & (kUpper | kLower)) != 0;
  if (e == Escape::kNone && !map_case) {
    // Plain: the runs between zero bytes.
    while (n > 0) {
      const void* zero = std::memchr(text, 0, n);
      const size_t run =
          zero != nullptr ? static_cast<size_t>(static_cast<const char*>(zero) - text) : n;
      if (!out.put_cut(text, run)) return false;
      if (zero == nullptr) break;
      text += run + 1;
      n -= run + 1;
    }
    return true;
  }
  const auto* u = reinterpret_cast<const unsigned char*>(text);
  const bool utf8 = checks_utf8(e);
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = u[i];
    if (c == 0) continue;
    if (c >= 0x80 && e != Escape::kPercent) {
      const size_t length = utf8_sequence(u + i, n - i);
      if (length != 0) {
        if (!out.put(text + i, length)) return false;
        i += length - 1;
        continue;
      }
      if (!utf8) {
        if (!out.put(static_cast<char>(c))) return false;
        continue;
      }
      char esc[8];
      if (!out.put(esc, bad_byte(e, c, esc))) return false;
      continue;
    }
    if ((flags & kUpper) != 0) {
      if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 32);
    } else if ((flags & kLower) != 0) {
      if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c + 32);
    }
    char esc[8];
    size_t k = 1;
    esc[0] = static_cast<char>(c);
    switch (e) {
      case Escape::kNone:
        break;
      case Escape::kPercent:
        if (!unreserved(c)) {
          esc[0] = '%', esc[1] = kUpperHex[c >> 4], esc[2] = kUpperHex[c & 15], k = 3;
        }
        break;
      case Escape::kLiteral:
        if (c == '"' || c == '\\') {
          esc[0] = '\\', esc[1] = static_cast<char>(c), k = 2;
        } else if (c == '\t') {
          esc[0] = '\\', esc[1] = 't', k = 2;
        } else if (c == '\n' || c == '\r') {
          esc[0] = '\\', esc[1] = 'n', k = 2;
          if (c == '\r' && i + 1 < n && u[i + 1] == '\n') ++i;
        } else if (c < 0x20 || c == 0x7F) {
          esc[0] = ' ';
        }
        break;
      case Escape::kXml:
        if (c == '<') {
          std::memcpy(esc, "&lt;", 4), k = 4;
        } else if (c == '>') {
          std::memcpy(esc, "&gt;", 4), k = 4;
        } else if (c == '&') {
          std::memcpy(esc, "&amp;", 5), k = 5;
        } else if (c == '\'') {
          std::memcpy(esc, "&#39;", 5), k = 5;
        } else if (c == '"') {
          std::memcpy(esc, "&quot;", 6), k = 6;
        }
        break;
      case Escape::kUrlEntity:
      case Escape::kUrlPercent:
        if (c == '"' || c == '%' || c == '&' || c == '\'' || c == '<' || c == '>') {
          esc[0] = '%', esc[1] = kUpperHex[c >> 4], esc[2] = kUpperHex[c & 15], k = 3;
        }
        break;
      case Escape::kCdata:
        if (c == '>' && i >= 2 && u[i - 1] == ']' && u[i - 2] == ']') esc[0] = ' ';
        break;
      case Escape::kGrave:
        if (c == '\'') {
          esc[0] = '`';
        } else if ((c < 0x20 && c != '\t') || c == 0x7F) {
          esc[0] = ' ';
        }
        break;
      case Escape::kQuote1:
        if (c == '\'' || c == '\\') esc[0] = '\\', esc[1] = static_cast<char>(c), k = 2;
        break;
      case Escape::kQuote2:
        if (c == '\'') esc[1] = '\'', k = 2;
        break;
      case Escape::kQuote3:
        if (c == '"' || c == '\\') esc[0] = '\\', esc[1] = static_cast<char>(c), k = 2;
        break;
    }
    if (!out.put(esc, k)) return false;
  }
  return true;
}

bool has_markup(const char* text, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (text[i] == '&' || text[i] == '<' || text[i] == '>') return true;
  }
  return false;
}

}  // namespace

void emit_text(Sink& out, const Directive& dir, const char* text, int64_t length) {
  const size_t n = length < 0 ? std::strlen(text) : static_cast<size_t>(length);
  const uint32_t flags = dir.flags;
  const Escape e = dir.escape;
  const bool wrap = e == Escape::kCdata && has_markup(text, n);
  const uint64_t start = out.pos;
  const bool left = (flags & kLeft) != 0;

  Sink inner = out;
  if (wrap) {
    if (out.room() < 12) {
      if (!out.full) out.stop(12);
      return;
    }
    out.put("<![CDATA[", 9);
    inner = out;
    inner.end = out.end - 3;  // room for the closing "]]>"
    if (inner.limit != kUnbounded) inner.limit -= 3;
  }
  if (!left && dir.width > 0) {
    // The exact length of the escaped text decides the padding.
    Sink measure{nullptr, 0, kUnbounded, false};
    copy_text(measure, e, flags, text, n);
    const uint64_t total = measure.pos + (wrap ? 12 : 0);
    if (dir.width > total) inner.fill((flags & kZero) != 0 ? '0' : ' ', dir.width - total);
  }
  copy_text(inner, e, flags, text, n);
  out.pos = inner.pos;
  if (wrap) out.put("]]>", 3);
  if (inner.full && !out.full) {
    out.full = true;
    out.cut_by_limit = inner.cut_by_limit;
  }
  if (left && !out.full && dir.width > out.pos - start)
    out.fill(' ', dir.width - (out.pos - start));
}

}  // namespace orvex::format
