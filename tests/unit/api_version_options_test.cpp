// Version, transport and options: requests as the agent receives them, outputs as delivered.
#include <cstdint>
#include <vector>

#include "tests/unit/api_fixture.h"

namespace orvex::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class ApiVersionOptions : public ApiTest {};

TEST_F(ApiVersionOptions, GetTransportRequestIsTheDocumentedMessage) {
  ASSERT_EQ(KeyGetTransport(nullptr, nullptr), 0);
  ASSERT_EQ(fake_.requests().size(), 1u);
  // A 12-byte head whose big-endian length is 0x40, then four 16-byte entries, each a keyword, a
  // four-letter type, a big-endian length of 4 and the value. Four entries of 16 bytes are 64,
  // matching the head. The code entry carries 0x410D, the envelope code checked for this getter
  // below.
  const std::vector<uint8_t> expected = {
      'r', 'q', 's', 't', 'A', 'P', 'I', 'C', 0, 0, 0, 0x40,                        //
      'w', 'h', 'o', 'n', 'c', 't', 'a', 'g', 0, 0, 0, 4,    'Z', 'N', 'r',  'q',   //
      'w', 'h', 'o', 'v', 'l', 'o', 'n', 'g', 0, 0, 0, 4,    0,   0,   0x62, 0,     //
      'c', 'o', 'd', 'e', 'l', 'o', 'n', 'g', 0, 0, 0, 4,    0,   0,   0x41, 0x0D,  //
      's', 'e', 's', 's', 'l', 'o', 'n', 'g', 0, 0, 0, 4,    0,   0,   0,    0};
  EXPECT_EQ(fake_.requests()[0].payload, expected);
}

TEST_F(ApiVersionOptions, VersionDeliversLowSixteenBits) {
  answer(ReplyBuilder().long_("vers", 0x00012345).long_("svrs", 0xABCD9876));
  uint16_t version = 1, servers = 2;
  EXPECT_EQ(KeyVersion(&version, &servers), 0);
  // Only the low half of each long is delivered: 0x00012345 gives 0x2345, and 0xABCD9876 gives
  // 0x9876.
  EXPECT_EQ(version, 0x2345);
  EXPECT_EQ(servers, 0x9876);
  EXPECT_EQ(KeyVersion(nullptr, nullptr), 0) << "asks even with both outputs null";
  const std::vector<ParsedRequest> requests = sent();
  ASSERT_EQ(requests.size(), 2u);
  for (const ParsedRequest& r : requests) {
    expect_envelope(r, 0x40FF, 0);
    EXPECT_THAT(own_params(r), IsEmpty());
  }
}

TEST_F(ApiVersionOptions, GettersReadTheirKeywords) {
  answer(ReplyBuilder()
             .long_("trns", 0x80000001)
             .long_("flag", 0x12345678)
             .long_("mask", 0xCAFEF00D)
             .long_("flag", 0x0BADBAD0));  // a repeated keyword is never seen
  uint32_t transport = 0, flags = 0, mask = 0;
  EXPECT_EQ(KeyGetTransport(&transport, &flags), 0);
  EXPECT_EQ(transport, 0x80000001u);
  EXPECT_EQ(flags, 0x12345678u);
  flags = 0;
  // The first argument, 99 here, is not sent: every logged request below has no parameters of its
  // own. Both getters read the same scripted reply.
  EXPECT_EQ(KeyGetOptions(99, &flags, &mask), 0);
  EXPECT_EQ(flags, 0x12345678u);
  EXPECT_EQ(mask, 0xCAFEF00Du);
  EXPECT_EQ(KeyGetOptions(0, nullptr, &mask), 0);
  EXPECT_EQ(KeyGetTransport(nullptr, &flags), 0);

  const std::vector<ParsedRequest> requests = sent();
  ASSERT_EQ(requests.size(), 4u);
  // Requests 0 and 3 come from KeyGetTransport (0x410D), and 1 and 2 from KeyGetOptions (0x4115).
  for (size_t i : {0u, 3u}) expect_envelope(requests[i], 0x410D, 0);
  for (size_t i : {1u, 2u}) expect_envelope(requests[i], 0x4115, 0);
  for (const ParsedRequest& r : requests) EXPECT_THAT(own_params(r), IsEmpty());
}

