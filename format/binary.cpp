// Binary data and other sources of text: hex dumps, base64, UUIDs, objects and UTF-16 text.
#include "format/binary.h"

#include <cstring>

#include "orvex/format.h"
#include "orvex/orvex.h"
#include "platform/platform.h"

namespace orvex::format {

namespace {

// Index tables for one 4-bit digit or one 6-bit value. Each set of two differs only in letter case
// or in its last two characters.
constexpr char kUpperHex[] = "0123456789ABCDEF";
constexpr char kLowerHex[] = "0123456789abcdef";
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kBase64Url[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

}  // namespace

void emit_hex_dump(Sink& out, const uint8_t* data, uint64_t n, bool upper, bool spaced,
                   uint64_t cap) {
  if (data == nullptr || n == 0) return;
  const char* set = upper ? kUpperHex : kLowerHex;
  // Output goes to a capped sub-sink first, then is merged back into `out`. This limits the dump
  // to `cap` characters, whatever room `out` has.
  Sink sub = limited(out, cap);
  char chunk[96];
  size_t k = 0;
  for (uint64_t i = 0; i < n; ++i) {
    // After a flush the next byte still gets its leading space, so separators stay correct across
    // chunk boundaries.
    if (spaced && i != 0) chunk[k++] = ' ';
    chunk[k++] = set[data[i] >> 4];
    chunk[k++] = set[data[i] & 15];
    // Each byte adds at most 3 characters. Flushing once more than 93 are held keeps `chunk`
    // within its 96 bytes. The last byte always flushes what is left. A refused write stops the
    // loop.
    if (k > sizeof chunk - 3 || i + 1 == n) {
      if (!sub.put_cut(chunk, k)) break;
      k = 0;
    }
  }
  merge(out, sub);
}

void emit_base64(Sink& out, const uint8_t* data, uint64_t n, bool url) {
  if (data == nullptr || n == 0) return;
  const char* set = url ? kBase64Url : kBase64;
  char chunk[96];
  size_t k = 0;
  // Works in groups of 3 input bytes. `left` tells whether the group is short at the end of the
  // data.
  for (uint64_t i = 0; i < n; i += 3) {
    const uint64_t left = n - i;
    const uint32_t b0 = data[i];
    const uint32_t b1 = left > 1 ? data[i + 1] : 0;
    const uint32_t b2 = left > 2 ? data[i + 2] : 0;
    // Example: the single byte 0x4D gives group 0x4D0000. Its first two 6-bit values are 19 and
    // 16, giving "TQ". The standard alphabet then adds "==", and the URL form ends at "TQ".
    const uint32_t group = (b0 << 16) | (b1 << 8) | b2;
    chunk[k++] = set[group >> 18];
    chunk[k++] = set[(group >> 12) & 63];
    if (left > 1) {
      chunk[k++] = set[(group >> 6) & 63];
    } else if (!url) {
      chunk[k++] = '=';
    }
    if (left > 2) {
      chunk[k++] = set[group & 63];
    } else if (!url) {
      chunk[k++] = '=';
    }
    // A group adds at most 4 characters, so flushing above 92 keeps `chunk` in bounds. The final
    // group (left <= 3) always flushes.
    if (k > sizeof chunk - 4 || left <= 3) {
      if (!out.put_cut(chunk, k)) return;
      k = 0;
    }
  }
}

void emit_uuid(Sink& out, const Directive& dir, const uint8_t* data) {
  if (data == nullptr) return;
  char text[36];
  size_t k = 0;
  for (int i = 0; i < 16; ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 layout: 32 digits plus 4 dashes make
    // 36 characters.
    if (i == 4 || i == 6 || i == 8 || i == 10) text[k++] = '-';
    text[k++] = kUpperHex[data[i] >> 4];
    text[k++] = kUpperHex[data[i] & 15];
  }
  emit_atomic(out, dir, text, 36);  // whole, padding included, or not at all
}

void emit_object(Sink& out, const Directive& dir, OrvexObject* object) {
  if (object == nullptr) {
    if (dir.param != nullptr) emit_text(out, dir, dir.param, dir.param_length);
    return;
  }
  // Padding, a sign flag or escaping needs the text itself. Otherwise print writes straight into
  // the sink's buffer.
  const bool through_emitter = (dir.flags & (kLeft | kPlus)) != 0 || dir.escape != Escape::kNone;
  if (!through_emitter) {
    if (object->print == nullptr) return;
    uint64_t size = out.room();
    // The direct write is bounded by the sink's room and, when a width is set, by that width.
    if ((dir.flags & kHasWidth) != 0 && dir.width < size) size = dir.width;
    size_t written;
    // With no buffer, print's returned length alone advances pos. It is still capped at `size`
    // below.
    if (out.buf == nullptr) {
      written = object->print(object, nullptr, 0);
    } else {
      written = size == 0 ? 0 : object->print(object, out.buf + out.pos, static_cast<size_t>(size));
    }
    if (written > size) written = static_cast<size_t>(size);
    out.pos += written;
    return;
  }
  // Convert may hand back a pointer to existing text. Print is the fallback when that gives 0.
  if (object->convert != nullptr) {
    uint32_t length = 0;
    const intptr_t text = object->convert(object, ORVEX_CONVERT_POINTER, 0, &length);
    if (text != 0) {
      emit_text(out, dir, reinterpret_cast<const char*>(text), length);
      return;
    }
  }
  if (object->print == nullptr) return;
  // Print is called twice: first with no buffer to learn the length, then into a heap copy of that
  // size.
  const size_t length = object->print(object, nullptr, 0);
  if (length == 0) return;
  char* copy = static_cast<char*>(platform::heap_alloc(length));
  if (copy == nullptr) return;
  size_t written = object->print(object, copy, length);
  if (written > length) written = length;
  emit_text(out, dir, copy, static_cast<int64_t>(written));
  platform::heap_free(copy);
}

size_t utf16_to_utf8(const uint16_t* text, size_t units, char* out) {
  size_t n = 0;
  for (size_t i = 0; i < units; ++i) {
    uint32_t code = text[i];
    // A high surrogate followed by a low one is joined into one code point. Example: D83D DE00
    // gives 0x1F600, written as F0 9F 98 80.
    if (code >= 0xD800 && code < 0xDC00 && i + 1 < units && text[i + 1] >= 0xDC00 &&
        text[i + 1] < 0xE000) {
      code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
      ++i;
    } else if (code >= 0xD800 && code < 0xE000) {
      code = 0xFFFD;  // a lone surrogate
    }
    // Plain UTF-8 encoding: 1 to 4 bytes, chosen by the code point's range.
    if (code < 0x80) {
      out[n++] = static_cast<char>(code);
    } else if (code < 0x800) {
      out[n++] = static_cast<char>(0xC0 | (code >> 6));
      out[n++] = static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out[n++] = static_cast<char>(0xE0 | (code >> 12));
      out[n++] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out[n++] = static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out[n++] = static_cast<char>(0xF0 | (code >> 18));
      out[n++] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out[n++] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out[n++] = static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return n;
}

void emit_utf16(Sink& out, const Directive& dir, const uint16_t* text, size_t units) {
  // Three bytes per unit at most (a surrogate pair gives four for two units).
  char* copy = units == 0 ? nullptr : static_cast<char*>(platform::heap_alloc(units * 3));
  // Zero units or a failed allocation both pass empty text, so emit_text still gives the
  // directive's padding.
  if (copy == nullptr) {
    emit_text(out, dir, "", 0);  // no memory: the padding alone
    return;
  }
  const size_t n = utf16_to_utf8(text, units, copy);
  emit_text(out, dir, copy, static_cast<int64_t>(n));
  platform::heap_free(copy);
}

}  // namespace orvex::format
