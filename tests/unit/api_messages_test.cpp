// Messages, log and server requests: requests as the agent receives them, texts and blocks as
// delivered into guarded caller buffers.
#include <algorithm>
#include <iterator>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/unit/api_fixture.h"

namespace orvex::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Groups the message, log and server-request tests under the shared ApiTest fixture; it adds no
// members of its own.
class ApiMessages : public ApiTest {};

// A length-prefixed text.
std::vector<uint8_t> prefixed(std::string_view text) {
  // The layout is one length byte followed by the text. The cast keeps only the low 8 bits of the
  // size, so the texts used here stay at 255 bytes or fewer. Example: "hello" gives {5, 'h', 'e',
  // 'l', 'l', 'o'}.
  std::vector<uint8_t> bytes(1 + text.size());
  bytes[0] = static_cast<uint8_t>(text.size());
  std::copy(text.begin(), text.end(), bytes.begin() + 1);
  return bytes;
}

// One reply carries both texts. The request carries only the message number, as the "errn" long.
// Each text lands zero-terminated in its own 256-byte buffer, and the rest of each buffer is left
// alone.
TEST_F(ApiMessages, GetMessageSendsTheNumberAndFillsBothTexts) {
  answer(ReplyBuilder().text("msgs", "Disk full").text("msgc", "Free some space"));
  Guarded msgs(256), msgc(256);
  EXPECT_EQ(KeyGetMessage(0xDEADBEEF, msgs.data(), msgc.data()), 0);
  EXPECT_EQ(msgs.text(), "Disk full");
  EXPECT_EQ(msgc.text(), "Free some space");
  // "Disk full" is 9 bytes and its zero sits at index 9, so from offset 10 on the buffer must
  // still hold its original fill.
  EXPECT_TRUE(msgs.unwritten_from(10));
  EXPECT_TRUE(msgc.guards_intact());

  const ParsedRequest r = only_sent();
  // The message number travels as a parameter and not in the envelope, so the envelope's session
  // is 0.
  expect_envelope(r, 0x4112, 0);
  const std::vector<Param> p = own_params(r);
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(describe(p[0]), "errn long 4");
  EXPECT_EQ(p[0].as_long(), 0xDEADBEEFu);
}

// Each text is capped at 255 bytes plus a zero: the 300 'm's are cut to 255, and the 255 'c's fit
// with no cut. Both fill the 256-byte buffer exactly, with nothing spilling into the guards.
TEST_F(ApiMessages, GetMessageCutsAt255AndCopiesWhateverTheType) {
  const std::string long_text(300, 'm');
  const std::string exact(255, 'c');
  answer(ReplyBuilder().text("msgs", long_text).text("msgc", exact));
  Guarded msgs(256), msgc(256);
  EXPECT_EQ(KeyGetMessage(1, msgs.data(), msgc.data()), 0);
  EXPECT_EQ(msgs.prefix(255), long_text.substr(0, 255));
  // Index 255 is the last byte of the 256-byte buffer, so the terminator lands inside it.
  EXPECT_EQ(msgs.at(255), 0);
  EXPECT_TRUE(msgs.guards_intact());
  EXPECT_EQ(msgc.text(), exact);
  EXPECT_TRUE(msgc.guards_intact());

  // "msgs" of type long: its four data bytes are the text.
  answer(ReplyBuilder().long_("msgs", 0x41424344));
  EXPECT_EQ(KeyGetMessage(1, msgs.data(), msgc.data()), 0);
  // The long's four bytes are copied in reply order. 0x41424344 arriving as "ABCD" shows that the
  // long is stored high byte first.
  EXPECT_EQ(msgs.text(), "ABCD");
  // msgc held the 255 'c's from the first call. This reply lacks it, so the buffer is rewritten as
  // empty rather than kept.
  EXPECT_EQ(msgc.text(), "") << "absent text is empty";
}

