// Preferences, host information and server page against agentsim: the selector's bytes as the
// agent received them and what comes back, over the service agent's pipe and shared memory.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orvex/orvex.h"
#include "tests/e2e/api_requests.h"
#include "tests/e2e/lanes.h"

namespace orvex::e2e {
namespace {

using ServiceApiPrefsHostInfo = LaneTest;

// Copies the four characters of a literal, without its terminating zero, into a word in host byte
// order; "abcd" therefore travels as the bytes a, b, c, d and shows up in the summaries as the
// ctag "abcd".
uint32_t selector(const char (&code)[5]) {
  uint32_t value;
  std::memcpy(&value, code, 4);
  return value;
}

TEST_P(ServiceApiPrefsHostInfo, SelectorsTravelUnchanged) {
  // "abcd" holds a mark and 7 bytes of data; "nomk" holds 9 bytes of text and no mark; "osvr" is
  // 300 characters long.
  ASSERT_TRUE(
      start_agent({{"state",
                    {{"prefs",
                      {{"abcd", {{"mark", "0x80000001"}, {"data_hex", "00112233445566"}}},
                       {"nomk", {{"data", "text data"}}}}},
                     {"hostinfo", {{"osvr", std::string(300, 'o')}, {"name", "ws-17"}}}}}}));
  int32_t mark = 0, length = -1;
  Guarded data(4);
  // Only 4 of the 7 bytes fit, so exactly 4 are copied, length reads 4 and the guard bytes are
  // left alone; session 5 appears as s5.
  ASSERT_EQ(KeyGetPrefData(5, selector("abcd"), &mark, 4, data.data(), &length), 0);
  EXPECT_EQ(static_cast<uint32_t>(mark), 0x80000001u);
  EXPECT_EQ(length, 4);
  EXPECT_EQ(data.prefix(4), std::string("\x00\x11\x22\x33", 4));
  EXPECT_TRUE(data.guards_intact());
  // Session -1 is sent as session 0; a null buffer still gets the full length, 7.
  ASSERT_EQ(KeyGetPrefData(-1, selector("abcd"), nullptr, 10, nullptr, &length), 0);
  EXPECT_EQ(length, 7) << "a null buffer learns the full length";
  // Seeding mark with 9 shows that it is written with 0 when the agent sends no mark.
  mark = 9;
  Guarded text_data(32);
  ASSERT_EQ(KeyGetPrefData(0, selector("nomk"), &mark, 32, text_data.data(), &length), 0);
  EXPECT_EQ(mark, 0) << "no mark sent";
  EXPECT_EQ(length, 9);
  // A selector the agent does not hold reads as length 0.
  ASSERT_EQ(KeyGetPrefData(0, selector("none"), &mark, 32, nullptr, &length), 0);
  EXPECT_EQ(length, 0);

  Guarded host(ORVEX_HOST_SIZE);
  ASSERT_EQ(KeyGetHostInfo(selector("osvr"), host.data(), ORVEX_HOST_SIZE, &length), 0);
  // 300 characters are cut to 255 and a zero, and length reports the 255 that were written.
  EXPECT_EQ(host.prefix(256), std::string(255, 'o') + '\0');
  EXPECT_EQ(length, 255);
  EXPECT_TRUE(host.guards_intact());
  // A null buffer gets the full length, 300.
  ASSERT_EQ(KeyGetHostInfo(selector("osvr"), nullptr, 0, &length), 0);
  EXPECT_EQ(length, 300);
  Guarded name(16), one(1);
  ASSERT_EQ(KeyGetHostInfo(selector("name"), name.data(), 16, &length), 0);
  EXPECT_EQ(name.text(), "ws-17");
  // A one-byte buffer has room only for the zero, so length is 0.
  ASSERT_EQ(KeyGetHostInfo(selector("name"), one.data(), 1, &length), 0);
  EXPECT_EQ(one.prefix(1), std::string(1, '\0'));
  EXPECT_EQ(length, 0);
  ASSERT_EQ(KeyGetHostInfo(selector("what"), name.data(), 16, &length), 0);
  EXPECT_EQ(name.prefix(1), std::string(1, '\0')) << "no such item: an empty text";
  EXPECT_EQ(length, 0);

  // Session 0xFFFFFFFF goes out as s0; ORVEX_SELECTOR yields the same ctag as selector() does.
  EXPECT_EQ(KeyDisplayServerPage(0xFFFFFFFF, ORVEX_SELECTOR("lic1")), 0);
  EXPECT_EQ(KeyDisplayServerPage(7, selector("page")), 0);

  const std::vector<std::string> expected = {
      "4129 s5 what:ctag=\"abcd\"", "4129 s0 what:ctag=\"abcd\"", "4129 s0 what:ctag=\"nomk\"",
      "4129 s0 what:ctag=\"none\"", "4133 s0 what:ctag=\"osvr\"", "4133 s0 what:ctag=\"osvr\"",
      "4133 s0 what:ctag=\"name\"", "4133 s0 what:ctag=\"name\"", "4133 s0 what:ctag=\"what\"",
      "4134 s0 what:ctag=\"lic1\"", "4134 s7 what:ctag=\"page\"",
  };
  EXPECT_EQ(summaries(agent_->requests(), lane().channel), expected);
  // agentsim records 2 pages shown after the two calls.
  EXPECT_EQ(agent_->requests().back()["pages_shown"], 2) << "the agent counts the pages";
}

TEST_P(ServiceApiPrefsHostInfo, FailuresWriteNothingButTheClearedLength) {
  ASSERT_TRUE(start_agent({{"events",
                            {{"0x4129", {{"status", -5008}}},
                             {"0x4133", {{"status", "0x00010000"}}},
                             {"0x4134", {{"status", -5009}}}}}}));
  // Nonzero seeds show which outputs a failure writes.
  int32_t mark = 3, length = 4;
  Guarded data(8);
  // A failed preference read returns -5008 and leaves mark, length and the buffer as they were.
  EXPECT_EQ(KeyGetPrefData(1, selector("abcd"), &mark, 8, data.data(), &length), -5008);
  EXPECT_EQ(mark, 3);
  EXPECT_EQ(length, 4);
  EXPECT_TRUE(data.untouched());
  Guarded text(8);
  // A host-info status whose low 16 bits are zero becomes PARAM_ERROR.
  EXPECT_EQ(KeyGetHostInfo(selector("abcd"), text.data(), 8, &length), PARAM_ERROR);
  EXPECT_EQ(length, 0) << "cleared before the request";
  EXPECT_TRUE(text.untouched());
  // The server page's failure is returned as it stands.
  EXPECT_EQ(KeyDisplayServerPage(1, selector("page")), -5009);
}

// Only the first two service lanes run this suite.
const Lane kApiServiceLanes[] = {kServiceLanes[0], kServiceLanes[1]};
INSTANTIATE_TEST_SUITE_P(Service, ServiceApiPrefsHostInfo, ::testing::ValuesIn(kApiServiceLanes),
                         lane_name);

}  // namespace
}  // namespace orvex::e2e
