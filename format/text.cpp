// The sink and the text emitter: padding, case mapping, escape modes and UTF-8 checking.
#include <cstring>

#include "format/engine.h"

namespace orvex::format {

// Returns the length of the well-formed UTF-8 sequence that starts at `p`, lead byte included,
// counting the old five- and six-byte forms. It returns 0 when the lead byte is ASCII or a
// continuation byte, when the sequence runs past `available`, or when a following byte is not of
// the form 10xxxxxx. For example, lead 0xE2 gives `more` = 2, so three bytes are needed.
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
  // The sequence needs `more` + 1 bytes, so `available` equal to `more` is already too short.
  if (more >= available) return 0;
  for (size_t i = 1; i <= more; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
  }
  return more + 1;
}

namespace {

// The longest prefix of `bytes` of at most `room` bytes that does not end inside a well-formed
// UTF-8 character.
size_t utf8_cut(const char* bytes, size_t n, uint64_t room) {
  // Looks back from the cut over at most five continuation bytes to the nearest other byte. If a
  // sequence starting there is well-formed and reaches past the cut, the cut moves to its start.
  // For example, "abcdé" (é = C3 A9) with room 5 ends at C3, whose sequence has length 2 > k = 1,
  // so the cut becomes 4.
  if (n <= room) return n;
  size_t cut = static_cast<size_t>(room);
  const auto* u = reinterpret_cast<const unsigned char*>(bytes);
  for (size_t k = 1; k <= 5 && k <= cut; ++k) {
    const unsigned char b = u[cut - k];
    if ((b & 0xC0) == 0x80) continue;
    // Checks against the whole text, not the room, so a character that is whole in `bytes` is
    // recognised as being split by the cut.
    const size_t length = utf8_sequence(u + cut - k, n - (cut - k));
    if (length > k) cut -= k;
    break;
  }
  return cut;
}

}  // namespace

// Writes as many fill bytes as the room allows. When that is fewer than `n`, it calls stop_cut
// with where the whole fill would have ended, held to `limit`.
bool Sink::fill_short(char c, uint64_t n) {
  if (n == 0) return !full;
  const uint64_t r = room();
  const uint64_t k = n < r ? n : r;
  if (buf != nullptr) std::memset(buf + pos, c, static_cast<size_t>(k));
  const uint64_t start = pos;
  pos += k;
  if (k < n && !full) stop_cut(start + (n < limit - start ? n : limit - start));
  return !full;
}

// A fitting text is only counted when there is no buffer. Otherwise the part that fits, ending on
// a UTF-8 character boundary, is written, and false is returned.
bool Sink::put_cut_short(const char* bytes, size_t n) {
  const uint64_t r = room();
  if (n <= r) {
    if (n != 0 && buf != nullptr) std::memcpy(buf + pos, bytes, n);
    pos += n;
    return !full;
  }
  if (full) return false;
  const size_t cut = utf8_cut(bytes, n, r);
  if (cut != 0 && buf != nullptr) std::memcpy(buf + pos, bytes, cut);
  const uint64_t start = pos;
  pos += cut;
  // The stop point is the cut of the same text against `limit` rather than against the room left.
  stop_cut(start + utf8_cut(bytes, n, limit - start));
  return false;
}

namespace {

constexpr char kUpperHex[] = "0123456789ABCDEF";
constexpr char kLowerHex[] = "0123456789abcdef";

// The unreserved characters of URI syntax; kPercent encodes every other byte.
bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// Only these modes replace a malformed UTF-8 byte through bad_byte; the others copy it as it is.
bool checks_utf8(Escape e) {
  return e == Escape::kLiteral || e == Escape::kXml || e == Escape::kUrlEntity ||
         e == Escape::kUrlPercent;
}

// The replacement of a byte that is not part of a well-formed UTF-8 sequence.
size_t bad_byte(Escape e, unsigned char c, char* esc) {
  // kXml and kUrlEntity fall through to a decimal character reference. The byte is at least 0x80,
  // so it always has three digits: 0xFF gives "&#255;".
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
  // Zero bytes are never written in either path: the plain path copies the runs between them, and
  // the escaping path skips them.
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
    // kPercent encodes each byte on its own, so "é" becomes "%C3%A9". In other modes a well-formed
    // sequence is written whole, with no case mapping.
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
    // Case mapping touches ASCII letters only.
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
          // CR LF becomes a single "\n", and so does a lone CR.
          if (c == '\r' && i + 1 < n && u[i + 1] == '\n') ++i;
        } else if (c < 0x20 || c == 0x7F) {
          // Any other control byte, and DEL, becomes a space.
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
        // Looks only at the bytes of this piece; the '>' that ends "]]>" becomes a space so that
        // the text cannot close the section.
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
        // A single quote is doubled, so "'" becomes "''".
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

// Decides whether kCdata wraps the output at all.
bool has_markup(const char* text, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (text[i] == '&' || text[i] == '<' || text[i] == '>') return true;
  }
  return false;
}

// The length of a piece once escaped.
uint64_t escaped_length(Escape e, uint32_t flags, const Piece& piece) {
  // The shortcut applies only when copy_text would copy the piece byte for byte. Otherwise the
  // copy runs into a sink with no buffer, and its position is the escaped length.
  if (e == Escape::kNone && (flags & (kUpper | kLower)) == 0 &&
      std::memchr(piece.text, 0, piece.n) == nullptr) {
    return piece.n;
  }
  Sink measure{nullptr, 0, kUnbounded, false};
  copy_text(measure, e, flags, piece.text, piece.n);
  return measure.pos;
}

}  // namespace