// Zero bytes inside a text do not end the copy. All 5 bytes of "ab\0cd" go in, followed by the
// terminator at index 5. The 300 zero bytes are still cut at 255, plus the terminator.
TEST_F(ApiMessages, TextsWithZeroBytesAreCopiedAsBytes) {
  const std::string inner("ab\0cd", 5);
  answer(ReplyBuilder().text("msgs", inner).text("msgc", std::string(300, '\0')));
  Guarded msgs(256), msgc(256);
  EXPECT_EQ(KeyGetMessage(1, msgs.data(), msgc.data()), 0);
  EXPECT_EQ(msgs.prefix(6), std::string("ab\0cd\0", 6));
  // 6 = the 5 text bytes + the terminator.
  EXPECT_TRUE(msgs.unwritten_from(6));
  EXPECT_EQ(msgc.prefix(256), std::string(256, '\0'));
  EXPECT_TRUE(msgc.guards_intact());
}

// An absent text is still written, as an empty string. A null buffer is skipped without changing
// what goes into the other one. Both null still sends a request, and the one reply set here
// answers all three calls.
TEST_F(ApiMessages, GetMessageFillsEachBufferIndependently) {
  answer(ReplyBuilder().text("msgc", "only c"));
  Guarded msgs(256), msgc(256);
  EXPECT_EQ(KeyGetMessage(1, msgs.data(), msgc.data()), 0);
  EXPECT_EQ(msgs.text(), "");
  EXPECT_EQ(msgc.text(), "only c");

  Guarded other(256);
  EXPECT_EQ(KeyGetMessage(1, nullptr, other.data()), 0);
  EXPECT_EQ(other.text(), "only c");
  EXPECT_EQ(KeyGetMessage(1, nullptr, nullptr), 0);
  EXPECT_EQ(request_count(), 3u);
}

// The refusal status is returned unchanged by both call forms, and neither form writes to a buffer
// when the request fails.
TEST_F(ApiMessages, FailedGetMessageLeavesBothBuffers) {
  answer(status_reply(kAgentRefuses));
  Guarded msgs(256), msgc(256);
  EXPECT_EQ(KeyGetMessage(1, msgs.data(), msgc.data()), kAgentRefuses);
  EXPECT_EQ(KeyGetMessageEx(1, msgs.data(), 256, msgc.data(), 256), kAgentRefuses);
  EXPECT_TRUE(msgs.untouched());
  EXPECT_TRUE(msgc.untouched());
}

// One row for KeyGetMessageEx: the size given for both buffers and the outcome expected in each.
struct SizeCase {
  int32_t size;
  size_t copied;  // bytes of the 300-byte text before the zero; ignored when untouched
  // Set for sizes of 0 or below, where the call must not write a single byte.
  bool untouched;
};

class ApiGetMessageExSize : public ApiTest, public ::testing::WithParamInterface<SizeCase> {};

// The copy cap is size - 1, which leaves room for the zero. Size 10 copies 'a'..'i' and puts the
// zero at index 9, and size 301 takes the whole 300 bytes. Sizes of 0, -5 and INT32_MIN write
// nothing.
TEST_P(ApiGetMessageExSize, CapIsSizeMinusOne) {
  const SizeCase c = GetParam();
  std::string text;
  // The 300 bytes cycle 'a'..'z', so a cut at any length shows exactly which prefix survived.
  for (int i = 0; i < 300; ++i) text += static_cast<char>('a' + i % 26);
  answer(ReplyBuilder().text("msgs", text).text("msgc", text));
  // The buffer is as large as the size says (at least 1 byte to hold the guards apart).
  const size_t room = c.size > 0 ? static_cast<size_t>(c.size) : 1;
  Guarded msgs(room), msgc(room);
  EXPECT_EQ(KeyGetMessageEx(2, msgs.data(), c.size, msgc.data(), c.size), 0);
  // Both buffers get the same size, so each must show the same outcome.
  for (const Guarded* g : {&msgs, &msgc}) {
    if (c.untouched) {
      EXPECT_TRUE(g->untouched());
      continue;
    }
    EXPECT_EQ(g->prefix(c.copied), text.substr(0, c.copied));
    EXPECT_EQ(g->at(c.copied), 0);
    EXPECT_TRUE(g->guards_intact());
  }
  // Even the untouched rows send exactly one request, so the sizes are acted on after the request,
  // not used to skip it.
  expect_envelope(only_sent(), 0x4112, 0);
}

