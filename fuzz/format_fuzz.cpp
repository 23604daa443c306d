// Fuzz target: the formatting engine. The input drives a generator that writes a format and the
// typed arguments it reads (never a directive that reads an argument it was not given, nor data
// beyond what it points to), then formats into a heap buffer of a random size that the sanitizer
// guards. Checked: the count never above size - 1, the zero byte right after it, and measure
// mode equal to the length written into a buffer large enough for everything.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "messages/ntld.h"
#include "orvex/format.h"

namespace {

// Arguments travel in two classes: integers and pointers in order, doubles in order (at most 8,
// so that on the System V ABI all of them stay in registers and the two classes never mix).
constexpr size_t kGeneral = 24;
constexpr size_t kDoubles = 8;

struct Generated {
  std::string format;
  uint64_t general[kGeneral] = {};
  double doubles[kDoubles] = {};
  size_t n_general = 0;
  size_t n_doubles = 0;
  // Storage the pointers point into.
  std::vector<std::vector<uint8_t>> blocks;
  std::vector<std::u16string> wide;
};

const char* const kModifiers[] = {"",  "$", "'", "''", "'''", "`",  "<", "~",
                                  "&", "@", "/", "^",  "_",   "<^", "~_"};

class Generator {
 public:
  explicit Generator(FuzzedDataProvider& in) : in_(in) {}

  void run(Generated& g) {
    g.blocks.reserve(64);
    g.wide.reserve(16);
    const int directives = in_.ConsumeIntegralInRange(0, 10);
    for (int i = 0; i < directives && g.n_general + 6 <= kGeneral; ++i) {
      g.format += literal();
      directive(g);
    }
    g.format += literal();
  }

  // Literal text: no "%" (a directive the generator did not type) and no "{" (it would make an
  // extension block of the directive before it).
  std::string literal() {
    std::string text = in_.ConsumeRandomLengthString(8);
    for (char& c : text) {
      if (c == '%' || c == '{') c = '#';
    }
    return text;
  }

 private:
  void general(Generated& g, uint64_t v) { g.general[g.n_general++] = v; }
  uint64_t pointer(const void* p) { return reinterpret_cast<uintptr_t>(p); }

  const uint8_t* block(Generated& g, size_t n, bool terminated) {
    std::vector<uint8_t> bytes = in_.ConsumeBytes<uint8_t>(n);
    bytes.resize(n, 'x');
    if (terminated) bytes.push_back(0);
    if (bytes.empty()) bytes.push_back(0);
    g.blocks.push_back(std::move(bytes));
    return g.blocks.back().data();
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
      b += kModifiers[in_.ConsumeIntegralInRange<size_t>(0, std::size(kModifiers) - 1)];
      if (kind == 2) b += ":" + in_.ConsumeRandomLengthString(6);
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
  std::string width_precision(Generated& g, size_t data) {
    std::string s;
    const uint32_t cap = data == SIZE_MAX ? 300 : static_cast<uint32_t>(data);
    switch (in_.ConsumeIntegralInRange(0, 3)) {
      case 1:
        s += std::to_string(in_.ConsumeIntegralInRange(1, 300));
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
        s += "." + std::to_string(in_.ConsumeIntegralInRange(0, 300));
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

  void directive(Generated& g) {
    std::string d = "%" + flags();
    const int kind = in_.ConsumeIntegralInRange(0, 19);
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
        d += in_.ConsumeBool() ? "lc" : "c";
        d += block_text("");
        general(g, in_.ConsumeIntegral<uint16_t>());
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
    g.format += d;
  }

 public:
  std::vector<orvex::data_blob*> objects_;

 private:
  FuzzedDataProvider& in_;
};

int32_t call(char* buffer, uint32_t size, const Generated& g) {
  const uint64_t* a = g.general;
  const double* f = g.doubles;
  return format_into(buffer, size, g.format.c_str(), a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7],
                     a[8], a[9], a[10], a[11], a[12], a[13], a[14], a[15], a[16], a[17], a[18],
                     a[19], a[20], a[21], a[22], a[23], f[0], f[1], f[2], f[3], f[4], f[5], f[6],
                     f[7]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const uint32_t buffer_size = in.ConsumeIntegralInRange<uint32_t>(0, 400);
  Generated g;
  Generator generator(in);
  generator.run(g);

  if (std::getenv("FORMAT_FUZZ_PRINT") != nullptr) {
    std::fprintf(stderr, "format: \"%s\" size %u\n", g.format.c_str(), buffer_size);
    for (size_t i = 0; i < g.n_general; ++i)
      std::fprintf(stderr, "  arg %llx\n", (unsigned long long)g.general[i]);
    for (const auto& b : g.blocks) {
      std::fprintf(stderr, "  block %p:", (const void*)b.data());
      for (uint8_t c : b) std::fprintf(stderr, " %02x", c);
      std::fprintf(stderr, "\n");
    }
  }
  const int32_t measured = call(nullptr, 0, g);
  if (measured < 0 || measured > 50000000) abort();

  // Exactly sized, so the sanitizer catches a byte written past it.
  std::vector<char> buffer(buffer_size);
  const int32_t written = call(buffer_size == 0 ? nullptr : buffer.data(), buffer_size, g);
  if (buffer_size == 0) {
    if (written != measured) abort();  // a null buffer measures
  } else {
    if (written < 0 || static_cast<uint32_t>(written) > buffer_size - 1) abort();
    if (buffer[static_cast<size_t>(written)] != '\0') abort();
    if (written > measured) abort();
  }
  // Room for everything: the whole output, as long as measured.
  std::vector<char> ample(static_cast<size_t>(measured) + 1);
  const int32_t whole = call(ample.data(), static_cast<uint32_t>(ample.size()), g);
  if (std::getenv("FORMAT_FUZZ_PRINT") != nullptr) {
    std::fprintf(stderr, "measured %d, written %d into %u bytes, %d into ample room\n", measured,
                 written, buffer_size, whole);
  }
  if (whole != measured) abort();

  for (orvex::data_blob* blob : generator.objects_) {
    if (blob != nullptr) blob->header.release(&blob->header);
  }
  return 0;
}
