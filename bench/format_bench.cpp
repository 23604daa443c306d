// The formatting engine side by side with glibc snprintf, {fmt}'s format_to_n and
// stb_sprintf, one benchmark per case and implementation; docs/performance.md has the ratios.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "format/locale_cache.h"
#include "orvex/format.h"
#include "platform/platform.h"

#if defined(ORVEX_BENCH_HAVE_FMT)
#include <fmt/format.h>
#endif
#if defined(ORVEX_BENCH_HAVE_STB)
#include <stb/stb_sprintf.h>
#endif

// Truncation is what the 64-byte case measures.
#pragma GCC diagnostic ignored "-Wformat-truncation"

namespace orvex {
namespace {

// One 512-byte output buffer shared by every case in this namespace and by the locale warm-up. It
// is larger than the 210 characters of the Long case, so the only case that truncates is
// LongInto64, which passes 64 as its size.
char g_out[512];
// Nine characters. The Long cases pad it to 60 with "%-60s", so most of their output is padding.
const char* const kWord = "meterlink";
// The 64 bytes are dumped as two hex digits each, giving 128 characters, which fit in g_out.
const unsigned char kBlock[64] = {
    0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF,
    0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10,
    0x0F, 0x1E, 0x2D, 0x3C, 0x4B, 0x5A, 0x69, 0x78, 0x87, 0x96, 0xA5, 0xB4, 0xC3, 0xD2, 0xE1, 0xF0,
    0x13, 0x57, 0x9B, 0xDF, 0x24, 0x68, 0xAC, 0xE0, 0xCA, 0xFE, 0xBA, 0xBE, 0xDE, 0xAD, 0xBE, 0xEF};

// Values that change from one iteration to the next, so nothing is folded away.
struct Values {
  // Each field starts at a fixed value, and next() toggles some of its low bits. The integers
  // therefore alternate between two values, and d grows by 0.001 per iteration.
  int32_t i = -123456789;
  // Above INT32_MAX, so "%u" prints ten digits where a signed reading would be negative.
  uint32_t u = 3123456789u;
  double d = 123456.789;
  // This toggles between 7 and 28 (7 ^ 0x1B = 0x1C). In LogLine, "%02d" then gets 7 or 28, and
  // "%03d" of second * 17 gets 119 or 476.
  int32_t second = 7;
  // This is called after each timed call in every ORVEX_FORMAT_CASE loop. The next call then sees
  // different arguments, while the output lengths stay within a narrow range.
  void next() {
    i ^= 0x55;
    u ^= 0x3C;
    d += 0.001;
    second ^= 0x1B;
  }
};

// This always expands to an orvex and a snprintf benchmark, each named BM_Format_<name>_<impl>.
// The fmt and stb call expressions are handed to ORVEX_FMT_CASE and ORVEX_STB_CASE. Those are
// defined further down, which is enough because they are only expanded where ORVEX_FORMAT_CASE is
// used. Each call expression names `v`, the Values declared inside the generated function.
#define ORVEX_FORMAT_CASE(name, ours_call, libc_call, fmt_call, stb_call) \
  void BM_Format_##name##_orvex(benchmark::State& state) {                \
    Values v;                                                             \
    for (auto _ : state) {                                                \
      benchmark::DoNotOptimize(ours_call);                                \
      v.next();                                                           \
    }                                                                     \
  }                                                                       \
  BENCHMARK(BM_Format_##name##_orvex);                                    \
  void BM_Format_##name##_snprintf(benchmark::State& state) {             \
    Values v;                                                             \
    for (auto _ : state) {                                                \
      benchmark::DoNotOptimize(libc_call);                                \
      v.next();                                                           \
    }                                                                     \
  }                                                                       \
  BENCHMARK(BM_Format_##name##_snprintf);                                 \
  ORVEX_FMT_CASE(name, fmt_call)                                          \
  ORVEX_STB_CASE(name, stb_call)

#if defined(ORVEX_BENCH_HAVE_FMT)
// This is only defined when {fmt} is present. The call is placed verbatim in the loop, so it can
// use `v`.
#define ORVEX_FMT_CASE(name, call)                       \
  void BM_Format_##name##_fmt(benchmark::State& state) { \
    Values v;                                            \
    for (auto _ : state) {                               \
      benchmark::DoNotOptimize(call);                    \
      v.next();                                          \
    }                                                    \
  }                                                      \
  BENCHMARK(BM_Format_##name##_fmt);
#else
// This expands to nothing, so the fmt argument of every case is dropped unexpanded. It need not
// compile without {fmt}, and that includes fmt_dump(), which is then undeclared.
#define ORVEX_FMT_CASE(name, call)
#endif
#if defined(ORVEX_BENCH_HAVE_STB)
// This works the same way as ORVEX_FMT_CASE, for stb_sprintf.
#define ORVEX_STB_CASE(name, call)                       \
  void BM_Format_##name##_stb(benchmark::State& state) { \
    Values v;                                            \
    for (auto _ : state) {                               \
      benchmark::DoNotOptimize(call);                    \
      v.next();                                          \
    }                                                    \
  }                                                      \
  BENCHMARK(BM_Format_##name##_stb);
#else
// The stb arguments, stb_dump() among them, vanish here when stb_sprintf is absent.
#define ORVEX_STB_CASE(name, call)
#endif

// This expands to two arguments: the buffer and its full size of 512.
#define OUT g_out, sizeof g_out
// format_to_n writes no terminator, so it gets one byte less than the others. That caps its output
// at 511 characters, the same as snprintf leaves before its terminator. `.size` is the untruncated
// length.
#define FMT_N(...) fmt::format_to_n(g_out, sizeof g_out - 1, __VA_ARGS__).size

// The argument order in each case is: engine call, C library call, {fmt} expression, stb call.
ORVEX_FORMAT_CASE(Int, format_into(OUT, "%d", v.i), std::snprintf(OUT, "%d", v.i), FMT_N("{}", v.i),
                  stbsp_snprintf(OUT, "%d", v.i))
ORVEX_FORMAT_CASE(Unsigned, format_into(OUT, "%u", v.u), std::snprintf(OUT, "%u", v.u),
                  FMT_N("{}", v.u), stbsp_snprintf(OUT, "%u", v.u))
ORVEX_FORMAT_CASE(Hex08, format_into(OUT, "%08x", v.u), std::snprintf(OUT, "%08x", v.u),
                  FMT_N("{:08x}", v.u), stbsp_snprintf(OUT, "%08x", v.u))
ORVEX_FORMAT_CASE(TextInt, format_into(OUT, "%s:%d", kWord, v.i),
                  std::snprintf(OUT, "%s:%d", kWord, v.i), FMT_N("{}:{}", kWord, v.i),
                  stbsp_snprintf(OUT, "%s:%d", kWord, v.i))
ORVEX_FORMAT_CASE(Fixed3, format_into(OUT, "%.3f", v.d), std::snprintf(OUT, "%.3f", v.d),
                  FMT_N("{:.3f}", v.d), stbsp_snprintf(OUT, "%.3f", v.d))
ORVEX_FORMAT_CASE(Exp, format_into(OUT, "%e", v.d), std::snprintf(OUT, "%e", v.d),
                  FMT_N("{:e}", v.d), stbsp_snprintf(OUT, "%e", v.d))
ORVEX_FORMAT_CASE(General, format_into(OUT, "%g", v.d), std::snprintf(OUT, "%g", v.d),
                  FMT_N("{:g}", v.d), stbsp_snprintf(OUT, "%g", v.d))
// Grouping: glibc groups only in a locale that has a separator; {fmt} uses std::locale. The
// goal compares the engine with itself without grouping (BM_Format_Int_orvex).
ORVEX_FORMAT_CASE(Grouped, format_into(OUT, "%'d", v.i), std::snprintf(OUT, "%'d", v.i),
                  FMT_N("{}", v.i), stbsp_snprintf(OUT, "%'d", v.i))
// Six directives.
ORVEX_FORMAT_CASE(Mixed, format_into(OUT, "%s %d %u %08x %.2f %c", kWord, v.i, v.u, v.u, v.d, 'z'),
                  std::snprintf(OUT, "%s %d %u %08x %.2f %c", kWord, v.i, v.u, v.u, v.d, 'z'),
                  FMT_N("{} {} {} {:08x} {:.2f} {}", kWord, v.i, v.u, v.u, v.d, 'z'),
                  stbsp_snprintf(OUT, "%s %d %u %08x %.2f %c", kWord, v.i, v.u, v.u, v.d, 'z'))

// A timestamped log line: twelve directives, most of them padded integers.
#define LOG_FORMAT "%04d-%02d-%02d %02d:%02d:%02d.%03d [%-5s] %s:%d: %s (%u)"
#define LOG_ARGS \
  2026, 12, 13, 18, 42, v.second, v.second * 17, "info", "engine.cpp", v.second, kWord, v.u
ORVEX_FORMAT_CASE(LogLine, format_into(OUT, LOG_FORMAT, LOG_ARGS),
                  std::snprintf(OUT, LOG_FORMAT, LOG_ARGS),
                  FMT_N("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03} [{:<5}] {}:{}: {} ({})",
                        LOG_ARGS),
                  stbsp_snprintf(OUT, LOG_FORMAT, LOG_ARGS))
// A row of a padded table: texts left-aligned, numbers right-aligned, a zero-padded hex column.
#define ROW_FORMAT "| %-16s | %10d | %12u | %08X | %-8s |"
#define ROW_ARGS kWord, v.i, v.u, v.u, "ready"
ORVEX_FORMAT_CASE(TableRow, format_into(OUT, ROW_FORMAT, ROW_ARGS),
                  std::snprintf(OUT, ROW_FORMAT, ROW_ARGS),
                  FMT_N("| {:<16} | {:>10} | {:>12} | {:08X} | {:<8} |", ROW_ARGS),
                  stbsp_snprintf(OUT, ROW_FORMAT, ROW_ARGS))

// 210 characters of output, untruncated and into 64 bytes.
#define LONG_FORMAT "%-60s|%12d|%-60s|%12u|%-60s"
#define LONG_ARGS kWord, v.i, kWord, v.u, kWord
ORVEX_FORMAT_CASE(Long, format_into(OUT, LONG_FORMAT, LONG_ARGS),
                  std::snprintf(OUT, LONG_FORMAT, LONG_ARGS),
                  FMT_N("{:<60}|{:>12}|{:<60}|{:>12}|{:<60}", LONG_ARGS),
                  stbsp_snprintf(OUT, LONG_FORMAT, LONG_ARGS))
ORVEX_FORMAT_CASE(LongInto64, format_into(g_out, 64, LONG_FORMAT, LONG_ARGS),
                  std::snprintf(g_out, 64, LONG_FORMAT, LONG_ARGS),
                  fmt::format_to_n(g_out, 63, "{:<60}|{:>12}|{:<60}|{:>12}|{:<60}", LONG_ARGS).size,
                  stbsp_snprintf(g_out, 64, LONG_FORMAT, LONG_ARGS))
// Measure mode: the length of the mixed line without writing it.
ORVEX_FORMAT_CASE(
    Measure, format_into(nullptr, 0, "%s %d %u %08x %.2f %c", kWord, v.i, v.u, v.u, v.d, 'z'),
    std::snprintf(nullptr, 0, "%s %d %u %08x %.2f %c", kWord, v.i, v.u, v.u, v.d, 'z'),
    fmt::formatted_size("{} {} {} {:08x} {:.2f} {}", kWord, v.i, v.u, v.u, v.d, 'z'),
    stbsp_snprintf(nullptr, 0, "%s %d %u %08x %.2f %c", kWord, v.i, v.u, v.u, v.d, 'z'))

// A hex dump of 64 bytes: one directive here, a loop of "%02x" for the others.
int libc_dump() {
  // This running length is also the offset of the next write. After k bytes it is 2k, and it ends
  // at 128.
  int n = 0;
  // Each call writes two digits plus a terminator at g_out + n. The room passed shrinks by two per
  // byte, so the next call overwrites the previous terminator.
  for (unsigned char b : kBlock) n += std::snprintf(g_out + n, sizeof g_out - n, "%02x", b);
  return n;
}
#if defined(ORVEX_BENCH_HAVE_FMT)
// format_to_n(p, 2, ...) writes exactly the two digits with no terminator. `.out` is the advanced
// position, so p moves by 2 per byte.
size_t fmt_dump() {
  char* p = g_out;
  for (unsigned char b : kBlock) p = fmt::format_to_n(p, 2, "{:02x}", b).out;
  // The distance from the start is 128, the same count the other dump helpers return.
  return static_cast<size_t>(p - g_out);
}
#endif
#if defined(ORVEX_BENCH_HAVE_STB)
// This is the same loop as libc_dump, so the results can be compared call for call.
int stb_dump() {
  int n = 0;
  for (unsigned char b : kBlock) n += stbsp_snprintf(g_out + n, sizeof g_out - n, "%02x", b);
  return n;
}
#endif
// The engine does the whole dump in one directive, taking the byte count 64 from the star
// argument. The other implementations pay for 64 separate calls.
ORVEX_FORMAT_CASE(HexDump64, format_into(OUT, "%*p{h}", 64, kBlock), libc_dump(), fmt_dump(),
                  stb_dump())

// Precisions in the billions: a bounded call costs what its room holds, a measured one counts
// the zeros beyond the exact digits without producing them.
void BM_Format_HugePrecisionInto64_orvex(benchmark::State& state) {
  // The argument is a constant rather than Values. Only the cost of the huge precision against a
  // 64-byte bound is measured.
  for (auto _ : state) benchmark::DoNotOptimize(format_into(g_out, 64, "%.2000000000g", 1.5));
}
BENCHMARK(BM_Format_HugePrecisionInto64_orvex);
void BM_Format_HugePrecisionMeasure_orvex(benchmark::State& state) {
  // With a null buffer and size 0 nothing is written. The "%.2000000000f" result would need two
  // billion digits after the point.
  for (auto _ : state) benchmark::DoNotOptimize(format_into(nullptr, 0, "%.2000000000f", 1.2));
}
BENCHMARK(BM_Format_HugePrecisionMeasure_orvex);

// The locale cache is filled before the first timing.
struct WarmLocale {
  // g_warm is a namespace-scope object, so this runs during static initialisation, before the
  // benchmark library times anything. The "%'d" call makes the grouping path fill the locale
  // cache.
  WarmLocale() { format_into(g_out, sizeof g_out, "%'d", 1); }
} g_warm;

}  // namespace
}  // namespace orvex