// Size 1 holds only the zero and size 2 one text byte, which pins down the size - 1 rule at its
// smallest values.
INSTANTIATE_TEST_SUITE_P(Api, ApiGetMessageExSize,
                         ::testing::Values(SizeCase{1, 0, false}, SizeCase{2, 1, false},
                                           SizeCase{10, 9, false}, SizeCase{256, 255, false},
                                           SizeCase{301, 300, false}, SizeCase{0, 0, true},
                                           SizeCase{-5, 0, true}, SizeCase{INT32_MIN, 0, true}));

// The Ex form has no 255-byte cap: 1000 bytes and a zero fit in 2000. The null msgc is skipped
// even though its size is 5.
TEST_F(ApiMessages, GetMessageExLargeBufferTakesTheWholeText) {
  const std::string text(1000, 'q');
  answer(ReplyBuilder().text("msgs", text));
  Guarded msgs(2000);
  EXPECT_EQ(KeyGetMessageEx(2, msgs.data(), 2000, nullptr, 5), 0);
  EXPECT_EQ(msgs.text(), text);
  // 1001 = the 1000 text bytes + the terminator.
  EXPECT_TRUE(msgs.unwritten_from(1001));
}

// KeyLog sends as many bytes as the length byte says, in a single "mesg" text entry.
TEST_F(ApiMessages, LogSendsTheLengthPrefixedText) {
  const std::vector<uint8_t> hello = prefixed("hello");
  EXPECT_EQ(KeyLog(hello.data()), 0);
  ASSERT_EQ(request_count(), 1u);
  const ParsedRequest r = parse_request(fake_.requests()[0]);
  expect_envelope(r, 0x4102, 0);
  const std::vector<Param> p = own_params(r);
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(describe(p[0]), "mesg text 5");
  EXPECT_EQ(p[0].as_text(), "hello");
  // On the wire: the entry, three zero bytes of padding, and the end of the message.
  const std::vector<uint8_t>& payload = fake_.requests()[0].payload;
  // The length field is four big-endian bytes (0, 0, 0, 5), and the three pad bytes bring the 5
  // text bytes up to 8.
  const std::vector<uint8_t> tail = {'m', 'e', 's', 'g', 't', 'e', 'x', 't', 0, 0,
                                     0,   5,   'h', 'e', 'l', 'l', 'o', 0,   0, 0};
  ASSERT_GE(payload.size(), tail.size());
  // Only the end of the payload is compared, because this entry must be the last one in the
  // message.
  EXPECT_EQ(
      std::vector<uint8_t>(payload.end() - static_cast<ptrdiff_t>(tail.size()), payload.end()),
      tail);
}

// Length 0 sends an empty text even though 'x' and 'y' follow it. Length 255, the most one byte
// can say, sends all 255 bytes.
TEST_F(ApiMessages, LogSendsEmptyAndFullLengthTexts) {
  const std::vector<uint8_t> empty = {0, 'x', 'y'};  // bytes after the length are not sent
  std::vector<uint8_t> full = prefixed(std::string(255, 'L'));
  EXPECT_EQ(KeyLog(empty.data()), 0);
  EXPECT_EQ(KeyLog(full.data()), 0);
  const std::vector<ParsedRequest> requests = sent();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(describe(own_params(requests[0]).at(0)), "mesg text 0");
  EXPECT_EQ(describe(own_params(requests[1]).at(0)), "mesg text 255");
  EXPECT_EQ(own_params(requests[1]).at(0).as_text(), std::string(255, 'L'));
}