TEST_F(ApiVersionOptions, MissingOrWrongTypeReadsZero) {
  // vers is text, svrs is a data entry and flag is text, so none is a long and each reads as 0.
  // trns and mask are absent and also read 0.
  answer(ReplyBuilder().text("vers", "1234").entry("svrs", "data", be32(7)).text("flag", "x"));
  uint16_t version = 9, servers = 9;
  EXPECT_EQ(KeyVersion(&version, &servers), 0);
  EXPECT_EQ(version, 0);
  EXPECT_EQ(servers, 0);
  uint32_t transport = 9, flags = 9, mask = 9;
  EXPECT_EQ(KeyGetTransport(&transport, &flags), 0);
  EXPECT_EQ(transport, 0u);
  EXPECT_EQ(flags, 0u);
  EXPECT_EQ(KeyGetOptions(0, &flags, &mask), 0);
  EXPECT_EQ(flags, 0u);
  EXPECT_EQ(mask, 0u);
}

TEST_F(ApiVersionOptions, FailedGettersKeepOutputsExceptOptionsWhichAreCleared) {
  answer(status_reply(kAgentRefuses));
  uint16_t version = 11, servers = 12;
  EXPECT_EQ(KeyVersion(&version, &servers), kAgentRefuses);
  EXPECT_EQ(version, 11);
  EXPECT_EQ(servers, 12);
  uint32_t transport = 13, flags = 14, mask = 15;
  EXPECT_EQ(KeyGetTransport(&transport, &flags), kAgentRefuses);
  EXPECT_EQ(transport, 13u);
  EXPECT_EQ(flags, 14u);
  // Unlike the other two getters, KeyGetOptions leaves 0 in both outputs when the agent refuses.
  EXPECT_EQ(KeyGetOptions(0, &flags, &mask), kAgentRefuses);
  EXPECT_EQ(flags, 0u);
  EXPECT_EQ(mask, 0u);
}

// With no agent, every call returns AGENT_UNREACHABLE and nothing is sent. The transport outputs
// keep their values, while the options outputs read 0.
TEST(ApiVersionOptionsNoAgent, UnreachableAgentIsReportedAndOptionsAreCleared) {
  FakeAgent::Config config;
  config.kind = FakeAgent::Kind::kNone;
  FakeAgent fake(config);
  uint32_t transport = 5, flags = 6, mask = 7;
  EXPECT_EQ(KeyGetTransport(&transport, &flags), AGENT_UNREACHABLE);
  EXPECT_EQ(transport, 5u);
  EXPECT_EQ(flags, 6u);
  EXPECT_EQ(KeyGetOptions(0, &flags, &mask), AGENT_UNREACHABLE);
  EXPECT_EQ(flags, 0u);
  EXPECT_EQ(mask, 0u);
  EXPECT_EQ(KeySetOptions(0, 1, 2), AGENT_UNREACHABLE);
  EXPECT_THAT(fake.requests(), IsEmpty());
}

// The agent's 32-bit result reaches the caller as its low 16 bits, read as signed; one whose low
// bits are 0 as PARAM_ERROR, never as success.
struct NarrowCase {
  // The 32-bit status the fake agent replies with.
  int32_t agent;
  // What the caller receives: the low 16 bits read as signed, or PARAM_ERROR when those bits are
  // 0.
  int16_t seen;
};

class ApiStatusNarrowing : public ApiTest, public ::testing::WithParamInterface<NarrowCase> {};

TEST_P(ApiStatusNarrowing, SettersAndGettersReturnLowSixteenBits) {
  answer(status_reply(GetParam().agent));
  EXPECT_EQ(KeySetTransport(1, "h"), GetParam().seen);
  EXPECT_EQ(KeySetOptions(0, 1, 2), GetParam().seen);
  uint32_t transport = 77;
  EXPECT_EQ(KeyGetTransport(&transport, nullptr), GetParam().seen);
  // Every one a failure: the output keeps its value.
  EXPECT_EQ(transport, 77u);
}

