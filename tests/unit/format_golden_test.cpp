// The formatter's outputs held against a recorded copy: any change of behaviour in format_into or
// format_time, at any buffer size, fails here. Each case is a call run in measure mode and then at
// every size from 0 to the whole length + 2 inside guard bytes; two 64-bit digests of what it did
// (one of the measured length and the whole output, one of each size's count and the bytes written
// up to and with the zero byte) are compared with those recorded in tests/data/format_golden/.
// Realistic lines also keep their whole output there, so a diff of the recorded files shows what
// changed.
//
// The cases: inputs of the two format fuzz targets' generators (tests/support/), from a
// fixed-seed generator and from every seed file of fuzz/corpus/format and format_time; and
// tables of realistic lines (log lines, integers, hex, floating point, padded rows, binary data,
// escapes, grouped numbers, time values, format_time's forms over assorted dates).
//
// Everything the formatter asks the platform is answered by test values (time_fixture.h): the
// zone is United States Eastern, the clocks stand still, the locale has English names, the
// thousands separator "' " and grouping "3;2;0".
//
// The recorded files change only on purpose, when an output is meant to change: run
//   ORVEX_GOLDEN_UPDATE=tests/data/format_golden build/linux/tests/orvex_unit_tests
//       --gtest_filter='FormatGolden*'
// from the source folder; the test then writes the files into that folder instead of comparing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "format/locale_cache.h"
#include "format/time.h"
#include "orvex/format.h"
#include "tests/support/grouping_locale.h"
#include "tests/support/time_format_generator.h"
#include "tests/unit/time_fixture.h"

#if defined(ORVEX_GOLDEN_GENERATOR)
#include "tests/support/format_generator.h"
#endif

namespace orvex::test {
namespace {

// ---- Observing a call --------------------------------------------------------------------------

// Writes into (buffer, size), or measures with a null buffer; returns the count.
using Call = std::function<int64_t(char*, uint32_t)>;

// FNV-1a, 64 bits, over little-endian numbers and raw bytes: the same on every platform.
class Digest {
 public:
  void bytes(const void* data, size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < n; ++i) {
      hash_ ^= p[i];
      hash_ *= 0x100000001B3ull;
    }
  }
  void number(int64_t v) {
    unsigned char le[8];
    for (int i = 0; i < 8; ++i)
      le[i] = static_cast<unsigned char>(static_cast<uint64_t>(v) >> (8 * i));
    bytes(le, sizeof le);
  }
  uint64_t value() const { return hash_; }

 private:
  uint64_t hash_ = 0xCBF29CE484222325ull;
};

std::string hex64(uint64_t v) {
  char text[20];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
  return text;
}

struct Behaviour {
  uint64_t whole_digest = 0;  // the measured length and the whole output
  uint64_t cuts_digest = 0;   // every size: its count and what was written
  std::string digest() const { return hex64(whole_digest) + "-" + hex64(cuts_digest); }
  int64_t measured = 0;
  std::string whole;  // the output into a buffer with room for all of it (or the most tried)
  std::string fault;  // a write outside the buffer: wrong whatever was recorded
};

constexpr size_t kGuard = 16;
constexpr char kGuardByte = '\x5A';
// Outputs longer than this (precisions in the billions) are checked in measure mode and at the
// sizes up to kLongOutputSizes only.
constexpr int64_t kEverySizeLimit = 1 << 16;
constexpr int64_t kLongOutputSizes = 4096;

Behaviour observe(const Call& call) {
  Behaviour b;
  Digest d;
  b.measured = call(nullptr, 0);
  const int64_t full = b.measured < 0 ? 0 : b.measured;
  const int64_t last = full <= kEverySizeLimit ? full + 2 : kLongOutputSizes;
  std::vector<char> space(static_cast<size_t>(last) + 2 * kGuard);
  for (int64_t size = 0; size <= last; ++size) {
    std::fill(space.begin(), space.end(), kGuardByte);
    char* buffer = space.data() + kGuard;
    const auto room = static_cast<uint32_t>(size);
    const int64_t n = call(buffer, room);
    d.number(size);
    d.number(n);
    for (size_t i = 0; i < kGuard; ++i) {
      if (space[i] != kGuardByte || space[kGuard + room + i] != kGuardByte) {
        if (b.fault.empty()) b.fault = "written outside the buffer at size " + std::to_string(size);
        d.number(-1);
        break;
      }
    }
    if (n >= 0 && n < size) {
      d.bytes(buffer, static_cast<size_t>(n) + 1);  // the text and its zero byte
      // The whole output, or its first bytes when it is too long to try every size.
      if (size == std::min(full + 1, last)) b.whole.assign(buffer, static_cast<size_t>(n));
    }
  }
  b.cuts_digest = d.value();
  Digest whole;
  whole.number(b.measured);
  whole.bytes(b.whole.data(), b.whole.size());
  b.whole_digest = whole.value();
  return b;
}

// Text with every byte outside printable ASCII (and the backslash, the quote) as an escape: one
// line, no tab, the same bytes readable back by eye.
std::string escaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (u >= 0x20 && u < 0x7F) {
      out += c;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", u);
      out += hex;
    }
  }
  return out;
}