// KeyLog does not parse the reply body, so the malformed body still yields 0. The reply's status
// is still passed through.
TEST_F(ApiMessages, LogDoesNotReadTheReplyButPassesTheStatus) {
  answer(ReplyBuilder().raw({9, 9}).reply());  // malformed, and not wanted
  const std::vector<uint8_t> text = prefixed("x");
  EXPECT_EQ(KeyLog(text.data()), 0);
  answer(status_reply(kAgentRefuses));
  EXPECT_EQ(KeyLog(text.data()), kAgentRefuses);
}

// KeyMessage sends three entries: the flag and the icon with fixed values, then the text. The
// reply's own "flag" and "mesg" do not change what is sent.
TEST_F(ApiMessages, MessageSendsFlagIconAndText) {
  answer(ReplyBuilder().long_("flag", 5).text("mesg", "ignored"));
  const std::vector<uint8_t> text = prefixed("Licence expires");
  EXPECT_EQ(KeyMessage(text.data()), 0);
  const ParsedRequest r = only_sent();
  expect_envelope(r, 0x4101, 0);
  const std::vector<Param> p = own_params(r);
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(describe(p[0]), "flag long 4");
  // The flag sent is always 0x80000000, whatever the reply holds.
  EXPECT_EQ(p[0].as_long(), 0x80000000u);
  EXPECT_EQ(describe(p[1]), "icon long 4");
  EXPECT_EQ(p[1].as_long(), 0u);
  EXPECT_EQ(describe(p[2]), "mesg text 15");
  EXPECT_EQ(p[2].as_text(), "Licence expires");
}

// KeyMessage does parse the reply, so the same malformed body as in the KeyLog test gives
// PARAM_ERROR. A refusal still comes back as it is.
TEST_F(ApiMessages, MessageReceivesTheReplySoAMalformedOneFails) {
  answer(ReplyBuilder().raw({9, 9}).reply());
  const std::vector<uint8_t> text = prefixed("x");
  EXPECT_EQ(KeyMessage(text.data()), PARAM_ERROR);
  answer(status_reply(kAgentRefuses));
  EXPECT_EQ(KeyMessage(text.data()), kAgentRefuses);
}

// A null text is rejected before any request is built, so the fake agent sees nothing.
TEST_F(ApiMessages, NullTextIsRefusedWithoutARequest) {
  EXPECT_EQ(KeyLog(nullptr), PARAM_ERROR);
  EXPECT_EQ(KeyMessage(nullptr), PARAM_ERROR);
  EXPECT_EQ(request_count(), 0u);
}

// ---- KeySendRequest ----

std::vector<uint8_t> pattern(size_t n) {
  // Each byte is i*7+1 cut to 8 bits, so a shifted or short copy shows up. Example: pattern(3) =
  // {1, 8, 15}.
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
  return bytes;
}

// After three fixed entries (stmp of four zero bytes, intr 2, retr 4) comes the block, as "sreq"
// data. Session 42 rides in the envelope.
TEST_F(ApiMessages, SendRequestSendsFixedParametersAndTheBlock) {
  const std::vector<uint8_t> block = pattern(22);
  EXPECT_EQ(KeySendRequest(42, block.data(), 22, nullptr, nullptr), 0);
  const ParsedRequest r = only_sent();
  expect_envelope(r, 0x4100, 42);
  const std::vector<Param> p = own_params(r);
  ASSERT_EQ(p.size(), 4u);
  EXPECT_EQ(describe(p[0]), "stmp ctag 4");
  EXPECT_EQ(p[0].value, std::vector<uint8_t>(4, 0));
  EXPECT_EQ(describe(p[1]), "intr long 4");
  EXPECT_EQ(p[1].as_long(), 2u);
  EXPECT_EQ(describe(p[2]), "retr long 4");
  EXPECT_EQ(p[2].as_long(), 4u);
  EXPECT_EQ(describe(p[3]), "sreq data 22");
  EXPECT_EQ(p[3].value, block);
}