// Examples: 0x00012345 gives 0x2345, and 0x7FFF8001 has low half 0x8001, which reads as -32767.
// 0xFFFE0001 gives 1, and 0x00010000 has a zero low half, so it gives PARAM_ERROR. Positive
// results such as 1 still count as failures.
INSTANTIATE_TEST_SUITE_P(Api, ApiStatusNarrowing,
                         ::testing::Values(NarrowCase{-5000, -5000}, NarrowCase{-39, -39},
                                           NarrowCase{0x00012345, 0x2345},
                                           NarrowCase{0x7FFF8001, -32767},
                                           NarrowCase{static_cast<int32_t>(0xFFFE0001), 1},
                                           NarrowCase{0x00010000, PARAM_ERROR}));

// The host parameter is sent only for a non-null pointer. An empty string still sends it with
// length 0, while null leaves trns alone.
TEST_F(ApiVersionOptions, SetTransportSendsHostOnlyWhenGiven) {
  EXPECT_EQ(KeySetTransport(0x11223344, "srv.example"), 0);
  EXPECT_EQ(KeySetTransport(2, nullptr), 0);
  EXPECT_EQ(KeySetTransport(3, ""), 0);
  const std::vector<ParsedRequest> requests = sent();
  ASSERT_EQ(requests.size(), 3u);
  for (const ParsedRequest& r : requests) expect_envelope(r, 0x410E, 0);

  std::vector<Param> p = own_params(requests[0]);
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(describe(p[0]), "trns long 4");
  EXPECT_EQ(p[0].as_long(), 0x11223344u);
  // The length is 11, the characters of "srv.example" without a terminating zero.
  EXPECT_EQ(describe(p[1]), "host text 11");
  EXPECT_EQ(p[1].as_text(), "srv.example");

  EXPECT_THAT(own_keywords(requests[1]), ElementsAre("trns"));
  EXPECT_EQ(own_params(requests[1])[0].as_long(), 2u);

  p = own_params(requests[2]);
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(describe(p[1]), "host text 0");
}

TEST_F(ApiVersionOptions, SettersDoNotReadTheReply) {
  // A malformed reply is not even checked when no reply is wanted.
  answer(ReplyBuilder().raw({1, 2, 3}).reply());
  EXPECT_EQ(KeySetTransport(1, nullptr), 0);
  EXPECT_EQ(KeySetOptions(0, 1, 1), 0);
  uint32_t transport = 0;
  EXPECT_EQ(KeyGetTransport(&transport, nullptr), PARAM_ERROR) << "a getter does check it";
}

struct MaskCase {
  uint32_t given;
  uint32_t sent;
};

class ApiSetOptionsMask : public ApiTest, public ::testing::WithParamInterface<MaskCase> {};

TEST_P(ApiSetOptionsMask, KeepsOnlyTheSettableBits) {
  // The first argument, 12345, is not among the sent parameters: only flag and mask go out.
  EXPECT_EQ(KeySetOptions(12345, 0xFFFFFFFF, GetParam().given), 0);
  const ParsedRequest r = only_sent();
  expect_envelope(r, 0x4116, 0);
  const std::vector<Param> p = own_params(r);
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(describe(p[0]), "flag long 4");
  EXPECT_EQ(p[0].as_long(), 0xFFFFFFFFu) << "flags go unchanged";
  EXPECT_EQ(describe(p[1]), "mask long 4");
  EXPECT_EQ(p[1].as_long(), GetParam().sent);
}

// The sent mask is the given one ANDed with 0x028001F8. 0x00000108 lies wholly inside it and is
// kept. 0x00000007 and 0x01000200 fall wholly outside it and give 0. 0xFD7FFE07, the exact
// complement, gives 0.
INSTANTIATE_TEST_SUITE_P(
    Api, ApiSetOptionsMask,
    ::testing::Values(MaskCase{0xFFFFFFFF, 0x028001F8}, MaskCase{0x00000007, 0},
                      MaskCase{0x028001F8, 0x028001F8}, MaskCase{0x00000108, 0x00000108},
                      MaskCase{0x01000200, 0}, MaskCase{0x02800000, 0x02800000},
                      MaskCase{0xFD7FFE07, 0}));

}  // namespace
}  // namespace orvex::test
