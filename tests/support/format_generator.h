// The format fuzz target's generator, shared with the formatter's differential test: input bytes
// become a format and the typed arguments it reads (never a directive that reads an argument it
// was not given, nor data beyond what it points to), with what the fuzz oracle knows of each
// directive's output. Pointers are never printed as addresses: "%p" gets an integer from the
// input, the other pointer conversions print what the pointer points to.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "format/engine.h"
#include "messages/ntld.h"
#include "orvex/format.h"
#include "platform/platform.h"
#include "tests/support/grouping_locale.h"

namespace orvex::test {

// Arguments travel in two classes: integers and pointers in order, doubles in order (at most 8,
// so that on the System V ABI all of them stay in registers and the two classes never mix).
inline constexpr size_t kGeneral = 24;
inline constexpr size_t kDoubles = 8;

struct GeneratedFormat {
  std::string format;
  uint64_t general[kGeneral] = {};
  double doubles[kDoubles] = {};
  size_t n_general = 0;
  size_t n_doubles = 0;
  // Storage the pointers point into.
  std::vector<std::vector<uint8_t>> blocks;
  std::vector<std::u16string> wide;
  // Per directive: where it ends in the format, and what the oracle knows of its output.
  struct Span {
    size_t format_start;
    size_t format_end;
    bool atomic;   // a UUID or a time form: whole or absent
    char escape;   // the escape mode whose sequences must stay whole: 0, '&', '%', '\\', '\''
    bool grouped;  // an integer with the "' " separator
  };
  std::vector<Span> spans;
  bool cdata = false;  // the CDATA closer is written after a cut: no prefix rule
};

inline const char* const kModifiers[] = {"",  "$", "'", "''", "'''", "`",  "<", "~",
                                         "&", "@", "/", "^",  "_",   "<^", "~_"};

class FormatGenerator {
 public:
  explicit FormatGenerator(FuzzedDataProvider& in) : in_(in) {}
  ~FormatGenerator() {
    for (orvex::data_blob* blob : objects_) {
      if (blob != nullptr) blob->header.release(&blob->header);
    }
  }
  FormatGenerator(const FormatGenerator&) = delete;
  FormatGenerator& operator=(const FormatGenerator&) = delete;

  void run(GeneratedFormat& g) {
    g.blocks.reserve(64);
    g.wide.reserve(16);
    const int directives = in_.ConsumeIntegralInRange(0, 10);
    for (int i = 0; i < directives && g.n_general + 6 <= kGeneral; ++i) {
      g.format += literal();
      const size_t start = g.format.size();
      directive(g);
      if (g.format.size() != start) {
        g.spans.push_back({start, g.format.size(), atomic_, escape_, grouped_});
        if (escape_ == '<') g.cdata = true;
      }
      atomic_ = grouped_ = false;
      escape_ = 0;
    }
    g.format += literal();
  }

  // Literal text: no "%" (a directive the generator did not type) and no "{" (it would make an
  // extension block of the directive before it).
  std::string literal() {
    std::string text = in_.ConsumeRandomLengthString(8);
    for (char& c : text) {
      if (c == '%' || c == '{') c = '#';
      if (c == '\0') c = 'z';  // the format would end there
    }
    close_utf8(text);
    return text;
  }

  // Pieces of output join: a piece that starts with a continuation byte or ends with an
  // unfinished lead byte could form a character with its neighbour that no piece holds whole.
  // Such edges are made plain letters.
  static void close_utf8(std::string& text) {
    close_utf8(reinterpret_cast<uint8_t*>(text.data()), text.size());
  }
  static void close_utf8(uint8_t* p, size_t n) {
    // Zero bytes are dropped from texts, so each run between them is a piece of its own.
    for (size_t start = 0; start < n;) {
      size_t end = start;
      while (end < n && p[end] != 0) ++end;
      close_run(p + start, end - start);
      start = end + 1;
    }
  }
  static void close_run(uint8_t* p, size_t n) {
    if (n == 0) return;
    if ((p[0] & 0xC0) == 0x80) p[0] = 'y';
    for (size_t back = 1; back <= 6 && back <= n; ++back) {
      const uint8_t b = p[n - back];
      if ((b & 0xC0) == 0x80) continue;
      if (b >= 0xC0 && orvex::format::utf8_sequence(p + n - back, back) != back) p[n - back] = 'y';
      break;
    }
  }