// The first three calls leave out "sreq": a length of 0, a null block, and a length of -1. Session
// 0xFFFFFFFF goes out as 0, while 0xFFFFFFFE is sent as given.
TEST_F(ApiMessages, SendRequestLeavesOutAnEmptyOrMissingBlock) {
  const std::vector<uint8_t> block = pattern(8);
  EXPECT_EQ(KeySendRequest(0xFFFFFFFF, block.data(), 0, nullptr, nullptr), 0);
  EXPECT_EQ(KeySendRequest(3, nullptr, 8, nullptr, nullptr), 0);
  EXPECT_EQ(KeySendRequest(3, block.data(), -1, nullptr, nullptr), 0);
  EXPECT_EQ(KeySendRequest(0xFFFFFFFE, block.data(), 1, nullptr, nullptr), 0);
  const std::vector<ParsedRequest> requests = sent();
  ASSERT_EQ(requests.size(), 4u);
  expect_envelope(requests[0], 0x4100, 0);  // every-session number is sent as 0
  expect_envelope(requests[1], 0x4100, 3);
  expect_envelope(requests[3], 0x4100, 0xFFFFFFFE);
  // The envelope of requests[2] is not checked here, only its keywords.
  for (size_t i : {0u, 1u, 2u}) {
    EXPECT_THAT(own_keywords(requests[i]), ElementsAre("stmp", "intr", "retr")) << i;
  }
  EXPECT_THAT(own_keywords(requests[3]), ElementsAre("stmp", "intr", "retr", "sreq"));
  EXPECT_EQ(describe(own_params(requests[3])[3]), "sreq data 1");
}

// One row per way the caller's buffer and length pointer can meet the reply's "srsp".
struct ResponseCase {
  const char* name;
  int srsp;             // response length in the reply; -1: no "srsp"
  bool buffer;          // a response buffer is given
  bool length_pointer;  // a response length pointer is given
  int32_t capacity;     // its value on input
  int32_t delivered;    // its value on output
  size_t copied;        // bytes copied into the buffer
};

class ApiSendRequestResponse : public ApiTest,
                               public ::testing::WithParamInterface<ResponseCase> {};

// The length pointer works both ways. It holds the capacity on input, and on output the count
// copied, or the full "srsp" length when the buffer is null. Without a pointer, 600 bytes are
// taken. Example "CutToCapacity": srsp 500 with capacity 10 copies 10 bytes and reports 10.
TEST_P(ApiSendRequestResponse, CopiesUpToTheCapacity) {
  const ResponseCase c = GetParam();
  // An srsp of -1 gives an empty pattern, and the srsp >= 0 test below decides whether the entry
  // is sent at all.
  const std::vector<uint8_t> srsp = pattern(c.srsp > 0 ? static_cast<size_t>(c.srsp) : 0);
  ReplyBuilder reply;
  reply.long_("stat", 1);
  if (c.srsp >= 0) reply.data("srsp", srsp);
  answer(reply);
  // The buffer is as large as the caller says (600 without a length pointer).
  const int32_t room = c.length_pointer ? c.capacity : 600;
  // Guarded needs at least one byte, so a room of zero or below allocates 1.
  Guarded buffer(room > 0 ? static_cast<size_t>(room) : 1);
  int32_t length = c.capacity;
  EXPECT_EQ(KeySendRequest(1, nullptr, 0, c.buffer ? buffer.data() : nullptr,
                           c.length_pointer ? &length : nullptr),
            0);
  // Without a pointer there is no output length to check.
  if (c.length_pointer) {
    EXPECT_EQ(length, c.delivered);
  }
  EXPECT_EQ(buffer.prefix(c.copied), std::string(srsp.begin(), srsp.begin() + c.copied));
  EXPECT_TRUE(buffer.unwritten_from(c.copied)) << "not terminated, nothing past the response";
  EXPECT_TRUE(buffer.guards_intact());
}

