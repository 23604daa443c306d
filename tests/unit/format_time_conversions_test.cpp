// The formatter's time conversions ("D", "z", "Z" and their extension forms) on the fake
// platform of the date and time tests: Eastern time, English names, United States date forms.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "orvex/format.h"
#include "tests/unit/time_fixture.h"

namespace orvex::test {
namespace {

// Measures, then formats into an exact buffer inside guard bytes.
std::string formatted(const char* format, uint32_t value) {
  const int32_t measured = format_into(nullptr, 0, format, value);
  constexpr size_t kGuard = 16;
  const size_t size = static_cast<size_t>(measured) + 1;
  std::vector<char> buffer(size + 2 * kGuard, '\x5A');
  const int32_t n = format_into(buffer.data() + kGuard, static_cast<uint32_t>(size), format, value);
  EXPECT_EQ(n, measured) << format;
  EXPECT_EQ(buffer[kGuard + static_cast<size_t>(n)], '\0') << format;
  for (size_t i = 0; i < kGuard; ++i) {
    EXPECT_EQ(buffer[i], '\x5A') << format;
    EXPECT_EQ(buffer[kGuard + size + i], '\x5A') << format;
  }
  return std::string(buffer.data() + kGuard, static_cast<size_t>(n));
}

struct ConversionCase {
  const char* format;
  const char* expected;
};

// 2026-07-02 13:46:40, read as local time by "D"/"z" and as universal time by "Z" (09:46:40
// daylight time in the fake zone, 4 hours west).
const ConversionCase kConversions[] = {
    {"%z{::#Y-#m-#d}", "2026-07-02"},
    {"%d{z::#Y-#m-#d #H:#M}", "2026-07-02 13:46"},
    {"%Z{::#F #T}", "2026-07-02 09:46:40"},
    {"%#z", "20260702134640-0400"},
    {"%#D", "20260702134640-0400"},
    {"%#Z", "20260702134640Z"},
    {"%#18Z", "   20260702134640Z"},
    {"%-#18Z|", "20260702134640Z   |"},
    {"%D", "7/2/2026"},
    {"%z", "7/2/2026"},
    {"%Z", "7/2/2026"},
    {"%+D", "7/2/2026 1:46:40 PM"},
    {"%+Z", "7/2/2026 9:46:40 AM"},
    {"%10D|", "  7/2/2026|"},
    {"[%Z{::%Y}]", "[%Y]"},  // the parameter's directives are introduced by "#"
};

class FormatTimeConversions : public TimeTest,
                              public ::testing::WithParamInterface<ConversionCase> {};

TEST_P(FormatTimeConversions, PrintTheValueInEachForm) {
  const TimeFields f = fields(2026, 7, 2, 13, 46, 40);
  const uint32_t value = fields_to_time(&f);
  EXPECT_EQ(formatted(GetParam().format, value), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, FormatTimeConversions, ::testing::ValuesIn(kConversions));

TEST_F(TimeTest, TimeConversionTakes64BitValuesWithLl) {
  const TimeFields f = fields(2026, 7, 2, 13, 46, 40);
  const uint64_t value = fields_to_time(&f);
  char buffer[64];
  EXPECT_EQ(format_into(buffer, sizeof buffer, "%llz{::#Y}|%d", value, 7), 6);
  EXPECT_STREQ(buffer, "2026|7");
}

TEST_F(TimeTest, CompactFormIsWholeOrNothing) {
  const TimeFields f = fields(2026, 7, 2, 13, 46, 40);
  const uint32_t value = fields_to_time(&f);
  char buffer[32];
  std::memset(buffer, 'x', sizeof buffer);
  // 15 characters do not fit the 9 bytes left after "ab": nothing of the date, nor after it.
  EXPECT_EQ(format_into(buffer, 12, "ab%#Zcd", value), 2);
  EXPECT_STREQ(buffer, "ab");
  EXPECT_EQ(format_into(buffer, 18, "ab%#Zcd", value), 17);
  EXPECT_STREQ(buffer, "ab20260702134640Z");
}

TEST_F(TimeTest, ZeroMeansNow) {
  // The fake clock: universal 2026-12-13 01:48:25, local 2026-12-12 20:48:25.
  char buffer[64];
  format_into(buffer, sizeof buffer, "%#Z", 0u);
  EXPECT_STREQ(buffer, "20261213014825Z");
  format_into(buffer, sizeof buffer, "%z{::#F #T}", 0u);
  EXPECT_STREQ(buffer, "2026-12-12 20:48:25");
}

}  // namespace
}  // namespace orvex::test