 private:
  void general(GeneratedFormat& g, uint64_t v) { g.general[g.n_general++] = v; }
  uint64_t pointer(const void* p) { return reinterpret_cast<uintptr_t>(p); }

  const uint8_t* block(GeneratedFormat& g, size_t n, bool terminated) {
    std::vector<uint8_t> bytes = in_.ConsumeBytes<uint8_t>(n);
    bytes.resize(n, 'x');
    close_utf8(bytes.data(), bytes.size());
    if (terminated) bytes.push_back(0);
    if (bytes.empty()) bytes.push_back(0);
    g.blocks.push_back(std::move(bytes));
    return g.blocks.back().data();
  }

  // The escape sequences of a modifier string that the oracle checks for wholeness.
  static char escape_of(const char* mods) {
    const std::string m = mods;
    if (m.find('~') != std::string::npos) return '\\';
    if (m.find('&') != std::string::npos) return '&';
    if (m.find('@') != std::string::npos) return '@';
    if (m.find('/') != std::string::npos) return '%';
    if (m.find('<') != std::string::npos) return '<';
    if (m.find('`') != std::string::npos) return 0;
    if (m == "'" || m == "'''") return '\\';
    if (m == "''") return '\'';
    return 0;
  }

  std::string flags() {
    std::string f;
    const char* const set = "#-+ ',0";
    const int n = in_.ConsumeIntegralInRange(0, 3);
    for (int i = 0; i < n; ++i) f += set[in_.ConsumeIntegralInRange(0, 6)];
    return f;
  }

  std::string block_text(const char* sub) {
    const int kind = in_.ConsumeIntegralInRange(0, 2);
    if (kind == 0 && sub[0] == '\0') return "";
    std::string b = "{";
    b += sub;
    if (kind >= 1) {
      b += ":";
      const char* mods =
          kModifiers[in_.ConsumeIntegralInRange<size_t>(0, std::size(kModifiers) - 1)];
      b += mods;
      escape_ = escape_of(mods);
      if (kind == 2) {
        std::string parameter = in_.ConsumeRandomLengthString(6);
        for (char& c : parameter) {
          if (c == '\0') c = 'z';  // the format would end there
        }
        close_utf8(parameter);
        b += ":" + parameter;
      }
    }
    b += "}";
    // A parameter text holding "}" or "%" would end the block early; keep it plain.
    for (size_t i = 1; i + 1 < b.size(); ++i) {
      if (b[i] == '}' || b[i] == '%' || b[i] == '{') b[i] = 'q';
    }
    return b;
  }

  // Width and precision: digits, or "*" / ".*" with an argument no larger than `data` (the
  // byte count of the data the conversion reads; SIZE_MAX when it reads none).
  std::string width_precision(GeneratedFormat& g, size_t data) {
    std::string s;
    const uint32_t cap = data == SIZE_MAX ? 48 : static_cast<uint32_t>(data);
    switch (in_.ConsumeIntegralInRange(0, 3)) {
      case 1:
        s += std::to_string(in_.ConsumeIntegralInRange(1, 48));
        break;
      case 2:
        s += "*";
        general(g, in_.ConsumeIntegralInRange<uint32_t>(0, cap));
        break;
      default:
        break;
    }
    switch (in_.ConsumeIntegralInRange(0, 3)) {
      case 1:
        s += "." + std::to_string(in_.ConsumeIntegralInRange(0, 48));
        break;
      case 2:
        s += ".*";
        general(g, in_.ConsumeIntegralInRange<uint32_t>(0, cap));
        break;
      default:
        break;
    }
    return s;
  }

