// Sessions and servers: session queries by number and index, the machine identifier expansion,
// remote information records and KeySupported's walk over the agent's sessions.
#include <algorithm>
#include <iterator>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tests/support/failing_heap.h"
#include "tests/unit/api_fixture.h"

namespace orvex::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class ApiSessions : public ApiTest {};

// ---- Session queries ----

class ApiSessionNumber : public ApiTest, public ::testing::WithParamInterface<uint32_t> {};

// Each of the five session queries sends 0x410F with no parameters, whatever outputs it is given.
// Session 0xFFFFFFFF goes out as 0, and every other number, 0x80000000 included, is sent as given.
TEST_P(ApiSessionNumber, EveryQueryOpens0x410FForTheSessionWithoutParameters) {
  const uint32_t session = GetParam();
  const uint32_t expected = session == 0xFFFFFFFF ? 0 : session;
  uint32_t value = 0;
  // Null outputs are accepted, and the request is still sent.
  EXPECT_EQ(KeyGetSession(session, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(KeyGetSessionEx(session, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(KeyGetSessionStatus(session, &value, &value, &value), 0);
  EXPECT_EQ(KeyGetSessionState(session, &value), 0);
  EXPECT_EQ(KeyGetSessionTrust(session, &value), 0);
  const std::vector<ParsedRequest> requests = sent();
  ASSERT_EQ(requests.size(), 5u);
  for (const ParsedRequest& r : requests) {
    expect_envelope(r, 0x410F, expected);
    EXPECT_THAT(own_params(r), IsEmpty());
  }
}

INSTANTIATE_TEST_SUITE_P(Api, ApiSessionNumber,
                         ::testing::Values(0u, 5u, 0xFFFFFFFFu, 0xFFFFFFFEu, 0x80000000u));

// The user buffer has 32 bytes, so 40 'u's become 31 and a zero. The 255 'h's fill the host
// buffer's 256 bytes exactly.
TEST_F(ApiSessions, GetSessionCutsTextsToTheirCaps) {
  const std::string user40(40, 'u');
  const std::string host255(255, 'h');
  answer(ReplyBuilder().text("user", user40).text("host", host255).long_("srvr", 0x01020304));
  Guarded user(32), host(256);
  uint32_t srvr = 0;
  EXPECT_EQ(KeyGetSession(3, user.data(), host.data(), &srvr), 0);
  EXPECT_EQ(user.prefix(32), std::string(31, 'u') + '\0');
  EXPECT_EQ(host.prefix(256), host255 + '\0');
  EXPECT_TRUE(user.guards_intact());
  EXPECT_TRUE(host.guards_intact());
  EXPECT_EQ(srvr, 0x01020304u);
}

// The zone is capped at 64 bytes with its zero, so 70 'z's become 63.
TEST_F(ApiSessions, GetSessionExReadsZoneAndLeavesAMissingOneEmpty) {
  answer(ReplyBuilder()
             .text("user", "bob")
             .text("host", "ws-17")
             .text("zone", std::string(70, 'z'))
             .text("maid", "M-1")
             .long_("srvr", 9));
  Guarded user(32), host(256), zone(64), maid(64);
  uint32_t srvr = 0;
  EXPECT_EQ(KeyGetSessionEx(3, user.data(), host.data(), zone.data(), maid.data(), &srvr), 0);
  EXPECT_EQ(user.text(), "bob");
  EXPECT_EQ(host.text(), "ws-17");
  EXPECT_EQ(zone.prefix(64), std::string(63, 'z') + '\0');
  EXPECT_TRUE(zone.guards_intact());
  EXPECT_EQ(maid.text(), "M-1");
  EXPECT_EQ(srvr, 9u);

  // This reply lacks zone and srvr. The zone buffer gets an empty string, and srvr is set to 0
  // rather than kept at 5.
  answer(ReplyBuilder().text("user", "amy"));
  Guarded zone2(64);
  srvr = 5;
  EXPECT_EQ(KeyGetSessionEx(3, nullptr, nullptr, zone2.data(), nullptr, &srvr), 0);
  EXPECT_EQ(zone2.prefix(1), std::string(1, '\0'));
  EXPECT_TRUE(zone2.unwritten_from(1));
  EXPECT_EQ(srvr, 0u) << "a missing number reads 0";
}

// One row for the hex expansion of "maid": the bytes as received and the text KeyGetSessionEx must
// deliver.
struct MaidCase {
  const char* name;
  std::string sent;      // "maid" data in the reply
  std::string expanded;  // what KeyGetSessionEx delivers before its zero
};

class ApiMaidExpansion : public ApiTest, public ::testing::WithParamInterface<MaidCase> {};

// When the second byte is '$' and more bytes follow, the first byte stays, the '$' is dropped, and
// each later byte becomes two uppercase hex digits. Anything else is copied unchanged, the
// two-byte "A$" included. The input is cut to 31 bytes before expanding.
TEST_P(ApiMaidExpansion, KeyGetSessionExRewritesBinaryBytesAsHex) {
  const MaidCase& c = GetParam();
  answer(ReplyBuilder().entry("maid", "data", bytes_of(c.sent)));
  Guarded maid(64);
  EXPECT_EQ(KeyGetSessionEx(1, nullptr, nullptr, nullptr, maid.data(), nullptr), 0);
  EXPECT_EQ(maid.prefix(c.expanded.size() + 1), c.expanded + '\0');
  EXPECT_TRUE(maid.unwritten_from(c.expanded.size() + 1));
  EXPECT_TRUE(maid.guards_intact());
}

// "W$" followed by n bytes cycling 0xF0 to 0xFF, so every row has bytes to expand.
std::string binary_maid(size_t binary_bytes) {
  std::string maid = "W$";
  for (size_t i = 0; i < binary_bytes; ++i) maid += static_cast<char>(0xF0 + i % 16);
  return maid;
}

// Uppercase hex with two digits per byte, the same form the expansion produces. Example: {0x01,
// 0xAB} gives "01AB".
std::string hex_of(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (unsigned char b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

// "Longest31Bytes" is 2 + 29 = 31 input bytes, which expand to 1 + 58 = 59 characters.
INSTANTIATE_TEST_SUITE_P(
    Api, ApiMaidExpansion,
    ::testing::Values(
        MaidCase{"TwoBinaryBytes", std::string("M$\x01\xAB", 4), "M01AB"},
        MaidCase{"OneZeroByte", std::string("M$\0", 3), "M00"},
        MaidCase{"ZeroBytesInside", std::string("K$\0\x10\0", 5), "K001000"},
        MaidCase{"TwoBytesAsReceived", "A$", "A$"},
        MaidCase{"NoDollarAsReceived", std::string("Mx\x01", 3), std::string("Mx\x01", 3)},
        MaidCase{"LeadingDollarStays", "$$AB", "$4142"},
        MaidCase{"PlainText", "HOST-42", "HOST-42"},
        MaidCase{"Longest31Bytes", binary_maid(29), "W" + hex_of(binary_maid(29).substr(2))},
        // Cut to 31 bytes first, then expanded: 59 characters and a zero in 64 bytes.
        MaidCase{"CutThenExpanded", binary_maid(40), "W" + hex_of(binary_maid(40).substr(2, 29))}),
    [](const ::testing::TestParamInfo<MaidCase>& info) { return info.param.name; });

// The index queries send 0x4117 with "indx" and take the session number from "sess". Their "maid"
// is copied raw, cut to 31 bytes and a zero, with no hex expansion.
TEST_F(ApiSessions, IndexedQueriesSendIndxAndDeliverMaidAsReceived) {
  const std::string maid40 = std::string("M$\x01\xAB", 4) + std::string(36, 'x');
  answer(ReplyBuilder()
             .long_("sess", 77)
             .text("user", "carol")
             .text("host", "h1")
             .text("zone", "Europe/Zurich")
             .entry("maid", "data", bytes_of(maid40))
             .long_("srvr", 4));
  uint32_t session = 0, srvr = 0;
  Guarded user(32), host(256), zone(64), maid(32);
  EXPECT_EQ(
      KeyGetIndSessionEx(2, &session, user.data(), host.data(), zone.data(), maid.data(), &srvr),
      0);
  EXPECT_EQ(session, 77u);
  EXPECT_EQ(srvr, 4u);
  EXPECT_EQ(user.text(), "carol");
  EXPECT_EQ(host.text(), "h1");
  EXPECT_EQ(zone.text(), "Europe/Zurich");
  EXPECT_EQ(maid.prefix(32), maid40.substr(0, 31) + '\0') << "no expansion";
  EXPECT_TRUE(maid.guards_intact());

  session = srvr = 0;
  Guarded user2(32);
  // The reply set above answers this second call as well.
  EXPECT_EQ(KeyGetIndSession(0xFFFFFFFF, &session, user2.data(), nullptr, &srvr), 0);
  EXPECT_EQ(session, 77u);
  EXPECT_EQ(user2.text(), "carol");
  EXPECT_EQ(srvr, 4u);

  const std::vector<ParsedRequest> requests = sent();
  ASSERT_EQ(requests.size(), 2u);
  for (const ParsedRequest& r : requests) {
    expect_envelope(r, 0x4117, 0);
    const std::vector<Param> p = own_params(r);
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(describe(p[0]), "indx long 4");
  }
  EXPECT_EQ(own_params(requests[0])[0].as_long(), 2u);
  EXPECT_EQ(own_params(requests[1])[0].as_long(), 0xFFFFFFFFu) << "an index is sent as given";
}

// Each number must arrive as a long, so a text "link" reads 0. All output pointers may be null.
TEST_F(ApiSessions, StatusStateAndTrustReadTheirNumbers) {
  answer(ReplyBuilder()
             .long_("flag", 0x11)
             .long_("addr", 0xC0A80001)
             .text("link", "not a long")
             .long_("stat", 3)
             .long_("trst", 0x80000000));
  uint32_t flags = 0, addr = 0, link = 9, state = 0, trust = 0;
  EXPECT_EQ(KeyGetSessionStatus(1, &flags, &addr, &link), 0);
  EXPECT_EQ(flags, 0x11u);
  EXPECT_EQ(addr, 0xC0A80001u);
  EXPECT_EQ(link, 0u) << "wrong type reads 0";
  EXPECT_EQ(KeyGetSessionState(1, &state), 0);
  EXPECT_EQ(state, 3u);
  EXPECT_EQ(KeyGetSessionTrust(1, &trust), 0);
  EXPECT_EQ(trust, 0x80000000u);
  EXPECT_EQ(KeyGetSessionStatus(1, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(KeyGetSessionTrust(1, nullptr), 0);
}

// Every query passes the refusal back and leaves its outputs as they were, except trust, which is
// set to 0 even on failure.
TEST_F(ApiSessions, FailedQueriesLeaveOutputsExceptTrustWhichIsCleared) {
  answer(status_reply(kAgentRefuses));
  Guarded user(32), host(256), zone(64), maid(64);
  uint32_t session = 1, srvr = 2, flags = 3, addr = 4, link = 5, state = 6, trust = 7;
  EXPECT_EQ(KeyGetSession(1, user.data(), host.data(), &srvr), kAgentRefuses);
  EXPECT_EQ(KeyGetSessionEx(1, user.data(), host.data(), zone.data(), maid.data(), &srvr),
            kAgentRefuses);
  EXPECT_EQ(KeyGetIndSession(1, &session, user.data(), host.data(), &srvr), kAgentRefuses);
  EXPECT_EQ(
      KeyGetIndSessionEx(1, &session, user.data(), host.data(), zone.data(), maid.data(), &srvr),
      kAgentRefuses);
  EXPECT_EQ(KeyGetSessionStatus(1, &flags, &addr, &link), kAgentRefuses);
  EXPECT_EQ(KeyGetSessionState(1, &state), kAgentRefuses);
  EXPECT_EQ(KeyGetSessionTrust(1, &trust), kAgentRefuses);
  for (const Guarded* g : {&user, &host, &zone, &maid}) EXPECT_TRUE(g->untouched());
  EXPECT_EQ(session, 1u);
  EXPECT_EQ(srvr, 2u);
  EXPECT_EQ(flags, 3u);
  EXPECT_EQ(addr, 4u);
  EXPECT_EQ(link, 5u);
  EXPECT_EQ(state, 6u);
  EXPECT_EQ(trust, 0u);
}

// FailingHeap(fail_at) fails the fail_at-th allocation, so stepping fail_at up makes each
// allocation fail once. The loop stops once the call makes fewer allocations than fail_at.
TEST_F(ApiSessions, OutOfMemoryFailsWithOutputsUntouched) {
  answer(
      ReplyBuilder().text("user", "bob").text("host", "h").text("zone", "z").text("maid", "M$1"));
  int failures = 0;
  for (int fail_at = 1;; ++fail_at) {
    Guarded user(32), host(256), zone(64), maid(64);
    uint32_t srvr = 3;
    int16_t status;
    {
      FailingHeap heap(fail_at);
      status = KeyGetSessionEx(1, user.data(), host.data(), zone.data(), maid.data(), &srvr);
      if (FailingHeap::allocations() < fail_at) break;  // every allocation has failed once
    }
    if (status == 0) {  // an allocation the call can do without, e.g. the app-container probe
      // The maid "M$1" expands to "M31". srvr is missing from the reply, so it reads 0.
      EXPECT_EQ(user.text() + host.text() + zone.text() + maid.text(), "bobhzM31") << fail_at;
      EXPECT_EQ(srvr, 0u);
      continue;
    }
    ++failures;
    for (const Guarded* g : {&user, &host, &zone, &maid}) EXPECT_TRUE(g->untouched()) << fail_at;
    EXPECT_EQ(srvr, 3u);
  }
  EXPECT_GE(failures, 3) << "request list, its storage and the reply buffer at least";
}

// ---- Remote information ----

// A reply carrying a remote information response: kind, one unused byte, then the record.
FakeReply remote_reply(uint8_t kind, const std::vector<uint8_t>& record) {
  // The record starts at offset 2 of "srsp", behind the kind byte and the 0x5A byte.
  std::vector<uint8_t> srsp(2 + record.size());
  srsp[0] = kind;
  srsp[1] = 0x5A;
  std::copy(record.begin(), record.end(), srsp.begin() + 2);
  return ReplyBuilder().data("srsp", srsp).reply();
}

// Returns an empty vector when there is no "sreq", so the comparison then fails instead of
// dereferencing null.
std::vector<uint8_t> sreq_of(const ParsedRequest& r) {
  const Param* sreq = r.find("sreq");
  return sreq != nullptr ? sreq->value : std::vector<uint8_t>{};
}

// Both calls go out as 0x4100 requests carrying a 22-byte "sreq" that starts with 18. The id form
// puts its second argument at offsets 8-11. The index form puts only the low 16 bits of it at
// 12-13, so 0x12345 becomes 23 45. The selector goes at offsets 18-21, big-endian.
TEST_F(ApiSessions, RemoteInfoRequestRecordLayout) {
  answer(remote_reply(15, {0, 0, 0, 1}));
  EXPECT_EQ(KeyGetRemoteInfo(0xFFFFFFFF, 0xA1B2C3D4, 0x10000004, nullptr), 0);
  EXPECT_EQ(KeyGetIndRemoteInfo(6, 0x12345, 0xCAFEBABE, nullptr), 0);
  const std::vector<ParsedRequest> requests = sent();
  ASSERT_EQ(requests.size(), 2u);
  expect_envelope(requests[0], 0x4100, 0);
  expect_envelope(requests[1], 0x4100, 6);
  for (const ParsedRequest& r : requests) {
    EXPECT_THAT(own_keywords(r), ElementsAre("stmp", "intr", "retr", "sreq"));
  }
  const std::vector<uint8_t> by_id = {18,   0, 0, 0, 0, 0, 0, 0,    0xA1, 0xB2, 0xC3,
                                      0xD4, 0, 0, 0, 0, 0, 0, 0x10, 0,    0,    4};
  const std::vector<uint8_t> by_index = {18, 0,    0,    0, 0, 0, 0, 0,    0,    0,    0,
                                         0,  0x23, 0x45, 0, 0, 0, 0, 0xCA, 0xFE, 0xBA, 0xBE};
  EXPECT_EQ(sreq_of(requests[0]), by_id);
  EXPECT_EQ(sreq_of(requests[1]), by_index);
}

// The first four record bytes are converted from big-endian into a host-order word, and the other
// 594 bytes are copied as received.
TEST_F(ApiSessions, RemoteInfoRecordArrivesWithItsFirstWordInHostOrder) {
  std::vector<uint8_t> record(598);
  for (size_t i = 0; i < record.size(); ++i) record[i] = static_cast<uint8_t>(i + 3);
  record[0] = 0x12;
  record[1] = 0x34;
  record[2] = 0x56;
  record[3] = 0x78;
  answer(remote_reply(15, record));
  Guarded buffer(598);
  EXPECT_EQ(KeyGetRemoteInfo(1, 2, 3, buffer.data()), 0);
  uint32_t word = 0;
  std::memcpy(&word, buffer.bytes(), 4);
  EXPECT_EQ(word, 0x12345678u);
  EXPECT_EQ(buffer.prefix(598).substr(4), std::string(record.begin() + 4, record.end()));
  EXPECT_TRUE(buffer.guards_intact());

  // A longer response is cut to 600 bytes by KeySendRequest: still 598 record bytes.
  record.resize(1000, 0x77);
  answer(remote_reply(15, record));
  Guarded cut(598);
  // 598 record bytes + 2 leading response bytes = the 600 that KeySendRequest keeps.
  EXPECT_EQ(KeyGetIndRemoteInfo(1, 2, 3, cut.data()), 0);
  EXPECT_EQ(cut.prefix(598).substr(4), std::string(record.begin() + 4, record.begin() + 598));
  EXPECT_TRUE(cut.guards_intact());
}

// One row for a remote info response: how long it is, its kind byte, the status expected back and
// the record bytes expected in the buffer.
struct RemoteCase {
  const char* name;
  int srsp;  // response length; -1: no "srsp" in the reply
  uint8_t kind;
  int16_t status;
  size_t copied;  // record bytes written into the buffer
};

class ApiRemoteResponse : public ApiTest, public ::testing::WithParamInterface<RemoteCase> {};

// Kind 15 is the only kind these rows accept. A missing, empty or other-kind response, kind 18
// included, gives BAD_REMOTE_REPLY with nothing written. The record begins at response offset 2,
// so a 5-byte response yields 3 bytes.
TEST_P(ApiRemoteResponse, KindAndLengthDecide) {
  const RemoteCase& c = GetParam();
  std::vector<uint8_t> srsp;
  // The bytes count up from 0x40, and byte 0 is then overwritten with the row's kind.
  for (int i = 0; i < c.srsp; ++i) srsp.push_back(static_cast<uint8_t>(0x40 + i));
  if (!srsp.empty()) srsp[0] = c.kind;
  ReplyBuilder reply;
  if (c.srsp >= 0) reply.data("srsp", srsp);
  answer(reply);
  Guarded buffer(598);
  EXPECT_EQ(KeyGetRemoteInfo(1, 2, 3, buffer.data()), c.status);
  // Buffer byte i must equal response byte i + 2.
  for (size_t i = 0; i < c.copied; ++i) EXPECT_EQ(buffer.at(i), srsp[2 + i]) << i;
  EXPECT_TRUE(buffer.unwritten_from(c.copied));
  EXPECT_TRUE(buffer.guards_intact());
}

INSTANTIATE_TEST_SUITE_P(
    Api, ApiRemoteResponse,
    ::testing::Values(RemoteCase{"NoResponse", -1, 0, BAD_REMOTE_REPLY, 0},
                      RemoteCase{"EmptyResponse", 0, 0, BAD_REMOTE_REPLY, 0},
                      RemoteCase{"WrongKind", 40, 14, BAD_REMOTE_REPLY, 0},
                      RemoteCase{"RequestKindEchoed", 40, 18, BAD_REMOTE_REPLY, 0},
                      RemoteCase{"KindOnly", 1, 15, 0, 0},
                      RemoteCase{"TwoBytesCopyNothing", 2, 15, 0, 0},
                      // Shorter than the leading word: left as received, not reordered.
                      RemoteCase{"ThreeRecordBytes", 5, 15, 0, 3}),
    [](const ::testing::TestParamInfo<RemoteCase>& info) { return info.param.name; });

TEST_F(ApiSessions, RemoteInfoPassesSendRequestFailures) {
  answer(status_reply(kAgentRefuses));
  Guarded buffer(598);
  EXPECT_EQ(KeyGetRemoteInfo(1, 2, 3, buffer.data()), kAgentRefuses);
  EXPECT_EQ(KeyGetIndRemoteInfo(1, 2, 3, buffer.data()), kAgentRefuses);
  EXPECT_TRUE(buffer.untouched());
}

// ---- KeySupported ----

// A record of selector 0x10000004: number at 4 and 5, name length at 8, name from 9.
std::vector<uint8_t> supported_record(uint16_t number, uint8_t claimed, const std::string& name) {
  // Example: number 0x0102, claimed length 6 and "Server" give 00 00 00 01 01 02 00 00 06 followed
  // by 'S' 'e' 'r' 'v' 'e' 'r'.
  std::vector<uint8_t> record(9 + name.size());
  const uint8_t head[9] = {
      0, 0, 0, 1, static_cast<uint8_t>(number >> 8), static_cast<uint8_t>(number), 0, 0, claimed};
  std::copy(std::begin(head), std::end(head), record.begin());
  std::copy(name.begin(), name.end(), record.begin() + 9);
  return record;
}

// A single-session query builds the same 22-byte "sreq" as KeyGetRemoteInfo, with selector
// 0x10000004. The name is delivered with a zero after it.
TEST_F(ApiSessions, SupportedOneSessionReadsNameAndNumber) {
  answer(remote_reply(15, supported_record(0x0102, 6, "Server")));
  Guarded name(256);
  uint32_t number = 0;
  EXPECT_EQ(KeySupported(4, 0xABCDEF01, name.data(), &number), 0);
  EXPECT_EQ(name.prefix(7), std::string("Server\0", 7));
  EXPECT_TRUE(name.unwritten_from(7));
  EXPECT_EQ(number, 0x0102u);
  const ParsedRequest r = only_sent();
  expect_envelope(r, 0x4100, 4);
  const std::vector<uint8_t> expected = {18, 0, 0, 0, 0, 0, 0, 0,    0xAB, 0xCD, 0xEF,
                                         1,  0, 0, 0, 0, 0, 0, 0x10, 0,    0,    4};
  EXPECT_EQ(sreq_of(r), expected);
}

TEST_F(ApiSessions, SupportedNameIsCutToTheRecordThatArrived) {
  // The length byte claims 255 while only 5 name bytes follow.
  answer(remote_reply(15, supported_record(7, 255, "short")));
  Guarded name(256);
  uint32_t number = 0;
  // Only 5 of the claimed 255 name bytes exist, so the name stops at 5.
  EXPECT_EQ(KeySupported(4, 1, name.data(), &number), 0);
  EXPECT_EQ(name.prefix(6), std::string("short\0", 6));
  EXPECT_TRUE(name.unwritten_from(6));
  EXPECT_EQ(number, 7u);

  // A record too short to reach the name: an empty name.
  answer(remote_reply(15, {0, 0, 0, 0, 0, 9, 0, 0}));
  EXPECT_EQ(KeySupported(4, 1, name.data(), &number), 0);
  EXPECT_EQ(name.at(0), 0);
  // With only 8 record bytes, the number at offsets 4-5 reads 9, but there is no length byte at
  // offset 8, so the name is empty.
  EXPECT_EQ(number, 9u);

  // A full name of 255 bytes fills the 256-byte buffer exactly.
  const std::string full(255, 'n');
  // The 4 bytes past the claimed 255 are left out.
  answer(remote_reply(15, supported_record(1, 255, full + "tail")));
  Guarded whole(256);
  // A null number pointer is accepted.
  EXPECT_EQ(KeySupported(4, 1, whole.data(), nullptr), 0);
  EXPECT_EQ(whole.prefix(256), full + '\0');
  EXPECT_TRUE(whole.guards_intact());
}

// The name and number are cleared before the request. A refusal still leaves an empty name and
// number 0, and a wrong kind gives BAD_REMOTE_REPLY, also with number 0.
TEST_F(ApiSessions, SupportedClearsOutputsFirstAndPassesFailures) {
  answer(status_reply(kAgentRefuses));
  Guarded name(256);
  uint32_t number = 5;
  EXPECT_EQ(KeySupported(4, 1, name.data(), &number), kAgentRefuses);
  EXPECT_EQ(name.at(0), 0);
  EXPECT_TRUE(name.unwritten_from(1));
  EXPECT_EQ(number, 0u);

  answer(remote_reply(3, supported_record(1, 1, "x")));
  number = 5;
  EXPECT_EQ(KeySupported(4, 1, nullptr, &number), BAD_REMOTE_REPLY);
  EXPECT_EQ(number, 0u);

  answer(remote_reply(15, supported_record(0x0A0B, 1, "x")));
  EXPECT_EQ(KeySupported(4, 1, nullptr, &number), 0) << "name may be null";
  EXPECT_EQ(number, 0x0A0Bu);
}

// The agent's sessions with a server per session: index requests answer from the list, and each
// session's remote information request answers as configured (BAD_REMOTE_REPLY by default).
struct ServerModel {
  // Requests the handler does not route to model.other are answered by the model's own session
  // list.
  SessionModel model;
  std::map<uint32_t, FakeReply> servers;  // by the "sess" of the server request

  // Both lambdas capture this, so the ServerModel must outlive the handler and stay where it is
  // after this call.
  FakeAgent::Handler handler() {
    model.other = [this](const ParsedRequest& r) {
      const auto found = servers.find(r.session());
      return found != servers.end() ? found->second : remote_reply(0, {});
    };
    return [this](const FakeRequest& r) { return model(r); };
  }
};

// With no sessions the first index request, indx 1, fails. The walk stops at once with
// NO_SERVER_ANSWER, an empty name and number 0.
TEST_F(ApiSessions, SupportedEverySessionWithNoSessionsIsNoServerAnswer) {
  ServerModel agent;
  answer_with(agent.handler());
  Guarded name(256);
  uint32_t number = 3;
  EXPECT_EQ(KeySupported(0xFFFFFFFF, 1, name.data(), &number), NO_SERVER_ANSWER);
  EXPECT_THAT(summaries(sent()), ElementsAre("4117 0 indx=1"));
  EXPECT_EQ(name.at(0), 0);
  EXPECT_EQ(number, 0u);
}

// The walk asks for index 1, gets session 3 and sends the remote info request to session 3. That
// first success ends the walk.
TEST_F(ApiSessions, SupportedEverySessionTakesTheFirstServerThatAnswers) {
  ServerModel agent;
  agent.model.sessions = {3};
  agent.servers[3] = remote_reply(15, supported_record(0x0203, 2, "S3"));
  answer_with(agent.handler());
  Guarded name(256);
  uint32_t number = 0;
  EXPECT_EQ(KeySupported(0xFFFFFFFF, 0x55, name.data(), &number), 0);
  EXPECT_EQ(name.text(), "S3");
  EXPECT_EQ(number, 0x0203u);
  EXPECT_THAT(summaries(sent()), ElementsAre("4117 0 indx=1",
                                             "4100 3 stmp=<ctag:4> intr=2 "
                                             "retr=4 sreq=<data:22>"));
}

// A refused server or a wrong kind makes the walk move on to the next index. Trace: indx 1 gives
// session 3, refused; indx 2 gives 0xFFFFFFFF, asked as session 0, kind 14; indx 3 gives session
// 5, accepted.
TEST_F(ApiSessions, SupportedEverySessionSkipsServersThatFail) {
  ServerModel agent;
  agent.model.sessions = {3, 0xFFFFFFFF, 5};
  agent.servers[3] = status_reply(kAgentRefuses);
  agent.servers[0] = remote_reply(14, {});  // session -1 is asked as session 0
  agent.servers[5] = remote_reply(15, supported_record(0x0505, 2, "S5"));
  answer_with(agent.handler());
  Guarded name(256);
  uint32_t number = 0;
  EXPECT_EQ(KeySupported(0xFFFFFFFF, 0x55, name.data(), &number), 0);
  EXPECT_EQ(name.text(), "S5");
  EXPECT_EQ(number, 0x0505u);
  std::vector<std::string> order;
  for (const ParsedRequest& r : sent()) {
    // Index requests show as "indx/0", and server requests as "0/session".
    order.push_back(std::to_string(r.code() == 0x4117 ? own_params(r).at(0).as_long() : 0) + "/" +
                    std::to_string(r.session()));
  }
  EXPECT_THAT(order, ElementsAre("1/0", "0/3", "2/0", "0/0", "3/0", "0/5"));
}

TEST_F(ApiSessions, SupportedEverySessionRunsOutWhenNoServerAnswers) {
  ServerModel agent;
  agent.model.sessions = {1, 2, 3};
  answer_with(agent.handler());
  uint32_t number = 8;
  EXPECT_EQ(KeySupported(0xFFFFFFFF, 1, nullptr, &number), NO_SERVER_ANSWER);
  EXPECT_EQ(number, 0u);
  // 3 sessions × 2 requests + the failing fourth index request = 7.
  EXPECT_EQ(request_count(), 7u) << "three sessions asked, then the fourth index fails";
}

// When the index reply has no "sess", the server request goes to session 0.
TEST_F(ApiSessions, SupportedEverySessionAsksSession0WhenSessIsMissing) {
  ServerModel agent;
  agent.model.sessions = {9};
  agent.model.omit_sess = true;
  agent.servers[0] = remote_reply(15, supported_record(1, 1, "z"));
  answer_with(agent.handler());
  Guarded name(256);
  EXPECT_EQ(KeySupported(0xFFFFFFFF, 1, name.data(), nullptr), 0);
  EXPECT_EQ(name.text(), "z");
}

}  // namespace
}  // namespace orvex::test