// ---- Cases and the recorded files --------------------------------------------------------------

struct Case {
  std::string name;   // unique in its group
  std::string shown;  // the format (and what else tells the call apart), for failure messages
  Call call;
  bool keep_output = false;  // the whole output is recorded too
  bool optional = false;     // a seed file: a new one has no recording yet
};

struct Recorded {
  std::string digest;
  std::string output;  // escaped; empty when not kept
};

std::string golden_dir() {
  return ORVEX_GOLDEN_DIR;
}

// name TAB digest [TAB output], one case a line; names and outputs are escaped.
std::map<std::string, Recorded> read_recorded(const std::string& path) {
  std::map<std::string, Recorded> recorded;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;  // the heading
    const size_t tab2 = line.find('\t', tab + 1);
    Recorded r;
    r.digest = line.substr(tab + 1, tab2 == std::string::npos ? std::string::npos : tab2 - tab - 1);
    if (tab2 != std::string::npos) r.output = line.substr(tab2 + 1);
    recorded[line.substr(0, tab)] = r;
  }
  return recorded;
}

// Runs every case of a group and compares it with the group's recorded file, or writes that file
// when ORVEX_GOLDEN_UPDATE names a folder.
void check_group(const std::string& group, const std::vector<Case>& cases) {
  std::set<std::string> names;
  for (const Case& c : cases) ASSERT_TRUE(names.insert(c.name).second) << "two cases " << c.name;
  const char* update = std::getenv("ORVEX_GOLDEN_UPDATE");
  if (update != nullptr && update[0] != '\0') {
    const std::string path = std::string(update) + "/" + group + ".txt";
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    ASSERT_TRUE(out) << "cannot write " << path;
    out << "# Recorded by tests/unit/format_golden_test.cpp: case, digests of the whole output "
           "and of every size[, whole output]\n";
    for (const Case& c : cases) {
      const Behaviour b = observe(c.call);
      EXPECT_EQ(b.fault, "") << c.name;
      out << escaped(c.name) << '\t' << b.digest();
      if (c.keep_output) out << '\t' << escaped(b.whole);
      out << '\n';
    }
    std::printf("wrote %zu cases to %s\n", cases.size(), path.c_str());
    return;
  }

  const std::string path = golden_dir() + "/" + group + ".txt";
  std::map<std::string, Recorded> recorded = read_recorded(path);
  ASSERT_FALSE(recorded.empty()) << "no recorded outputs in " << path;
  int mismatches = 0;
  std::vector<std::string> unrecorded;
  for (const Case& c : cases) {
    const Behaviour b = observe(c.call);
    EXPECT_EQ(b.fault, "") << "case " << c.name << "\n  format \"" << escaped(c.shown) << "\"";
    const auto found = recorded.find(escaped(c.name));
    if (found == recorded.end()) {
      if (c.optional) {
        unrecorded.push_back(c.name);
      } else {
        ADD_FAILURE() << "case " << c.name << " has no recording in " << path;
      }
      continue;
    }
    const Recorded r = found->second;
    recorded.erase(found);
    if (r.digest == b.digest()) continue;
    if (++mismatches > 25) continue;  // the count follows
    std::ostringstream message;
    message << "case " << c.name << " behaves differently\n  format   \"" << escaped(c.shown)
            << "\"\n  now      \"" << escaped(b.whole) << "\" (measured " << b.measured << ")";
    if (!r.output.empty() || c.keep_output) {
      message << "\n  recorded \"" << r.output << "\"";
    }
    if (r.digest.substr(0, 16) == b.digest().substr(0, 16)) {
      message << "\n  the whole output and the measured length are as recorded: the output at a "
                 "smaller size differs";
    }
    ADD_FAILURE() << message.str();
  }
  EXPECT_EQ(mismatches, 0) << "cases of " << group << " that differ from the recording";
  for (const auto& [name, r] : recorded) {
    ADD_FAILURE() << "recorded case " << name << " is no longer run";
  }
  if (!unrecorded.empty()) {
    std::printf("%zu seed files without a recording (added since), e.g. %s\n", unrecorded.size(),
                unrecorded[0].c_str());
  }
}