  void directive(GeneratedFormat& g) {
    int kind = 0;
    std::string d = "%" + flags();
    kind = in_.ConsumeIntegralInRange(0, 19);
    const size_t n = in_.ConsumeIntegralInRange<size_t>(0, 64);
    switch (kind) {
      case 0: {  // integers
        d += width_precision(g, SIZE_MAX);
        const char* sizes[] = {"", "ll", "I64", "t", "l"};
        d += sizes[in_.ConsumeIntegralInRange(0, 4)];
        d += "diuoxX"[in_.ConsumeIntegralInRange(0, 5)];
        d += block_text("");
        general(g, in_.ConsumeIntegral<uint64_t>());
        break;
      }
      case 1: {  // floating point
        // No room for its double: the directive is dropped before it adds a "*" argument.
        if (g.n_doubles == kDoubles) return;
        d += width_precision(g, SIZE_MAX);
        d += "eEfFgG"[in_.ConsumeIntegralInRange(0, 5)];
        d += block_text("");
        g.doubles[g.n_doubles++] = in_.ConsumeFloatingPoint<double>();
        break;
      }
      case 2: {  // zero-terminated text
        const uint8_t* text = block(g, n, true);
        d += width_precision(g, n);
        d += in_.ConsumeBool() ? "s" : "p{s}";
        d += block_text("");
        general(g, in_.ConsumeIntegralInRange(0, 9) == 0 ? 0 : pointer(text));
        break;
      }
      case 3: {  // counted text
        const uint8_t* text = block(g, n, false);
        d += width_precision(g, SIZE_MAX);
        d += in_.ConsumeBool() ? "S" : "p{S}";
        d += block_text("");
        general(g, in_.ConsumeIntegralInRange<uint32_t>(0, static_cast<uint32_t>(n)));
        general(g, pointer(text));
        break;
      }
      case 4: {  // length-prefixed text
        uint8_t* text = const_cast<uint8_t*>(block(g, n + 1, false));
        text[0] = static_cast<uint8_t>(n);
        close_utf8(text + 1, n);
        d += width_precision(g, SIZE_MAX);
        d += in_.ConsumeBool() ? "P" : "p{P}";
        d += block_text("");
        general(g, pointer(text));
        break;
      }
      case 5: {  // hex dump with a count
        const uint8_t* bytes = block(g, n, false);
        d += width_precision(g, SIZE_MAX);
        d += in_.ConsumeBool() ? "H" : "h";
        general(g, in_.ConsumeIntegralInRange<uint32_t>(0, static_cast<uint32_t>(n)));
        general(g, pointer(bytes));
        break;
      }
      case 6: {  // binary data through a pointer: hex dump, base64
        const uint8_t* bytes = block(g, n, false);
        d += width_precision(g, n);
        d += std::string("p{") + "HhbB"[in_.ConsumeIntegralInRange(0, 3)] + "}";
        general(g, pointer(bytes));
        break;
      }
      case 7: {  // UUID
        const uint8_t* bytes = block(g, 16, false);
        d += width_precision(g, SIZE_MAX);
        d += "p" + block_text("U");
        if (d.back() != '}') d += "{U}";
        atomic_ = true;
        general(g, in_.ConsumeIntegralInRange(0, 9) == 0 ? 0 : pointer(bytes));
        break;
      }
      case 8: {  // UTF-16 text
        std::u16string w;
        for (size_t i = 0; i < n; ++i) {
          const auto unit = in_.ConsumeIntegral<uint16_t>();
          w += static_cast<char16_t>(unit == 0 ? 'w' : unit);
        }
        g.wide.push_back(w);
        d += width_precision(g, n);
        d += "ls";
        d += block_text("");
        general(g, pointer(g.wide.back().c_str()));
        break;
      }
      case 9: {  // one UTF-16 unit, one byte
        d += width_precision(g, SIZE_MAX);
        const bool wide = in_.ConsumeBool();
        d += wide ? "lc" : "c";
        d += block_text("");
        // A raw byte beyond ASCII could join a neighbour into a character no piece holds.
        const uint16_t unit = in_.ConsumeIntegral<uint16_t>();
        general(g, wide ? unit : unit & 0x7F);
        break;
      }
      case 10: {  // four-character code
        d += width_precision(g, SIZE_MAX);
        d += in_.ConsumeBool() ? "T" : "x{T}";
        d += block_text("");
        general(g, in_.ConsumeIntegral<uint32_t>());
        break;
      }
      case 11: {  // objects: a blob, or null with a parameter text
        d += width_precision(g, SIZE_MAX);
        d += in_.ConsumeBool() ? "O" : "p{O}";
        d += block_text("");
        if (in_.ConsumeBool()) {
          const uint8_t* bytes = block(g, n, false);
          objects_.push_back(orvex::blob_create(static_cast<uint32_t>(n), bytes));
          general(g, pointer(objects_.back()));
        } else {
          general(g, 0);
        }
        break;
      }
      case 12: {  // pointers
        d += width_precision(g, SIZE_MAX);
        d += "p";
        general(g, in_.ConsumeIntegral<uint64_t>());
        break;
      }
      case 13: {  // time values (printed by the date conversions)
        d += width_precision(g, SIZE_MAX);
        d += in_.ConsumeBool() ? "ll" : "";
        d += "DzZ"[in_.ConsumeIntegralInRange(0, 2)];
        if (in_.ConsumeIntegralInRange(0, 3) == 0) {
          // A "#" date format written into the directive's room.
          static const char* const kParameters[] = {"#Y-#m-#d", "#x|#d", "a\xC3\xA9#Q",
                                                    "#+",       "#z #X", "#c"};
          d += std::string("{::") + kParameters[in_.ConsumeIntegralInRange(0, 5)] + "}";
        } else {
          atomic_ = true;  // a compact or locale form, with its padding
        }
        general(g, in_.ConsumeIntegral<uint32_t>());
        break;
      }
      case 14: {  // a sub-conversion with no meaning: printed, one argument
        if (g.n_doubles == kDoubles) return;  // as above
        d += width_precision(g, SIZE_MAX);
        if (in_.ConsumeBool()) {
          d += "f{q}";
          g.doubles[g.n_doubles++] = 1.0;
        } else {
          d += "d{q}";
          general(g, 1);
        }
        break;
      }
      case 15:  // letters and unknown conversions
        d += width_precision(g, SIZE_MAX);
        if (in_.ConsumeBool()) {
          d += "a";
          general(g, 0);
        } else {
          d += "%qky"[in_.ConsumeIntegralInRange(0, 3)];
        }
        break;
      default: {  // plain text with escape modes, the most common case
        const uint8_t* text = block(g, n, true);
        d += width_precision(g, n);
        d += "s" + block_text("");
        general(g, pointer(text));
        break;
      }
    }
    // "+" on a text (or an integer, through the emitter) is percent-encoding, and comes first.
    const std::string head = d.substr(0, d.find('{'));
    // "p{P}{...}": the second block is literal text, its modifiers apply to nothing.
    if (d.find("}{") != std::string::npos) escape_ = 0;
    const char conv = head.back();
    const bool wide_char = conv == 'c' && head.size() >= 2 && head[head.size() - 2] == 'l';
    const bool through_emitter =
        (std::strchr("sSPTOdiuoxX", conv) != nullptr || wide_char) && kind != 13 && kind != 15;
    if (!through_emitter) {
      escape_ = 0;
    } else if (head.find('+') != std::string::npos) {
      escape_ = '%';
    }
    grouped_ =
        kind == 0 && (head.find('\'') != std::string::npos || head.find(',') != std::string::npos ||
                      d.find(":$") != std::string::npos);
    g.format += d;
  }

 public:
  // The objects the format's arguments point to; released with the generator.
  std::vector<orvex::data_blob*> objects_;

 private:
  FuzzedDataProvider& in_;
  bool atomic_ = false;
  char escape_ = 0;
  bool grouped_ = false;
};

// The generated format (or the first `format_length` bytes of it) with its arguments.
inline int32_t call_generated(char* buffer, uint32_t size, const GeneratedFormat& g,
                              size_t format_length = SIZE_MAX) {
  const uint64_t* a = g.general;
  const double* f = g.doubles;
  const std::string format = g.format.substr(0, format_length);
  return format_into(buffer, size, format.c_str(), a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7],
                     a[8], a[9], a[10], a[11], a[12], a[13], a[14], a[15], a[16], a[17], a[18],
                     a[19], a[20], a[21], a[22], a[23], f[0], f[1], f[2], f[3], f[4], f[5], f[6],
                     f[7]);
}

}  // namespace orvex::test