// "NegativeCapacity" leaves the length at -5, as given, while "ZeroCapacity" and a missing "srsp"
// both report 0. "NoLengthPointerTakes600" shows 700 bytes cut to 600.
INSTANTIATE_TEST_SUITE_P(
    Api, ApiSendRequestResponse,
    ::testing::Values(ResponseCase{"Shorter", 300, true, true, 600, 300, 300},
                      ResponseCase{"CutToCapacity", 500, true, true, 10, 10, 10},
                      ResponseCase{"NullBufferReportsFullLength", 500, false, true, 10, 500, 0},
                      ResponseCase{"NoLengthPointerTakes600", 700, true, false, 0, 0, 600},
                      ResponseCase{"ExactCapacity", 600, true, true, 600, 600, 600},
                      ResponseCase{"OddLength", 5, true, true, 64, 5, 5},
                      ResponseCase{"EmptyResponse", 0, true, true, 64, 0, 0},
                      ResponseCase{"NoResponse", -1, true, true, 64, 0, 0},
                      ResponseCase{"NoResponseNullBuffer", -1, false, true, 64, 0, 0},
                      ResponseCase{"ZeroCapacity", 50, true, true, 0, 0, 0},
                      ResponseCase{"NegativeCapacityCopiesNothing", 50, true, true, -5, -5, 0}),
    [](const ::testing::TestParamInfo<ResponseCase>& info) { return info.param.name; });

// 200000 bytes are cut to the capacity of 600. The length is then set to 1, so the 200000 reported
// for a null buffer can only have come from the reply.
TEST_F(ApiMessages, SendRequestOversizedResponseIsCutToTheCapacity) {
  const std::vector<uint8_t> srsp = pattern(200000);
  answer(ReplyBuilder().data("srsp", srsp));
  Guarded buffer(600);
  int32_t length = 600;
  EXPECT_EQ(KeySendRequest(1, nullptr, 0, buffer.data(), &length), 0);
  EXPECT_EQ(length, 600);
  EXPECT_EQ(buffer.prefix(600), std::string(srsp.begin(), srsp.begin() + 600));
  EXPECT_TRUE(buffer.guards_intact());
  length = 1;
  EXPECT_EQ(KeySendRequest(1, nullptr, 0, nullptr, &length), 0);
  EXPECT_EQ(length, 200000);
}

// A refused call changes neither the length nor the buffer.
TEST_F(ApiMessages, FailedSendRequestLeavesBufferAndLength) {
  answer(status_reply(kAgentRefuses));
  Guarded buffer(64);
  int32_t length = 64;
  EXPECT_EQ(KeySendRequest(1, nullptr, 0, buffer.data(), &length), kAgentRefuses);
  EXPECT_EQ(length, 64);
  EXPECT_TRUE(buffer.untouched());

  // A reply claiming more than arrived is malformed: PARAM_ERROR, nothing written.
  std::vector<uint8_t> message = ReplyBuilder().data("srsp", pattern(40)).build();
  // Dropping the last byte makes the "srsp" entry claim more bytes than the message holds.
  message.resize(message.size() - 1);
  FakeReply cut;
  cut.payload = message;
  answer(cut);
  // The length still reads 64 from the refused call, so an unchanged 64 shows that nothing was
  // written.
  EXPECT_EQ(KeySendRequest(1, nullptr, 0, buffer.data(), &length), PARAM_ERROR);
  EXPECT_EQ(length, 64);
  EXPECT_TRUE(buffer.untouched());
}

}  // namespace
}  // namespace orvex::test
