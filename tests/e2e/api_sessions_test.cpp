// Sessions and servers against agentsim: session details by number and by index, the machine
// identifier as delivered, remote information records and KeySupported, over the desktop agent's
// pipe and shared memory.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orvex/orvex.h"
#include "tests/e2e/api_requests.h"
#include "tests/e2e/lanes.h"

namespace orvex::e2e {
namespace {

// Returned wherever a session number or index is asked for that the agent does not hold.
constexpr int16_t kNoSuchSession = -1728;  // agentsim's default answer

using DesktopApiSessions = LaneTest;

// Session 5 is complete and has an overlong user; session 9 gives srvr as a hex string and a
// two-character maid; session 12 has only a maid without '$'.
TEST_P(DesktopApiSessions, SessionDetailsByNumberAndIndex) {
  const std::string user40(40, 'u');
  const std::string host255(255, 'h');
  ASSERT_TRUE(start_agent(
      {{"state",
        {{"sessions",
          {{{"sess", 5},
            {"srvr", 2},
            {"user", user40},
            {"host", host255},
            {"zone", "zone-a"},
            {"maid", "M$01AB"},
            {"flag", "0x11"},
            {"addr", "0x0A000001"},
            {"link", 3},
            {"stat", 4},
            {"trst", "0x7F"}},
           {{"sess", 9}, {"srvr", "0x0102"}, {"user", "bob"}, {"host", "ws-17"}, {"maid", "A$"}},
           {{"sess", 12}, {"maid", "Mx\x01"}}}}}}}));

  // Each buffer is as large as the API's own size constant and is followed by 16 guard bytes.
  Guarded user(ORVEX_USER_SIZE), host(ORVEX_HOST_SIZE), zone(ORVEX_ZONE_SIZE),
      maid(ORVEX_MAID_SIZE);
  uint32_t srvr = kUntouched;
  // The 40-character user arrives as 31 characters and a zero; the 255-character host arrives
  // whole.
  ASSERT_EQ(KeyGetSession(5, user.data(), host.data(), &srvr), 0);
  EXPECT_EQ(user.prefix(32), std::string(31, 'u') + '\0') << "40 characters arrive as 31";
  EXPECT_EQ(host.prefix(256), host255 + '\0') << "255 characters arrive whole";
  EXPECT_TRUE(user.guards_intact() && host.guards_intact());
  EXPECT_EQ(srvr, 2u);

  // The binary form of the machine identifier is delivered expanded to hex.
  ASSERT_EQ(KeyGetSessionEx(5, user.data(), host.data(), zone.data(), maid.data(), &srvr), 0);
  EXPECT_EQ(zone.text(), "zone-a");
  // The stored "M$01AB" reaches the caller as "M01AB": the '$' is dropped and what follows is
  // written as hex digits.
  EXPECT_EQ(maid.prefix(6), std::string("M01AB") + '\0');
  // Fresh buffers for session 9, so nothing left from session 5 can pass the checks.
  Guarded zone9(ORVEX_ZONE_SIZE), maid9(ORVEX_MAID_SIZE);
  ASSERT_EQ(KeyGetSessionEx(9, user.data(), host.data(), zone9.data(), maid9.data(), &srvr), 0);
  EXPECT_EQ(user.text(), "bob");
  EXPECT_EQ(host.text(), "ws-17");
  // A zone missing from the reply is written as an empty text.
  EXPECT_EQ(zone9.prefix(1), std::string(1, '\0')) << "no zone in the reply: empty";
  // "A$" has nothing after the '$', so it arrives as it was sent.
  EXPECT_EQ(maid9.prefix(3), std::string("A$") + '\0') << "too short to expand";
  EXPECT_EQ(srvr, 0x0102u);
  Guarded maid12(ORVEX_MAID_SIZE);
  srvr = kUntouched;
  // Null user, host and zone are accepted; only maid and srvr are written.
  ASSERT_EQ(KeyGetSessionEx(12, nullptr, nullptr, nullptr, maid12.data(), &srvr), 0);
  EXPECT_EQ(maid12.prefix(4), std::string("Mx\x01") + '\0') << "no '$': as received";
  // A reply without "srvr" writes 0, whereas a failed call leaves srvr alone.
  EXPECT_EQ(srvr, 0u) << "no \"srvr\" in the reply reads 0";

  uint32_t flags = kUntouched, addr = kUntouched, link = kUntouched, state = kUntouched,
           trust = kUntouched;
  // KeyGetSessionStatus, KeyGetSessionState and KeyGetSessionTrust each send a request of their
  // own; the three 410F s5 lines below are theirs.
  ASSERT_EQ(KeyGetSessionStatus(5, &flags, &addr, &link), 0);
  EXPECT_EQ(flags, 0x11u);
  EXPECT_EQ(addr, 0x0A000001u);
  EXPECT_EQ(link, 3u);
  ASSERT_EQ(KeyGetSessionState(5, &state), 0);
  EXPECT_EQ(state, 4u);
  ASSERT_EQ(KeyGetSessionTrust(5, &trust), 0);
  EXPECT_EQ(trust, 0x7Fu);

  // By index: the session number too, and the machine identifier as received.
  uint32_t session = kUntouched;
  Guarded ind_maid(ORVEX_IND_MAID_SIZE), ind_zone(ORVEX_ZONE_SIZE);
  // Index 1 is the first session the agent holds, session 5; index 2 is session 9.
  ASSERT_EQ(KeyGetIndSessionEx(1, &session, user.data(), host.data(), ind_zone.data(),
                               ind_maid.data(), &srvr),
            0);
  EXPECT_EQ(session, 5u);
  EXPECT_EQ(ind_zone.text(), "zone-a");
  // By index the identifier comes as M, '$' and the raw bytes 0x01 and 0xAB, which KeyGetSessionEx
  // instead writes as the four hex digits seen above.
  EXPECT_EQ(ind_maid.prefix(5), std::string("M$\x01\xAB") + '\0');
  EXPECT_TRUE(ind_maid.guards_intact());
  ASSERT_EQ(KeyGetIndSession(2, &session, user.data(), host.data(), &srvr), 0);
  EXPECT_EQ(session, 9u);
  EXPECT_EQ(user.text(), "bob");
  EXPECT_EQ(srvr, 0x0102u);

  // Sessions the agent does not hold: its status, the outputs untouched (trust holds 0).
  Guarded untouched_user(ORVEX_USER_SIZE);
  srvr = kUntouched;
  // 0xFFFFFFFF goes out as session 0, which the agent does not hold; the user buffer and srvr stay
  // as seeded.
  EXPECT_EQ(KeyGetSession(0xFFFFFFFF, untouched_user.data(), nullptr, &srvr), kNoSuchSession);
  EXPECT_TRUE(untouched_user.untouched());
  EXPECT_EQ(srvr, kUntouched);
  trust = 55;
  EXPECT_EQ(KeyGetSessionTrust(77, &trust), kNoSuchSession);
  // Of the failing calls, only KeyGetSessionTrust writes its output, with 0.
  EXPECT_EQ(trust, 0u);
  flags = addr = link = kUntouched;
  EXPECT_EQ(KeyGetSessionStatus(77, &flags, &addr, &link), kNoSuchSession);
  EXPECT_EQ(flags, kUntouched);
  session = kUntouched;
  // Index 4 lies past the three sessions the agent holds.
  EXPECT_EQ(KeyGetIndSession(4, &session, untouched_user.data(), nullptr, nullptr), kNoSuchSession);
  EXPECT_EQ(session, kUntouched);
  EXPECT_TRUE(untouched_user.untouched());

  // Seven 410F requests by number (5, 5, 9, 12, then status, state and trust for 5), two by index,
  // then the three failures by number and the one by index.
  const std::vector<std::string> expected = {"410F s5",
                                             "410F s5",
                                             "410F s9",
                                             "410F s12",
                                             "410F s5",
                                             "410F s5",
                                             "410F s5",
                                             "4117 s0 indx:long=0x1",
                                             "4117 s0 indx:long=0x2",
                                             "410F s0",
                                             "410F s77",
                                             "410F s77",
                                             "4117 s0 indx:long=0x4"};
  EXPECT_EQ(summaries(agent_->requests(), lane().channel), expected);
}

// The 22-byte remote information request: kind 18, the id at 8, the index at 12, the selector at
// 18, all big-endian.
std::string remote_request(uint32_t id, uint16_t index, uint32_t selector) {
  // 44 hex digits and a zero fit in 64 characters.
  char text[64];
  // Kind 0x12 is 18, then 14 zero digits for bytes 1 to 7, the id, the index, four zero bytes and
  // the selector; for example id 0x01020304, index 0 and selector 0x10000004 give "12", 14 zeros,
  // "01020304", "0000", "00000000", "10000004".
  std::snprintf(text, sizeof text,
                "12"
                "00000000000000"
                "%08x%04x"
                "00000000"
                "%08x",
                id, index, selector);
  return text;
}

// The summary line of one 4100 request: the session and the fixed stmp, intr and retr parameters,
// followed by the 22-byte request as data.
std::string remote_summary(uint32_t session, uint32_t id, uint16_t index, uint32_t selector) {
  return "4100 s" + std::to_string(session) +
         " stmp:ctag=00000000 intr:long=0x2 retr:long=0x4 sreq:data=" +
         remote_request(id, index, selector);
}

// Reads a record's first four bytes in host order, to check that the leading word was converted
// from the wire's big-endian order.
uint32_t host_word(const uint8_t* record) {
  uint32_t word = 0;
  std::memcpy(&word, record, 4);
  return word;
}

TEST_P(DesktopApiSessions, RemoteInformationAndSupported) {
  // Session 3 fails with -5005, 6 answers with the wrong kind, 8 answers and has a raw reply for
  // selector 0x20000001, and 10 answers with 2 bytes.
  ASSERT_TRUE(start_agent(
      {{"state",
        {{"sessions",
          {{{"sess", 3}, {"remote_status", -5005}},
           {{"sess", 6}, {"srvr", 1}, {"server_name", "beta"}, {"remote", "wrong_kind"}},
           {{"sess", 8},
            {"srvr", "0x0A0B"},
            {"server_name", "gamma"},
            {"remote_raw", {{"0x20000001", "0f00 11223344 5566"}}}},
           {{"sess", 10}, {"srvr", 4}, {"server_name", "delta"}, {"remote", "short"}}}}}}}));

  Guarded record(ORVEX_REMOTE_RECORD_SIZE);
  // The id comes back as the leading word; the next 10 bytes follow, and byte 14 is expected to
  // keep its 'X' fill.
  ASSERT_EQ(KeyGetRemoteInfo(8, 0x01020304, 0x10000004, record.data()), 0);
  EXPECT_EQ(host_word(record.bytes()), 0x01020304u) << "the leading word in host order";
  EXPECT_EQ(hex(record.bytes() + 4, 10), "0a0b000005" + hex("gamma"));
  EXPECT_EQ(record.prefix(15).back(), 'X') << "nothing past the record that arrived";

  // By index: its low 16 bits at request offsets 12-13 (the server echoes them at 6-7).
  Guarded by_index(ORVEX_REMOTE_RECORD_SIZE);
  // Only 0x2345 of the index 0x12345 is sent, and the id goes out as 0; the echoed 2345 shows up
  // in record bytes 6 and 7.
  ASSERT_EQ(KeyGetIndRemoteInfo(8, 0x12345, 0x10000004, by_index.data()), 0);
  EXPECT_EQ(host_word(by_index.bytes()), 0u);
  EXPECT_EQ(hex(by_index.bytes() + 4, 4), "0a0b2345");

  // Other selectors: the session's raw response, or an empty record that leaves the buffer.
  Guarded raw(ORVEX_REMOTE_RECORD_SIZE);
  // Of the raw "0f00 11223344 5566", the first two bytes are not copied; the next four become the
  // leading word in host order, 5566 follows, and byte 6 keeps its fill.
  ASSERT_EQ(KeyGetRemoteInfo(8, 1, 0x20000001, raw.data()), 0);
  EXPECT_EQ(host_word(raw.bytes()), 0x11223344u);
  EXPECT_EQ(hex(raw.bytes() + 4, 2), "5566");
  EXPECT_EQ(raw.prefix(7).back(), 'X');
  Guarded empty(ORVEX_REMOTE_RECORD_SIZE);
  // A selector with nothing configured still succeeds but leaves the buffer untouched.
  ASSERT_EQ(KeyGetRemoteInfo(8, 1, 0x30000000, empty.data()), 0);
  EXPECT_TRUE(empty.untouched());

  // A response of the wrong kind, one of 2 bytes, and a server that does not answer.
  Guarded other(ORVEX_REMOTE_RECORD_SIZE);
  // A reply of the wrong kind fails with BAD_REMOTE_REPLY and writes nothing.
  EXPECT_EQ(KeyGetRemoteInfo(6, 1, 0x10000004, other.data()), BAD_REMOTE_REPLY);
  EXPECT_TRUE(other.untouched());
  EXPECT_EQ(KeyGetRemoteInfo(10, 1, 0x10000004, other.data()), 0);
  EXPECT_TRUE(other.untouched()) << "2 bytes carry no record";
  // The session's own failure, -5005, is returned as it stands.
  EXPECT_EQ(KeyGetRemoteInfo(3, 1, 0x10000004, other.data()), -5005);
  EXPECT_TRUE(other.untouched());

  Guarded name(ORVEX_HOST_SIZE);
  uint32_t number = kUntouched;
  // Sends the same remote request with id 7, index 0 and selector 0x10000004; the name and the
  // number come from session 8's reply.
  ASSERT_EQ(KeySupported(8, 7, name.data(), &number), 0);
  EXPECT_EQ(name.prefix(6), std::string("gamma") + '\0');
  EXPECT_EQ(number, 0x0A0Bu);
  // Outputs are cleared before anything is sent.
  Guarded cleared(ORVEX_HOST_SIZE);
  number = kUntouched;
  // Even though the call fails, name and number have already been cleared to empty and 0.
  EXPECT_EQ(KeySupported(6, 7, cleared.data(), &number), BAD_REMOTE_REPLY);
  EXPECT_EQ(cleared.prefix(1), std::string(1, '\0'));
  EXPECT_EQ(number, 0u);
  Guarded short_name(ORVEX_HOST_SIZE);
  number = kUntouched;
  // A 2-byte reply succeeds, leaving the cleared outputs empty.
  ASSERT_EQ(KeySupported(10, 7, short_name.data(), &number), 0);
  EXPECT_EQ(short_name.prefix(1), std::string(1, '\0'));
  EXPECT_EQ(number, 0u);
  number = kUntouched;
  // A null name is accepted and only the number is written.
  ASSERT_EQ(KeySupported(8, 7, nullptr, &number), 0);
  EXPECT_EQ(number, 0x0A0Bu);
  // Every session: 3 does not answer, 6 answers the wrong kind, 8 answers.
  Guarded any(ORVEX_HOST_SIZE);
  number = kUntouched;
  // The walk asks for index 1 (session 3, which fails), index 2 (session 6, wrong kind) and index
  // 3 (session 8, which answers), then stops, so session 10 is never reached.
  ASSERT_EQ(KeySupported(ORVEX_ALL_SESSIONS, 7, any.data(), &number), 0);
  EXPECT_EQ(any.text(), "gamma");
  EXPECT_EQ(number, 0x0A0Bu);

  const std::vector<std::string> expected = {
      remote_summary(8, 0x01020304, 0, 0x10000004), remote_summary(8, 0, 0x2345, 0x10000004),
      remote_summary(8, 1, 0, 0x20000001),          remote_summary(8, 1, 0, 0x30000000),
      remote_summary(6, 1, 0, 0x10000004),          remote_summary(10, 1, 0, 0x10000004),
      remote_summary(3, 1, 0, 0x10000004),          remote_summary(8, 7, 0, 0x10000004),
      remote_summary(6, 7, 0, 0x10000004),          remote_summary(10, 7, 0, 0x10000004),
      remote_summary(8, 7, 0, 0x10000004),          "4117 s0 indx:long=0x1",
      remote_summary(3, 7, 0, 0x10000004),          "4117 s0 indx:long=0x2",
      remote_summary(6, 7, 0, 0x10000004),          "4117 s0 indx:long=0x3",
      remote_summary(8, 7, 0, 0x10000004),
  };
  EXPECT_EQ(summaries(agent_->requests(), lane().channel), expected);
}

// The first and third desktop lanes run this suite.
const Lane kApiDesktopLanes[] = {kDesktopLanes[0], kDesktopLanes[2]};
INSTANTIATE_TEST_SUITE_P(Desktop, DesktopApiSessions, ::testing::ValuesIn(kApiDesktopLanes),
                         lane_name);

}  // namespace
}  // namespace orvex::e2e