// The seed files of a fuzz target's corpus, in name order.
std::vector<std::pair<std::string, std::vector<uint8_t>>> seeds(const std::string& target) {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
  const std::filesystem::path dir = std::filesystem::path(ORVEX_CORPUS_DIR) / target;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    files.emplace_back(entry.path().filename().string(), std::move(bytes));
  }
  std::sort(files.begin(), files.end());
  return files;
}

// A fixed-seed source of bytes (splitmix64).
class Bytes {
 public:
  explicit Bytes(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  uint32_t below(uint32_t n) { return static_cast<uint32_t>(next() % n); }
  std::vector<uint8_t> take(size_t n) {
    std::vector<uint8_t> out(n);
    for (uint8_t& b : out) b = static_cast<uint8_t>(next());
    return out;
  }

 private:
  uint64_t state_;
};

// ---- The fixture: a platform that answers the same on every run ---------------------------------

// The generated cases' locale items first, English names and forms for the rest.
int golden_locale_info(uint32_t locale, uint32_t item, uint16_t* data, int size) {
  if (item == platform::kLocaleSThousand || item == platform::kLocaleSGrouping) {
    return test::grouping_locale_info(locale, item, data, size);
  }
  return FakePlatform::GetLocaleInfoW(locale, item, data, size);
}

class FormatGolden : public TimeTest {
 protected:
  void SetUp() override {
    TimeTest::SetUp();
    format::locale_cache_invalidate();
  }
  void TearDown() override {
    TimeTest::TearDown();
    format::locale_cache_invalidate();
  }
  ScopedCall<decltype(P::GetLocaleInfoW)> locale_{platform::sys.GetLocaleInfoW,
                                                  &golden_locale_info};
};

// ---- format_into: generated cases ---------------------------------------------------------------

#if defined(ORVEX_GOLDEN_GENERATOR)

// One generator input as a case; the generated format and its arguments live as long as the case
// (the blocks' addresses are never printed).
struct GeneratedCall {
  explicit GeneratedCall(std::vector<uint8_t> bytes)
      : input(std::move(bytes)), in(input.data(), input.size()), generator(in) {
    generator.run(g);
  }
  std::vector<uint8_t> input;
  FuzzedDataProvider in;
  GeneratedFormat g;
  FormatGenerator generator;
};

Case generated_format(const std::string& name, std::vector<uint8_t> input) {
  auto generated = std::make_shared<GeneratedCall>(std::move(input));
  return Case{name, generated->g.format, [generated](char* buffer, uint32_t size) -> int64_t {
                return call_generated(buffer, size, generated->g);
              }};
}

TEST_F(FormatGolden, GeneratedFormats) {
  std::vector<Case> cases;
  Bytes bytes(0x60D1E5EEDull);
  for (int i = 0; i < 2500; ++i) {
    const size_t n = 8 + bytes.below(400);
    cases.push_back(generated_format("random " + std::to_string(i), bytes.take(n)));
  }
  const auto files = seeds("format");
  EXPECT_FALSE(files.empty()) << "no seed files in " << ORVEX_CORPUS_DIR;
  for (const auto& [file, input] : files) cases.push_back(generated_format("seed " + file, input));
  for (size_t i = cases.size() - files.size(); i < cases.size(); ++i) cases[i].optional = true;
  check_group("format_generated", cases);
}

#else

TEST_F(FormatGolden, GeneratedFormats) {
  GTEST_SKIP() << "the generated argument lists need clang's FuzzedDataProvider header and the "
                  "System V calling convention (integers and doubles in separate classes)";
}

#endif

// ---- format_time: generated cases ---------------------------------------------------------------

// The input of the format_time fuzz target as two cases: format_time itself, and the engine's
// parameter time form with the same bytes as a "#" format (writing `size - 1` bytes at most and
// the zero byte after them, as the fuzz target does).
void add_time_cases(std::vector<Case>& cases, const std::string& name, std::vector<uint8_t> input,
                    bool optional) {
  auto bytes = std::make_shared<std::vector<uint8_t>>(std::move(input));
  TimeFormatCase t;  // points into `bytes`, which every call keeps alive
  if (!read_time_case(bytes->data(), bytes->size(), &t)) return;
  const TimeFields& f = t.fields;
  char head[96];
  std::snprintf(head, sizeof head, "fields %u-%u-%u %u:%u:%u wd %u, introducer %d: ", f.year,
                f.month, f.day, f.hour, f.minute, f.second, f.day_of_week, t.introducer);
  const std::string shown = head + std::string(t.format, static_cast<size_t>(t.length));
  cases.push_back(Case{name, shown,
                       [bytes, c = t](char* out, uint32_t size) -> int64_t {
                         return format_time(out, size, c.format, c.length, &c.fields, c.introducer);
                       },
                       false, optional});
  cases.push_back(Case{name + " as a time value", shown,
                       [bytes, c = t](char* out, uint32_t size) -> int64_t {
                         const auto form = format::TimeValueForm::kParameter;
                         const auto length = static_cast<size_t>(c.length);
                         if (out == nullptr) {
                           return static_cast<int64_t>(format::format_time_value(
                               nullptr, 0, c.value, c.universal, form, c.format, length));
                         }
                         if (size == 0) return 0;
                         const uint64_t k = format::format_time_value(
                             out, size - 1, c.value, c.universal, form, c.format, length);
                         out[k] = '\0';
                         return static_cast<int64_t>(k);
                       },
                       false, optional});
}

// A format_time input made to hit the directives: plausible fields most of the time, an
// introducer that is mostly the default, a format of directives and literal text.
std::vector<uint8_t> time_input(Bytes& bytes) {
  std::vector<uint8_t> in(kTimeCaseHeader);
  TimeFields f{};
  if (bytes.below(4) != 0) {
    f.year = static_cast<uint16_t>(1890 + bytes.below(230));
    f.month = static_cast<uint16_t>(1 + bytes.below(12));
    f.day = static_cast<uint16_t>(1 + bytes.below(31));
    f.hour = static_cast<uint16_t>(bytes.below(24));
    f.minute = static_cast<uint16_t>(bytes.below(60));
    f.second = static_cast<uint16_t>(bytes.below(60));
    f.day_of_week = static_cast<uint16_t>(bytes.below(7));
  } else {
    const std::vector<uint8_t> raw = bytes.take(sizeof f);
    std::memcpy(&f, raw.data(), sizeof f);
  }
  std::memcpy(in.data(), &f, sizeof f);
  static const char kIntroducers[] = {0, 0, 0, 0, 0, '%', '#', '$'};
  const char intro_byte = kIntroducers[bytes.below(sizeof kIntroducers)];
  in[14] = static_cast<uint8_t>(intro_byte);
  const char intro = intro_byte != 0 ? intro_byte : '%';
  static const char kConversions[] = "aAbhBcCdDefFGgVHIjklmMnpQrRsStTuUvwWxXyYzZ+/:%#q9";
  static const char* const kLiterals[] = {" ", "-", ":", "T", ", ", "\xC3\xA9", "\xE2\x82\xAC",
                                          "[]"};
  const int items = static_cast<int>(bytes.below(12));
  for (int i = 0; i < items; ++i) {
    if (bytes.below(3) == 0) {
      const char* lit = kLiterals[bytes.below(std::size(kLiterals))];
      in.insert(in.end(), lit, lit + std::strlen(lit));
      continue;
    }
    in.push_back(static_cast<uint8_t>(intro));
    const uint32_t modifier = bytes.below(8);
    if (modifier == 0) in.push_back('E');
    if (modifier == 1) in.push_back('O');
    in.push_back(static_cast<uint8_t>(kConversions[bytes.below(sizeof kConversions - 1)]));
  }
  if (bytes.below(8) == 0) {  // now and then raw bytes at the end, a lone introducer included
    const std::vector<uint8_t> raw = bytes.take(bytes.below(6));
    in.insert(in.end(), raw.begin(), raw.end());
  }
  return in;
}

TEST_F(FormatGolden, GeneratedTimeFormats) {
  std::vector<Case> cases;
  Bytes bytes(0x71DE5EEDull);
  for (int i = 0; i < 4000; ++i)
    add_time_cases(cases, "random " + std::to_string(i), time_input(bytes), false);
  const auto files = seeds("format_time");
  EXPECT_FALSE(files.empty()) << "no seed files in " << ORVEX_CORPUS_DIR;
  for (const auto& [file, input] : files) add_time_cases(cases, "seed " + file, input, true);
  check_group("time_generated", cases);
}

// ---- Realistic lines
// ------------------------------------------------------------------------------

const char* const kWord = "meterlink";
const unsigned char kBlock[64] = {
    0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF,
    0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10,
    0x0F, 0x1E, 0x2D, 0x3C, 0x4B, 0x5A, 0x69, 0x78, 0x87, 0x96, 0xA5, 0xB4, 0xC3, 0xD2, 0xE1, 0xF0,
    0x13, 0x57, 0x9B, 0xDF, 0x24, 0x68, 0xAC, 0xE0, 0xCA, 0xFE, 0xBA, 0xBE, 0xDE, 0xAD, 0xBE, 0xEF};
const unsigned char kPrefixed[] =
    "\x0bGr\xC3\xBC\xC3\x9F"
    "e Welt";
const char16_t kWide[] = u"Gr\u00fc\u00dfe \u20ac \U0001F600 end";
// A universal time: 2026-12-13 01:48:25.
constexpr uint32_t kStamp = 1797126505u;

// A case of format_into with fixed arguments; the arguments' text tells cases of one format apart.
#define LINE(fmt, ...)                                                                           \
  Case {                                                                                         \
    std::string(fmt) + " <- " #__VA_ARGS__, fmt,                                                 \
        [](char* b, uint32_t n) -> int64_t { return format_into(b, n, fmt, __VA_ARGS__); }, true \
  }

std::vector<Case> format_lines() {
  std::vector<Case> cases = {
      // Log lines: a timestamp and a dozen directives.
      LINE("%Z{::#Y-#m-#dT#H:#M:#S#z} [%-5s] %s:%d pid=%u tid=%#x req=%08X %s took %.3f ms "
           "(%'llu bytes, %5.1f%%) user=%s{:&}",
           kStamp, "INFO", "agentlink/transact.cpp", 412, 31337u, 0x7f3au, 0xDEADBEEFu, "Transact",
           12.3456, 1234567890123ull, 99.5, "A&B <x>"),
      LINE("%+Z %-8s|%12d|%-20s|%08x|%.2f|%c|%s{:~}|%+s|%lld", kStamp, "WARN", -123456789, kWord,
           3123456789u, 123456.789, 'z', "tab\there \"q\"\n", "a b/c?d=e&f", -9007199254740993ll),
      LINE("%#Z %D %z %Z %+D", kStamp, kStamp, kStamp, kStamp, kStamp),
      LINE("%Z{::#a, #d #b #Y #H:#M:#S #z} %Z{::#c|#x|#X}", kStamp, kStamp),
      LINE("%D %Z %#Z", 0u, 0u, 0u),  // now, from the standing clocks
      // The benchmark's lines.
      LINE("%d", -123456789),
      LINE("%u", 3123456789u),
      LINE("%08x", 3123456789u),
      LINE("%s:%d", kWord, -123456789),
      LINE("%.3f", 123456.789),
      LINE("%e", 123456.789),
      LINE("%g", 123456.789),
      LINE("%'d", -123456789),
      LINE("%s %d %u %08x %.2f %c", kWord, -123456789, 3123456789u, 3123456789u, 123456.789, 'z'),
      LINE("%-60s|%12d|%-60s|%12u|%-60s", kWord, -123456789, kWord, 3123456789u, kWord),
      LINE("%*p{h}", 64, kBlock),
      LINE("%.2000000000g", 1.5),
      LINE("%.2000000000f", 1.2),
      // A padded table row, text kinds, binary data.
      LINE("| %-12s | %10d | %10.2f | %-6s | %5u |", "pump-07", 42, 3.14159, "ok", 7u),
      LINE("| %12s | %-10d | %-10.2e | %6s | %-5u |", "valve", -42, -0.000314159, "fail", 70000u),
      LINE("[%S] [%.3S] [%P] [%ls] [%.6ls] [%lc] [%T]", 5, "hello world", 9, "hello world",
           kPrefixed, kWide, kWide, 0x20ACu, 0x34333231u),
      LINE("%p{U} %p{h} %20H %*p{b} %*p{B}", kBlock, kBlock, 16, kBlock, 20, kBlock, 20, kBlock),
      LINE("%h|% H|%8h", 8, kBlock, 8, kBlock, 8, kBlock),
      LINE("%p|%#p|%20p", static_cast<void*>(nullptr), static_cast<void*>(nullptr),
           static_cast<void*>(nullptr)),
      // Escapes.
      LINE("%s{:&}|%s{:@}|%s{:/}|%s{:'}|%s{:''}|%s{:~}|%s{:`}", "<a href=\"x&y\">'z'</a>",
           "<a href=\"x&y\">'z'</a>", "a b/\xC3\xA9?&=", "it's \\ \"q\"", "it's",
           "\x01\x7f\t\r\n\\", "back`tick"),
      LINE("<![CDATA[%s{:<}]]> %-12s{:~}| %12s{:&}|", "a]]>b", "x\ny", "<&>"),
      LINE("%s{:$}|%d{:$}|%u{:$}", "12345", 1234567, 1234567u),
      // Grouped numbers.
      LINE("%'d %'u %'lld %,d %'15d %'-15d| %'015d %'.2f %'g", 1234567, 4294967295u,
           -9223372036854775807ll, 987654321, 1234567, 1234567, 1234567, 1234567.891, 1234567.891),
      LINE("%'d %'d %'d %'d %'d %'d", 0, 1, 12, 123, 1234, 12345),
      // Integers at their edges.
      LINE("%d %d %u %lld %lld %llu", 0, -2147483647 - 1, 4294967295u, -9223372036854775807ll - 1,
           9223372036854775807ll, 18446744073709551615ull),
      LINE("%x %X %#x %#X %o %#o %#llx %I64x %tx", 0xabcdefu, 0xabcdefu, 0u, 255u, 8u, 8u,
           0xfedcba9876543210ull, 0x123456789abcdefull, 0x42ull),
      LINE("[%+d] [% d] [%-8d] [%08d] [%.5d] [%8.5d] [%-+8d] [%+08d] [%*d] [%-*d] [%.*d]", 42, 42,
           42, -42, 42, -42, 42, -42, 6, 7, 6, 7, 4, 7),
      LINE("[%.0d] [%.0u] [%#.0o] [%#x] [%5.0d]", 0, 0u, 0u, 0u, 0),
      LINE("%c%c%c %5c|%-5c|", 'a', 'b', 'c', 'x', 'y'),
      LINE("100%% %q %k %a %y", 0ull),
  };
  // Floating point: each conversion over assorted values.
  static const double kDoubles[] = {0.0,
                                    -0.0,
                                    1.0,
                                    -1.0,
                                    0.1,
                                    1.0 / 3.0,
                                    2.5,
                                    0.5,
                                    1.5,
                                    123456.789,
                                    -987654.321,
                                    9.999999e15,
                                    1e21,
                                    123456789012345678.0,
                                    1e100,
                                    1e300,
                                    -1.7976931348623157e308,
                                    2.2250738585072014e-308,
                                    4.9406564584124654e-324,
                                    1e-7,
                                    0.000123,
                                    4.35,
                                    0.045,
                                    99.995,
                                    std::numeric_limits<double>::infinity(),
                                    -std::numeric_limits<double>::infinity(),
                                    std::numeric_limits<double>::quiet_NaN(),
                                    -std::numeric_limits<double>::quiet_NaN()};
  static const char* const kFloatFormats[] = {
      "%g",    "%e",   "%.2f",  "%f",    "%.17g",   "%G",   "%E",       "%10.3e",  "%-12.4g|",
      "%+.0f", "%#g",  "%.0e",  "%#.0f", "%'.2f",   "%F",   "%.1g",     "%012.3f", "% .3e",
      "%.30f", "%.0g", "%.40e", "%#.3g", "%+12.4G", "%.9f", "%-+10.1f|"};
  for (const double v : kDoubles) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    for (const char* fmt : kFloatFormats) {
      cases.push_back(Case{
          std::string(fmt) + " <- bits " + hex64(bits), fmt,
          [fmt, v](char* b, uint32_t n) -> int64_t { return format_into(b, n, fmt, v); }, true});
    }
  }
  // Integers: each conversion over assorted values, 32-bit and 64-bit.
  static const int64_t kIntegers[] = {0,          1,          -1,          7,
                                      42,         -42,        999,         1000,
                                      65535,      -32768,     1234567,     -2147483647 - 1,
                                      2147483647, 4294967295, 10000000000, -1234567890123456789,
                                      INT64_MAX,  INT64_MIN};
  static const char* const kIntFormats[] = {"%d",   "%u",    "%x",   "%08X",  "%#o", "%'d",
                                            "%+5d", "%-7u|", "%.3x", "% 06d", "%,u"};
  static const char* const kLongFormats[] = {"%lld",     "%llu",    "%llx",  "%#llX", "%'lld",
                                             "%-24lld|", "%020llu", "%I64d", "%td",   "%'.12lld"};
  for (const int64_t v : kIntegers) {
    for (const char* fmt : kIntFormats) {
      const auto v32 = static_cast<uint32_t>(v);
      cases.push_back(
          Case{std::string(fmt) + " <- uint32_t(" + std::to_string(v) + ")", fmt,
               [fmt, v32](char* b, uint32_t n) -> int64_t { return format_into(b, n, fmt, v32); },
               true});
    }
    for (const char* fmt : kLongFormats) {
      cases.push_back(Case{std::string(fmt) + " <- " + std::to_string(v), fmt,
                           [fmt, v](char* b, uint32_t n) -> int64_t {
                             return format_into(b, n, fmt, static_cast<long long>(v));
                           },
                           true});
    }
  }
  return cases;
}

