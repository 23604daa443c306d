// Preferences, host information and server page: the selector's bytes as sent, the blocks and
// texts as delivered into guarded buffers, and the sizes a caller can get wrong.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/unit/api_fixture.h"

namespace orvex::test {
namespace {

using ::testing::ElementsAre;

class ApiPrefs : public ApiTest {};

// The selector whose bytes in memory spell `code`.
uint32_t selector(const char (&code)[5]) {
  // Copies the four characters as they lie in memory. The number then depends on host byte order,
  // but the bytes sent match the code. The terminator in code[4] is not copied.
  uint32_t value;
  std::memcpy(&value, code, 4);
  return value;
}

// Each call sends the selector as a 4-byte "what" ctag whose bytes are the characters. Session
// 0xFFFFFFFF goes out as 0, and ORVEX_SELECTOR must give the same bytes as selector().
TEST_F(ApiPrefs, EveryRequestSendsTheSelectorBytesUnchanged) {
  EXPECT_EQ(KeyGetPrefData(5, selector("abcd"), nullptr, 0, nullptr, nullptr), 0);
  EXPECT_EQ(KeyGetPrefData(0xFFFFFFFF, selector("WXYZ"), nullptr, 0, nullptr, nullptr), 0);
  EXPECT_EQ(KeyGetHostInfo(selector("host"), nullptr, 0, nullptr), 0);
  EXPECT_EQ(KeyDisplayServerPage(9, selector("page")), 0);
  EXPECT_EQ(KeyDisplayServerPage(0xFFFFFFFF, ORVEX_SELECTOR("lic1")), 0);
  const std::vector<ParsedRequest> requests = sent();
  ASSERT_EQ(requests.size(), 5u);
  const struct {
    uint32_t code, session;
    const char* what;
  } expected[] = {{0x4129, 5, "abcd"},
                  {0x4129, 0, "WXYZ"},
                  {0x4133, 0, "host"},
                  {0x4134, 9, "page"},
                  {0x4134, 0, "lic1"}};
  for (size_t i = 0; i < requests.size(); ++i) {
    expect_envelope(requests[i], expected[i].code, expected[i].session);
    const std::vector<Param> p = own_params(requests[i]);
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(describe(p[0]), "what ctag 4");
    EXPECT_EQ(p[0].as_text(), expected[i].what);
  }
}

// "mark" comes back as a long with its high bit intact. The 300-byte block is cut to the 64-byte
// capacity, and the length reports 64.
TEST_F(ApiPrefs, PrefDataReadsMarkAndBlock) {
  std::vector<uint8_t> pref(300);
  for (size_t i = 0; i < pref.size(); ++i) pref[i] = static_cast<uint8_t>(i * 3);
  answer(ReplyBuilder().long_("mark", 0x80000001).data("pref", pref));
  int32_t mark = 0, length = -1;
  Guarded data(64);
  ASSERT_EQ(KeyGetPrefData(1, selector("pref"), &mark, 64, data.data(), &length), 0);
  EXPECT_EQ(static_cast<uint32_t>(mark), 0x80000001u);
  EXPECT_EQ(length, 64);
  EXPECT_EQ(data.prefix(64), std::string(pref.begin(), pref.begin() + 64));
  EXPECT_TRUE(data.guards_intact());
}

// One row per buffer and capacity pair, with the length expected back and the bytes expected
// copied.
struct BlockCase {
  const char* name;
  bool buffer;
  int32_t capacity;
  int32_t reported;
  size_t copied;
};

class ApiPrefsBlock : public ApiTest, public ::testing::WithParamInterface<BlockCase> {};

// The length starts at 12345, so every row must overwrite it. A null buffer gets the full 300
// bytes reported whatever the capacity. With a buffer, a capacity of 0 or below reports 0 and
// writes nothing.
TEST_P(ApiPrefsBlock, CapacityDecides) {
  const BlockCase& c = GetParam();
  answer(ReplyBuilder().data("pref", std::vector<uint8_t>(300, 0x5C)));
  Guarded data(32);
  int32_t length = 12345;
  ASSERT_EQ(KeyGetPrefData(1, 0, nullptr, c.capacity, c.buffer ? data.data() : nullptr, &length),
            0);
  EXPECT_EQ(length, c.reported);
  EXPECT_EQ(data.prefix(c.copied), std::string(c.copied, '\x5C'));
  EXPECT_TRUE(data.unwritten_from(c.copied));
  EXPECT_TRUE(data.guards_intact());
}

INSTANTIATE_TEST_SUITE_P(
    Api, ApiPrefsBlock,
    ::testing::Values(BlockCase{"Cut", true, 32, 32, 32}, BlockCase{"Fewer", true, 5, 5, 5},
                      BlockCase{"NullBufferGetsTheFullLength", false, 10, 300, 0},
                      BlockCase{"NullBufferNegativeCapacity", false, -1, 300, 0},
                      BlockCase{"ZeroCapacity", true, 0, 0, 0},
                      BlockCase{"NegativeCapacityReportsZero", true, -20, 0, 0}),
    [](const ::testing::TestParamInfo<BlockCase>& info) { return info.param.name; });

// A text "mark" reads 0, and a missing "pref" gives length 0 with no write. On a refusal, both
// outputs keep their 7 and the buffer stays untouched.
TEST_F(ApiPrefs, PrefDataMissingOrMistypedReadsZero) {
  answer(ReplyBuilder().text("mark", "1234"));
  int32_t mark = 7, length = 7;
  Guarded data(8);
  ASSERT_EQ(KeyGetPrefData(1, 0, &mark, 8, data.data(), &length), 0);
  EXPECT_EQ(mark, 0);
  EXPECT_EQ(length, 0);
  EXPECT_TRUE(data.untouched());

  answer(status_reply(kAgentRefuses));
  mark = 7, length = 7;
  EXPECT_EQ(KeyGetPrefData(1, 0, &mark, 8, data.data(), &length), kAgentRefuses);
  EXPECT_EQ(mark, 7);
  EXPECT_EQ(length, 7);
  EXPECT_TRUE(data.untouched());
}

TEST_F(ApiPrefs, HostInfoCopiesTheEntryNamedBySelector) {
  // Only the entry whose keyword is the selector counts, whatever its type.
  answer(ReplyBuilder().text("what", "no").long_("abcd", 0x41424344).text("abce", "other"));
  Guarded text(16);
  int32_t length = -1;
  // The long's four bytes arrive as the text "ABCD" with a zero at index 4. The length counts 4,
  // without the zero.
  ASSERT_EQ(KeyGetHostInfo(selector("abcd"), text.data(), 16, &length), 0);
  EXPECT_EQ(text.text(), "ABCD");
  EXPECT_EQ(length, 4);
  EXPECT_TRUE(text.unwritten_from(5));
}

// Here size is the whole buffer, the terminator included.
struct HostCase {
  const char* name;
  bool buffer;
  int32_t size;
  int32_t reported;
  int copied;  // bytes before the zero; -1: buffer untouched
};

class ApiHostInfoSize : public ApiTest, public ::testing::WithParamInterface<HostCase> {};

// A 100-byte text into size 32 gives 31 bytes and a zero, with length 31. Size 1 gives just the
// zero and length 0. Size 0 or below writes nothing and reports 0, and a null buffer reports the
// full 100.
TEST_P(ApiHostInfoSize, SizeDecides) {
  const HostCase& c = GetParam();
  answer(ReplyBuilder().text("osvr", std::string(100, 'o')));
  Guarded text(32);
  int32_t length = 12345;
  ASSERT_EQ(KeyGetHostInfo(selector("osvr"), c.buffer ? text.data() : nullptr, c.size, &length), 0);
  EXPECT_EQ(length, c.reported);
  if (c.copied < 0) {
    EXPECT_TRUE(text.untouched());
  } else {
    const auto n = static_cast<size_t>(c.copied);
    EXPECT_EQ(text.prefix(n + 1), std::string(n, 'o') + '\0');
    EXPECT_TRUE(text.unwritten_from(n + 1));
  }
  EXPECT_TRUE(text.guards_intact());
}

INSTANTIATE_TEST_SUITE_P(
    Api, ApiHostInfoSize,
    ::testing::Values(HostCase{"Cut", true, 32, 31, 31}, HostCase{"SizeOne", true, 1, 0, 0},
                      HostCase{"SizeZero", true, 0, 0, -1}, HostCase{"Negative", true, -9, 0, -1},
                      HostCase{"NullBuffer", false, 0, 100, -1}),
    [](const ::testing::TestParamInfo<HostCase>& info) { return info.param.name; });

// The length is set to 0 before the request. A refusal therefore still leaves 0, unlike the pref
// query above, which keeps its outputs. A missing entry writes an empty text.
TEST_F(ApiPrefs, HostInfoClearsTheLengthFirst) {
  answer(ReplyBuilder().text("zzzz", "x"));
  int32_t length = 9;
  Guarded text(8);
  ASSERT_EQ(KeyGetHostInfo(selector("abcd"), text.data(), 8, &length), 0);
  EXPECT_EQ(length, 0) << "no such entry";
  EXPECT_EQ(text.at(0), 0);

  answer(status_reply(kAgentRefuses));
  length = 9;
  Guarded untouched(8);
  EXPECT_EQ(KeyGetHostInfo(selector("abcd"), untouched.data(), 8, &length), kAgentRefuses);
  EXPECT_EQ(length, 0);
  EXPECT_TRUE(untouched.untouched());
}

// The reply body is never read. A refusal comes back unchanged, while the status 0x00020000 is
// returned as PARAM_ERROR.
TEST_F(ApiPrefs, ServerPageReturnsTheStatusWhateverTheReply) {
  answer(ReplyBuilder().long_("page", 5).text("junk", "x"));
  EXPECT_EQ(KeyDisplayServerPage(1, selector("page")), 0);
  answer(status_reply(kAgentRefuses));
  EXPECT_EQ(KeyDisplayServerPage(1, selector("page")), kAgentRefuses);
  answer(status_reply(0x00020000));
  EXPECT_EQ(KeyDisplayServerPage(1, selector("page")), PARAM_ERROR);
}

}  // namespace
}  // namespace orvex::test