// Writes through a copy of `out`. Under kCdata with markup, that copy's end is 3 bytes short to
// leave room for "]]>". Its position and full state are then copied back to `out`.
void emit_pieces(Sink& out, const Directive& dir, const Piece* pieces, size_t count,
                 size_t prefix) {
  const uint32_t flags = dir.flags;
  const Escape e = dir.escape;
  bool wrap = false;
  if (e == Escape::kCdata) {
    for (size_t i = 0; i < count && !wrap; ++i) wrap = has_markup(pieces[i].text, pieces[i].n);
  }
  const uint64_t start = out.pos;
  const bool left = (flags & kLeft) != 0;

  Sink inner = out;
  if (wrap) {
    // 12 is the 9 bytes of "<![CDATA[" plus the 3 bytes of "]]>".
    if (out.room() < 12) {
      if (!out.full) out.stop(12);
      return;
    }
    out.put("<![CDATA[", 9);
    inner = out;
    inner.end = out.end - 3;  // room for the closing "]]>"
    if (inner.limit != kUnbounded) inner.limit -= 3;
  }
  uint64_t pad = 0;
  if (!left && dir.width > 0) {
    // The exact length of the escaped text decides the padding.
    uint64_t total = wrap ? 12 : 0;
    for (size_t i = 0; i < count; ++i) total += escaped_length(e, flags, pieces[i]);
    if (dir.width > total) pad = dir.width - total;
  }
  const bool zeros = (flags & kZero) != 0;
  // Zero fill goes after the first `prefix` pieces: "0x" and "1f" with width 8 give "0x00001f".
  // Space fill always goes before piece 0.
  if (!zeros || prefix > count) prefix = 0;
  for (size_t i = 0; i <= count; ++i) {
    // The loop runs to `count` inclusive so that a fill placed after the last piece is still
    // written.
    if (i == prefix && pad != 0 && !inner.fill(zeros ? '0' : ' ', pad)) break;
    if (i == count) break;
    const Piece& piece = pieces[i];
    if (piece.atomic) {
      // Whole or not at all: an escape mode may have made it longer.
      const uint64_t n = escaped_length(e, flags, piece);
      if (n > inner.room()) {
        // The piece is not written at all; the sink stops with the piece's escaped length.
        if (!inner.full) inner.stop(n);
        break;
      }
    }
    if (!copy_text(inner, e, flags, piece.text, piece.n)) break;
  }
  out.pos = inner.pos;
  if (wrap) out.put("]]>", 3);
  if (inner.full && !out.full) {
    out.full = true;
    out.cut_by_limit = inner.cut_by_limit;
  }
  // Left padding counts the bytes written since `start`, the CDATA markers included.
  if (left && !out.full && dir.width > out.pos - start)
    out.fill(' ', dir.width - (out.pos - start));
}

// The fast path writes padding and text straight into the buffer when both fit below `end`.
// Otherwise fill and put_cut cut the output at the room. Width 5, "42" and `zero` give "00042".
void emit_plain_text(Sink& out, const char* text, size_t n, uint32_t width, bool left, bool zero) {
  const uint64_t pad = width > n ? width - n : 0;
  if (!out.full && pad + n <= out.end - out.pos) {
    if (out.buf != nullptr) {
      char* to = out.buf + out.pos;
      if (left) {
        Sink::copy_bytes(to, text, n);
        Sink::fill_bytes(to + n, ' ', static_cast<size_t>(pad));
      } else {
        Sink::fill_bytes(to, zero ? '0' : ' ', static_cast<size_t>(pad));
        Sink::copy_bytes(to + pad, text, n);
      }
    }
    out.pos += pad + n;
    return;
  }
  if (!left && pad != 0 && !out.fill(zero ? '0' : ' ', pad)) return;
  if (!out.put_cut(text, n)) return;
  if (left && pad != 0) out.fill(' ', pad);
}

void emit_text(Sink& out, const Directive& dir, const char* text, int64_t length) {
  // A negative length means a zero-terminated text measured with strlen.
  const Piece piece{text, length < 0 ? std::strlen(text) : static_cast<size_t>(length), false};
  emit_pieces(out, dir, &piece, 1, 0);
}

// Runs the full emitter into a sink with no buffer, so padding and escapes are counted.
uint64_t emitted_length(const Directive& dir, const char* text, size_t n) {
  Sink measure{nullptr, 0, kUnbounded, false};
  emit_text(measure, dir, text, static_cast<int64_t>(n));
  return measure.pos;
}

// Writes all of the text or nothing: when the emitted length exceeds the room, the sink stops with
// that length.
void emit_atomic(Sink& out, const Directive& dir, const char* text, size_t n) {
  const uint64_t total = emitted_length(dir, text, n);
  if (total > out.room()) {
    if (!out.full) out.stop(total);
    return;
  }
  emit_text(out, dir, text, static_cast<int64_t>(n));
}

}  // namespace orvex::format
