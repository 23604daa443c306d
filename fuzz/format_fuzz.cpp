// Fuzz target: the formatting engine. The input drives a generator that writes a format and the
// typed arguments it reads (never a directive that reads an argument it was not given, nor data
// beyond what it points to). The oracle is the bounded-output contract, checked at every size
// from 0 to the whole length + 2 inside guard bytes: the count is what was written and a zero
// byte follows it; the text is a prefix of the whole output (measure mode gives its length),
// never ending inside a UTF-8 character of it; a size with room for everything gets everything;
// a UUID or a time form (with its padding) is whole or absent, and so is an escape or a
// grouping separator (a made-up locale with the two-byte separator "' ").
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "format/engine.h"
#include "orvex/format.h"
#include "platform/platform.h"
#include "tests/support/format_generator.h"
#include "tests/support/standing_clock.h"
#include "tests/support/utf8_cut.h"

namespace {

using orvex::test::splits_character;
using Generated = orvex::test::GeneratedFormat;
using Generator = orvex::test::FormatGenerator;
using orvex::test::call_generated;

[[noreturn]] void violation(const char* what, const Generated& g, uint32_t size,
                            const std::string& whole, const char* buffer, int32_t n) {
  std::fprintf(
      stderr,
      "contract broken: %s\n  format \"%s\" size %u\n  whole  \"%s\"\n  cut    \"%.*s\" (%d)\n",
      what, g.format.c_str(), size, whole.c_str(), n < 0 ? 0 : n, buffer, n);
  abort();
}

// The part [from, to) of a directive's output ends inside one of its escape sequences.
bool splits_escape(char escape, const std::string& whole, size_t from, size_t to) {
  const std::string part = whole.substr(from, to - from);
  const auto trailing = [&part](char c) {
    size_t n = 0;
    while (n < part.size() && part[part.size() - 1 - n] == c) ++n;
    return n;
  };
  switch (escape) {
    case '&':
    case '@': {
      const size_t amp = part.rfind('&');
      if (amp != std::string::npos && part.find(';', amp) == std::string::npos) return true;
      if (escape == '&') return false;
      [[fallthrough]];
    }
    case '%': {
      const size_t pct = part.rfind('%');
      return pct != std::string::npos && pct + 3 > part.size();
    }
    case '\\':
      return trailing('\\') % 2 == 1;
    case '\'':
      return trailing('\'') % 2 == 1;
    default:
      return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  orvex::platform::sys.GetLocaleInfoW = &orvex::test::grouping_locale_info;
  orvex::test::stop_the_clocks();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  Generated g;
  Generator generator(in);
  generator.run(g);

  if (std::getenv("FORMAT_FUZZ_PRINT") != nullptr) {
    std::fprintf(stderr, "format: \"%s\"\n", g.format.c_str());
    for (size_t i = 0; i < g.n_general; ++i)
      std::fprintf(stderr, "  arg %llx\n", (unsigned long long)g.general[i]);
    for (const auto& b : g.blocks) {
      std::fprintf(stderr, "  block %p:", (const void*)b.data());
      for (uint8_t c : b) std::fprintf(stderr, " %02x", c);
      std::fprintf(stderr, "\n");
    }
  }
  const int32_t measured = call_generated(nullptr, 0, g);
  if (measured < 0 || measured > 50000000) abort();

  // The whole output, in a buffer of exactly its size (the sanitizer guards its end).
  std::vector<char> ample(static_cast<size_t>(measured) + 1);
  if (call_generated(ample.data(), static_cast<uint32_t>(ample.size()), g) != measured) abort();
  const std::string whole(ample.data(), static_cast<size_t>(measured));
  if (ample[static_cast<size_t>(measured)] != '\0') abort();

  // Where each directive's output lies in the whole: the length of the format's output up to it.
  std::vector<std::pair<size_t, size_t>> spans;
  for (const Generated::Span& span : g.spans) {
    if (!span.atomic && span.escape == 0 && !span.grouped) {
      spans.emplace_back(0, 0);
      continue;
    }
    spans.emplace_back(static_cast<size_t>(call_generated(nullptr, 0, g, span.format_start)),
                       static_cast<size_t>(call_generated(nullptr, 0, g, span.format_end)));
  }

  // Every size from 0 to the whole length + 2, inside guard bytes.
  constexpr size_t kGuard = 16;
  constexpr char kGuardByte = '\x5A';
  const uint32_t last = static_cast<uint32_t>(measured) + 2;
  // Sizes grow: a call writes below its size, so the guards after it were never written.
  std::vector<char> space(last + 2 * kGuard, kGuardByte);
  for (uint32_t buffer_size = 0; buffer_size <= last; ++buffer_size) {
    char* buffer = space.data() + kGuard;
    const int32_t n = call_generated(buffer, buffer_size, g);
    for (size_t i = 0; i < kGuard; ++i) {
      if (space[i] != kGuardByte || space[kGuard + buffer_size + i] != kGuardByte) {
        violation("written outside the buffer", g, buffer_size, whole, buffer, 0);
      }
    }
    if (buffer_size == 0) {
      if (n != 0) violation("size 0 returned a count", g, 0, whole, buffer, 0);
      continue;
    }
    if (n < 0 || static_cast<uint32_t>(n) > buffer_size - 1) {
      violation("count beyond size - 1", g, buffer_size, whole, buffer, 0);
    }
    if (buffer[n] != '\0')
      violation("no zero byte after the count", g, buffer_size, whole, buffer, n);
    const auto k = static_cast<size_t>(n);
    if (buffer_size > static_cast<uint32_t>(measured) && k != whole.size()) {
      violation("room for everything, not everything written", g, buffer_size, whole, buffer, n);
    }
    if (g.cdata) continue;  // the CDATA closer follows a cut: the one documented exception
    if (std::memcmp(buffer, whole.data(), k) != 0) {
      violation("not a prefix of the whole output", g, buffer_size, whole, buffer, n);
    }
    if (splits_character(whole, k))
      violation("a character split", g, buffer_size, whole, buffer, n);
    for (size_t i = 0; i < g.spans.size(); ++i) {
      const auto [from, to] = spans[i];
      if (k <= from || k >= to) continue;
      const Generated::Span& span = g.spans[i];
      if (span.atomic) violation("a whole piece cut", g, buffer_size, whole, buffer, n);
      if (splits_escape(span.escape, whole, from, k)) {
        violation("an escape cut", g, buffer_size, whole, buffer, n);
      }
      if (span.grouped && span.escape == 0 && whole[k - 1] == '\'' && whole[k] == ' ') {
        violation("a separator cut", g, buffer_size, whole, buffer, n);
      }
    }
  }

  return 0;
}