TEST_F(FormatGolden, FormatLines) {
  check_group("format_lines", format_lines());
}

// format_time's forms over assorted dates: epoch and century edges, both daylight saving
// changes (the skipped and the repeated hour), leap days, and fields out of range.
TEST_F(FormatGolden, TimeLines) {
  static const char* const kForms[] = {"%+",
                                       "%a, %d %b %Y %H:%M:%S %z",
                                       "%Y-%m-%dT%H:%M:%S%z",
                                       "%c",
                                       "%x %X",
                                       "%Ec|%Ex|%EX|%Ox",
                                       "%A %B %e %Y, %I:%M:%S %p",
                                       "%j %U %W %V %G %g %u %w",
                                       "%C %y %D %F %R %T %r",
                                       "%s %Z %z",
                                       "%k|%l|%h|%v|%Q",
                                       "%n%t%%|%q|%",
                                       "%/%:",
                                       "week %V of %G, day %j: %A"};
  struct Date {
    uint16_t year, month, day, hour, minute, second;
  };
  static const Date kDates[] = {
      {1970, 1, 1, 0, 0, 0},      {1999, 12, 31, 23, 59, 59}, {2000, 2, 29, 12, 0, 0},
      {2026, 3, 8, 1, 59, 59},    {2026, 3, 8, 2, 30, 0},     {2026, 3, 8, 3, 0, 0},
      {2026, 11, 1, 1, 30, 0},    {2026, 11, 1, 2, 0, 0},     {2026, 12, 13, 1, 48, 25},
      {2026, 12, 12, 20, 48, 25}, {2038, 1, 19, 3, 14, 7},    {2100, 12, 31, 23, 59, 59},
      {1900, 1, 1, 0, 0, 0},      {2106, 2, 7, 6, 28, 15},    {2021, 1, 3, 12, 0, 0},
      {2020, 12, 31, 0, 0, 0}};
  std::vector<Case> cases;
  for (const Date& d : kDates) {
    const TimeFields f = fields(d.year, d.month, d.day, d.hour, d.minute, d.second);
    char date[40];
    std::snprintf(date, sizeof date, "%04u-%02u-%02u %02u:%02u:%02u", d.year, d.month, d.day,
                  d.hour, d.minute, d.second);
    for (const char* form : kForms) {
      cases.push_back(Case{
          std::string(form) + " <- " + date, form,
          [form, f](char* b, uint32_t n) -> int64_t { return format_time(b, n, form, -1, &f, 0); },
          true});
    }
  }
  // Fields out of range, a "#" introducer, a counted format with a zero byte inside.
  const TimeFields odd[] = {TimeFields{2026, 13, 40, 25, 61, 61, 9},
                            TimeFields{0, 0, 0, 0, 0, 0, 0},
                            TimeFields{65535, 12, 31, 23, 59, 59, 6}};
  for (size_t i = 0; i < std::size(odd); ++i) {
    const TimeFields f = odd[i];
    cases.push_back(Case{
        "%+ %c %j %V <- odd fields " + std::to_string(i), "%+ %c %j %V",
        [f](char* b, uint32_t n) -> int64_t { return format_time(b, n, "%+ %c %j %V", -1, &f, 0); },
        true});
  }
  const TimeFields stamp = fields(2026, 12, 13, 1, 48, 25);
  cases.push_back(Case{"#Y-#m-#d #H:#M %Y <- introducer #", "#Y-#m-#d #H:#M %Y",
                       [stamp](char* b, uint32_t n) -> int64_t {
                         return format_time(b, n, "#Y-#m-#d #H:#M %Y", -1, &stamp, '#');
                       },
                       true});
  cases.push_back(Case{
      "%Y\\0%m <- counted, 6 bytes", "%Y\\0%m",
      [stamp](char* b, uint32_t n) -> int64_t { return format_time(b, n, "%Y\0%m", 6, &stamp, 0); },
      true});
  check_group("time_lines", cases);
}

}  // namespace
}  // namespace orvex::test
