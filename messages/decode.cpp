/*
 * Renders an ntld message as indented text, checking every offset against the bytes actually
 * supplied. A Describer holds the input and an output string. run checks the top header, describes
 * the top entry as a container, then marks any bytes past its declared length. entry prints one
 * header and its value and, for containers, calls children, which steps through child entries by
 * padded length and calls entry one level deeper. All offsets are 64-bit, so no declared length
 * can wrap an offset back into the buffer.
 */
#include "messages/decode.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "messages/ntld.h"

namespace orvex {

namespace {

// Example: a data entry of 100 bytes shows 64 hex bytes followed by " ... (+36 bytes)".
constexpr size_t kHexShown = 64;    // data bytes shown before "... (+N bytes)"
constexpr size_t kTextShown = 256;  // text bytes shown likewise
constexpr int kMaxDepth = 64;

class Describer {
 public:
  Describer(const uint8_t* bytes, size_t available) : bytes_(bytes), available_(available) {}

  std::string run() {
    if (bytes_ == nullptr || available_ == 0) return "<no message>\n";
    if (available_ < kEntryHeaderSize) {
      // A header needs 12 bytes before its length can be read, so with fewer bytes nothing is
      // described but this mark.
      mark(0, "truncated: " + std::to_string(available_) + " bytes, an entry header needs 12");
      return std::move(out_);
    }
    entry(0, available_, 0);
    // A message that ends before available leaves trailing bytes, marked here; one that ends after
    // it has already been marked as truncated by entry.
    const uint64_t end = kEntryHeaderSize + uint64_t{load_be32(bytes_ + 8)};
    if (end < available_) mark(0, std::to_string(available_ - end) + " bytes after the message");
    return std::move(out_);
  }

 private:
  void indent(int depth) { out_.append(static_cast<size_t>(depth) * 2, ' '); }

  void mark(int depth, const std::string& what) {
    indent(depth);
    out_ += '<';
    out_ += what;
    out_ += ">\n";
  }

  void code(const uint8_t* at) {
    // A double quote inside the keyword gets a backslash, since the keyword is printed between
    // double quotes.
    for (int i = 0; i < 4; ++i) character(at[i], '"');
  }

  // Newline, return and tab print as named escapes, a backslash or the given quote gets a
  // backslash, printable ASCII prints as is, and any other byte prints as a hex escape, so 0x07
  // shows as \x07.
  void character(uint8_t c, char quote) {
    char escaped[8];
    switch (c) {
      case '\n':
        out_ += "\\n";
        return;
      case '\r':
        out_ += "\\r";
        return;
      case '\t':
        out_ += "\\t";
        return;
      default:
        break;
    }
    if (c == '\\' || c == static_cast<uint8_t>(quote)) {
      out_ += '\\';
      out_ += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      out_ += static_cast<char>(c);
    } else {
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      out_ += escaped;
    }
  }

  void more(uint64_t shown, uint64_t present) {
    if (present > shown) out_ += " ... (+" + std::to_string(present - shown) + " bytes)";
  }

  void hex(const uint8_t* data, uint64_t present) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    const uint64_t shown = std::min<uint64_t>(present, kHexShown);
    for (uint64_t i = 0; i < shown; ++i) {
      out_ += ' ';
      out_ += kHex[data[i] >> 4];
      out_ += kHex[data[i] & 0x0F];
    }
    more(shown, present);
  }

  void text(const uint8_t* data, uint64_t present, char quote) {
    const uint64_t shown = std::min<uint64_t>(present, kTextShown);
    out_ += ' ';
    out_ += quote;
    for (uint64_t i = 0; i < shown; ++i) character(data[i], quote);
    out_ += quote;
    more(shown, present);
  }

  // The value of a non-container entry whose `present` of `length` data bytes lie in bounds.
  void value(FourCC type, const uint8_t* data, uint64_t length, uint64_t present) {
    const bool whole = present == length;
    // Only a whole four-byte long is shown as a number: 0xFFFFFFFF prints as " -1 (0xFFFFFFFF)". A
    // long of another length, or a cut one, falls through to hex.
    if (type == kTypeLong && whole && length == 4) {
      const uint32_t v = load_be32(data);
      char number[40];
      std::snprintf(number, sizeof number, " %d (0x%08X)", static_cast<int32_t>(v), v);
      out_ += number;
    } else if (type == kTypeText) {
      text(data, present, '"');
    } else if (type == kTypeCtag && whole && length == 4) {
      text(data, present, '\'');
    } else {
      hex(data, present);
    }
  }

  // Describes the entry at `at` (its header lies below `limit`); nothing past `limit` is read.
  void entry(uint64_t at, uint64_t limit, int depth) {
    const uint8_t* head = bytes_ + at;
    const FourCC type = load_fourcc(head + 4);
    const uint64_t length = load_be32(head + 8);
    const uint64_t data_at = at + kEntryHeaderSize;
    // Callers ensure the header lies below limit, so limit - data_at never wraps. With length 100
    // and 40 bytes left before limit, present is 40: the value shows 40 bytes and the truncation
    // note follows.
    const uint64_t present = std::min(length, limit - data_at);

    indent(depth);
    out_ += '"';
    code(head);
    out_ += "\" ";
    // The type is printed unquoted, so a space inside it gets a backslash to keep the line's
    // fields apart.
    for (int i = 0; i < 4; ++i) character(head[4 + i], ' ');
    out_ += ' ';
    out_ += std::to_string(length);

    // The top entry is a container whatever its type says.
    const bool container = depth == 0 || type == kTypeApic || type == kTypeLaunch;
    // A pass entry shows neither its value nor, if it is a container, its children.
    const bool hidden = load_fourcc(head) == fourcc("pass");
    if (hidden) {
      out_ += " <hidden>";
    } else if (!container) {
      value(type, bytes_ + data_at, length, present);
    }
    if (present < length) {
      out_ += " <truncated: " + std::to_string(present) + " of " + std::to_string(length) +
              " data bytes present>";
    }
    out_ += '\n';
    if (!container || hidden) return;
    // With the top at depth 0, children are walked down to depth 64; a container found at depth 64
    // gets only this mark.
    if (depth >= kMaxDepth) {
      mark(depth + 1, "nested too deep to show");
      return;
    }
    // Children are walked only over the data bytes present, so a cut container never reads past
    // limit.
    children(data_at, data_at + present, depth + 1);
  }

  void children(uint64_t begin, uint64_t end, int depth) {
    uint64_t p = begin;
    while (p < end) {
      // Fewer than 12 bytes cannot hold a header, so the rest of the container is reported as
      // stray.
      if (end - p < kEntryHeaderSize) {
        mark(depth, "malformed: " + std::to_string(end - p) + " stray bytes, an entry needs 12");
        return;
      }
      entry(p, end, depth);
      const uint64_t length = load_be32(bytes_ + p + 8);
      // A child that overran the container was marked; its successors cannot be placed.
      if (p + kEntryHeaderSize + length >= end) return;
      // p can pass end only through padding, because the unpadded child already ended before end;
      // that case is marked below.
      p += kEntryHeaderSize + padded_length(length);
      if (p > end) {
        mark(depth, "malformed: padding runs past the container");
        return;
      }
    }
  }

  const uint8_t* bytes_;
  size_t available_;
  std::string out_;
};

}  // namespace

std::string ntld_describe(const void* bytes, size_t available) {
  return Describer(static_cast<const uint8_t*>(bytes), available).run();
}

}  // namespace orvex