// ---- Floating point over assorted doubles ----
// Each iteration formats the next value of a fixed set: small, large, negative, many digits,
// tiny exponents (the "f" set stays below 1e16, where every implementation prints whole
// numbers). The lines are named BM_Format_Float<case>_<implementation>.
namespace orvex {
namespace {

// There are sixteen entries because ORVEX_FLOAT_BENCH indexes with `i++ & 15`. They include
// 2.5e-308, below the smallest normal double, and 4.9e-324, the smallest subnormal, so the
// exponent extremes are exercised.
constexpr double kFloatValues[16] = {123456.789,
                                     -0.000123456789,
                                     3.141592653589793,
                                     1.234e300,
                                     -6.02214076e23,
                                     2.5e-308,
                                     42.0,
                                     0.1,
                                     1.0 / 3.0,
                                     -987654.321,
                                     1.5e-10,
                                     299792458.0,
                                     4.9e-324,
                                     -2.718281828459045,
                                     65536.5,
                                     7.25e15};
// The positions match kFloatValues, but the magnitudes are kept between 1.5e-10 and 1.234e15, so
// "%f" output stays short. For example, 1.5e-10 prints as 0.000000 at the default six decimals.
constexpr double kFixedValues[16] = {123456.789,
                                     -0.000123456789,
                                     3.141592653589793,
                                     1.234e15,
                                     -6.02214076e9,
                                     2.5e-8,
                                     42.0,
                                     0.1,
                                     1.0 / 3.0,
                                     -987654.321,
                                     1.5e-10,
                                     299792458.0,
                                     0.005,
                                     -2.718281828459045,
                                     65536.5,
                                     7.25e12};

// This is a separate buffer from g_out, used only by the float benchmarks.
char g_float_out[512];

// `i++ & 15` cycles through indices 0 to 15, and unsigned wrap-around keeps that cycle intact. The
// value is bound to `x`, the name each call expression uses. ClobberMemory makes the buffer writes
// count as observed.
#define ORVEX_FLOAT_BENCH(name, impl, values, call)              \
  void BM_Format_Float##name##_##impl(benchmark::State& state) { \
    unsigned i = 0;                                              \
    for (auto _ : state) {                                       \
      const double x = values[i++ & 15];                         \
      benchmark::DoNotOptimize(call);                            \
      benchmark::ClobberMemory();                                \
    }                                                            \
  }                                                              \
  BENCHMARK(BM_Format_Float##name##_##impl);

// Like OUT, this expands to a buffer and its size, here g_float_out and 512.
#define FLOAT_OUT g_float_out, sizeof g_float_out
// The engine and snprintf always run, with the same printf-style format.
#define ORVEX_FLOAT_CORE(name, values, printf_format)                              \
  ORVEX_FLOAT_BENCH(name, orvex, values, format_into(FLOAT_OUT, printf_format, x)) \
  ORVEX_FLOAT_BENCH(name, snprintf, values, std::snprintf(FLOAT_OUT, printf_format, x))
#if defined(ORVEX_BENCH_HAVE_FMT)
// The size is reduced by one, matching FMT_N, because format_to_n writes no terminator.
#define ORVEX_FLOAT_FMT(name, values, fmt_format) \
  ORVEX_FLOAT_BENCH(name, fmt, values,            \
                    fmt::format_to_n(g_float_out, sizeof g_float_out - 1, fmt_format, x).size)
#else
// Without {fmt}, the fmt line of each float case is dropped.
#define ORVEX_FLOAT_FMT(name, values, fmt_format)
#endif
#if defined(ORVEX_BENCH_HAVE_STB)
// This reuses the printf format, since stb_sprintf accepts the same syntax.
#define ORVEX_FLOAT_STB(name, values, printf_format) \
  ORVEX_FLOAT_BENCH(name, stb, values, stbsp_snprintf(FLOAT_OUT, printf_format, x))
#else
// Without stb_sprintf, the stb line of each float case is dropped.
#define ORVEX_FLOAT_STB(name, values, printf_format)
#endif
// {fmt} takes its own format string because its syntax differs. The printf string goes to the
// engine, snprintf and stb alike.
#define ORVEX_FLOAT_CASE(name, values, printf_format, fmt_format) \
  ORVEX_FLOAT_CORE(name, values, printf_format)                   \
  ORVEX_FLOAT_FMT(name, values, fmt_format)                       \
  ORVEX_FLOAT_STB(name, values, printf_format)

// The three Exp and General cases use kFloatValues. "%.17g" asks for seventeen significant digits,
// enough to round-trip any double. The Fixed cases use the smaller kFixedValues.
ORVEX_FLOAT_CASE(Exp, kFloatValues, "%e", "{:e}")
ORVEX_FLOAT_CASE(General, kFloatValues, "%g", "{:g}")
ORVEX_FLOAT_CASE(General17, kFloatValues, "%.17g", "{:.17g}")
ORVEX_FLOAT_CASE(Fixed, kFixedValues, "%f", "{:f}")
ORVEX_FLOAT_CASE(Fixed2, kFixedValues, "%.2f", "{:.2f}")
ORVEX_FLOAT_CASE(Fixed3, kFixedValues, "%.3f", "{:.3f}")

}  // namespace
}  // namespace orvex
