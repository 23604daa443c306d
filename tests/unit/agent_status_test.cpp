// Structured status records against the fake agent: the wire bytes of every code-specific body,
// the plain payload, unpacking answers into the caller's buffers, the record restored after a
// transport failure, the empty answer and its retained buffer, malformed answers, flat records.
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agentlink/agentlink.h"
#include "agentlink/status.h"
#include "orvex/orvex.h"
#include "tests/support/failing_heap.h"
#include "tests/support/fake_agent.h"

namespace orvex {
namespace {

// A packed record field as a value (gtest would bind a reference to it, which may be misaligned).
template <class T>
T value_of(T value) {
  // Taking the parameter by value copies the packed field out before gtest compares it, so no
  // reference to a misaligned member is ever formed.
  return value;
}

using test::FakeAgent;
using test::FakeReply;
using test::FakeRequest;
using ::testing::IsEmpty;

using Bytes = std::vector<uint8_t>;

// Least significant byte first, e.g. 0x11223344 gives 44 33 22 11; every wire offset in the
// expectations below assumes this order.
Bytes le32(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}
// Two bytes, low first: le16(0x1234) gives 34 12, the order of the 16-bit flags fields on the
// wire.
Bytes le16(uint16_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
}
// Reads back a little-endian word at `at`; there is no bounds check, so callers keep at + 4 within
// the buffer.
uint32_t load32(const Bytes& b, size_t at) {
  return uint32_t{b[at]} | (uint32_t{b[at + 1]} << 8) | (uint32_t{b[at + 2]} << 16) |
         (uint32_t{b[at + 3]} << 24);
}
// Overwrites four bytes in place, low byte first; the buffer must already hold at + 4 bytes.
void put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
// Each byte is its index plus `first`, wrapping at 256, so a byte's position can be read off its
// value: filled(4, 0xFE) is FE FF 00 01, and in filled(4100, 0) byte 4000 is 4000 mod 256 = 160.
Bytes filled(size_t n, uint8_t first) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(first + i);
  return b;
}
// A length-prefixed string in a buffer of `size` bytes.
Bytes prefixed(const std::string& text, size_t size) {
  // The text must be shorter than 256 and fit in size - 1 bytes; prefixed("abc", 256) is 03 'a'
  // 'b' 'c' followed by 252 zeros.
  Bytes b(size, 0);
  b[0] = static_cast<uint8_t>(text.size());
  std::memcpy(b.data() + 1, text.data(), text.size());
  return b;
}

// A caller buffer with guard bytes on both sides.
class Guarded {
 public:
  // Layout is 16 guard bytes of 0xCD, then `size` bytes of `fill`, then 16 more guard bytes; the
  // 0xA5 default lets a test tell which inner bytes the code under test wrote.
  explicit Guarded(size_t size, uint8_t fill = 0xA5)
      : bytes_(size + 2 * kGuard, fill), size_(size) {
    std::memset(bytes_.data(), kGuardByte, kGuard);
    std::memset(bytes_.data() + kGuard + size, kGuardByte, kGuard);
  }
  // Points past the front guard, so the code under test sees exactly `size` bytes.
  uint8_t* data() { return bytes_.data() + kGuard; }
  // Copies only the inner bytes, leaving both guard runs out of the comparison.
  Bytes contents() const { return Bytes(bytes_.begin() + kGuard, bytes_.begin() + kGuard + size_); }
  // Any write running past either end of the inner region changes a guard byte and makes this
  // false.
  bool guards_intact() const {
    for (size_t i = 0; i < kGuard; ++i) {
      if (bytes_[i] != kGuardByte || bytes_[kGuard + size_ + i] != kGuardByte) return false;
    }
    return true;
  }

 private:
  // Sixteen bytes on each side catch overruns of up to that length.
  static constexpr size_t kGuard = 16;
  static constexpr uint8_t kGuardByte = 0xCD;
  Bytes bytes_;
  size_t size_;
};

// Nearly every test below builds its fake agent from this config.
FakeAgent::Config desktop_pipe() {
  FakeAgent::Config config;
  config.desktop_pipe = true;
  return config;
}

// Every header field gets a distinct pattern so each can be found by value on the wire, e.g. first
// at wire 4 as 44 33 22 11; the body stays zero unless a test fills it.
StatusRecord record_for(int16_t code) {
  StatusRecord r;
  std::memset(&r, 0, sizeof r);
  std::memset(&r, 0x77, 8);  // the reserved bytes: whatever the caller left there
  r.first = 0x11223344;
  r.second = 0x5566;
  r.code = code;
  r.status = 0x0BADF00D;
  r.third = 0x99AABBCC;
  return r;
}

// The agent that records the request and answers with a status and no bytes: the record is then
// restored from its own packed copy, so only the request matters.
FakeReply status_only(int32_t status) {
  // No payload is set, so the reply carries only the status word.
  FakeReply reply;
  reply.status = status;
  return reply;
}

// ---- Packing ------------------------------------------------------------------------------

struct PackCase {
  const char* name;
  // The record's code field, which picks the body layout and is echoed at wire 10.
  int16_t code;
  // Fills the record; the buffers it points to live in `keep`.
  std::function<void(StatusRecord&, std::vector<Bytes>& keep)> fill;
  // The exact size the packed request must have: 92 for the plain code, 4000 for every code with
  // areas.
  size_t length;
  std::vector<std::pair<size_t, Bytes>> expect;  // wire offset -> bytes
};

// Lets gtest print a case by its name instead of dumping its bytes and function object.
void PrintTo(const PackCase& c, std::ostream* out) {
  *out << c.name;
}

class Packing : public ::testing::TestWithParam<PackCase> {};

// The fake answers -7 with no bytes, so the call returns -7 and the test only inspects the single
// recorded request.
TEST_P(Packing, PutsSlotsAndAreasWhereTheLayoutSays) {
  const PackCase& c = GetParam();
  FakeAgent fake(desktop_pipe(), [](const FakeRequest&) { return status_only(-7); });
  StatusRecord record = record_for(c.code);
  std::vector<Bytes> keep;
  // No case holds more than four buffers, so keep never grows past this reservation.
  keep.reserve(8);
  c.fill(record, keep);
  EXPECT_EQ(Orvex_Status(&record), -7);
  ASSERT_EQ(fake.requests().size(), 1u);
  const Bytes& wire = fake.requests()[0].payload;
  // Status records travel as operation 12; flat control records below use 13.
  EXPECT_EQ(fake.requests()[0].op, 12u);
  // ASSERT, so the header loads and the byte loop below never index past the payload.
  ASSERT_EQ(wire.size(), c.length);
  // The header, from the record.
  EXPECT_EQ(load32(wire, 0), 0u);
  EXPECT_EQ(load32(wire, 4), 0x11223344u);
  // Wire 8..11 is the 16-bit second field followed by the code, both low byte first: 0x5566
  // becomes 66 55.
  EXPECT_EQ(Bytes(wire.begin() + 8, wire.begin() + 12),
            (Bytes{0x66, 0x55, static_cast<uint8_t>(c.code), static_cast<uint8_t>(c.code >> 8)}));
  EXPECT_EQ(load32(wire, 12), 0u);
  EXPECT_EQ(load32(wire, 16), 0x0BADF00Du);
  EXPECT_EQ(load32(wire, 20), 0x99AABBCCu);
  // The header is copied from the wire so the check starts at 24; every body byte that no case
  // entry names must be zero.
  Bytes expected(c.length, 0);
  std::memcpy(expected.data(), wire.data(), 24);
  for (const auto& [offset, bytes] : c.expect) {
    std::memcpy(expected.data() + offset, bytes.data(), bytes.size());
  }
  // ASSERT stops at the first wrong byte instead of reporting up to 4000 failures.
  for (size_t i = 24; i < c.length; ++i) {
    ASSERT_EQ(wire[i], expected[i]) << "wire byte " << i;
  }
}

// The buffer moves into keep, so its storage lives as long as keep and the returned pointer stays
// valid through the call.
uint8_t* hold(std::vector<Bytes>& keep, Bytes bytes) {
  keep.push_back(std::move(bytes));
  return keep.back().data();
}

// Areas start at wire 68, right after the 24-byte header and 44 bytes of slots. Each present
// buffer takes the next free offset in slot order, and its slot holds that offset.
const PackCase kPackCases[] = {
    {"PlainVersion",
     ORVEX_CODE_VERSION,
     [](StatusRecord& r, std::vector<Bytes>&) {
       Bytes block = filled(60, 1);
       // The plain body is copied verbatim to wire 24..83, and bytes 84..91 stay zero.
       std::memcpy(r.body.plain.block, block.data(), 60);
     },
     92,
     {{24, filled(60, 1)}}},
    {"UserMessage",
     ORVEX_CODE_USER_MESSAGE,
     [](StatusRecord& r, std::vector<Bytes>& keep) {
       r.body.user_message.flags = 0x1234;
       // The string is sent as its length byte plus characters at 68, and slot 26 holds 68.
       r.body.user_message.text = hold(keep, prefixed("hello", 256));
       // Although set, the answer and result fields must not appear; the expected bytes at their
       // wire positions stay zero.
       r.body.user_message.answer = 0x5555;  // out only: not sent
       r.body.user_message.result = 0x66666666;
     },
     4000,
     {{24, le16(0x1234)}, {26, le32(68)}, {68, prefixed("hello", 256)}}},
    {"Log",
     ORVEX_CODE_LOG,
     [](StatusRecord& r, std::vector<Bytes>& keep) {
       r.body.log.text = hold(keep, filled(256, 9));
     },
     4000,
     {{24, le32(68)}, {68, filled(256, 9)}}},
    {"LogonAllOnesPasswordHasNoArea",
     ORVEX_CODE_LOGON,
     [](StatusRecord& r, std::vector<Bytes>& keep) {
       r.body.logon.name = hold(keep, filled(32, 0x40));
       // The all-ones value takes no area and leaves password slot 28 at zero, so name still gets
       // 68 and session goes to wire 32.
       r.body.logon.password = ORVEX_NO_BLOCK;
       r.body.logon.session = 7;
     },
     4000,
     {{24, le32(68)}, {32, le32(7)}, {68, filled(32, 0x40)}}},
    {"LogonBothBlocks",
     ORVEX_CODE_LOGON,
     [](StatusRecord& r, std::vector<Bytes>& keep) {
       r.body.logon.name = hold(keep, filled(32, 0x40));
       // Both blocks are sent: name occupies 68..99, so password starts at 68 + 32 = 100.
       r.body.logon.password = hold(keep, filled(256, 0x80));
     },
     4000,
     {{24, le32(68)}, {28, le32(100)}, {68, filled(32, 0x40)}, {100, filled(256, 0x80)}}},
    {"LogonPasswordOnlyStartsAt68",
     ORVEX_CODE_LOGON,
     [](StatusRecord& r, std::vector<Bytes>& keep) {
       // With no name there is no area before it, so the password takes the first offset, 68.
       r.body.logon.password = hold(keep, filled(256, 0x80));
     },
     4000,
     {{28, le32(68)}, {68, filled(256, 0x80)}}},
    {"SetTransport",
     ORVEX_CODE_SET_TRANSPORT,
     [](StatusRecord& r, std::vector<Bytes>& keep) {
       r.body.set_transport.flags = 0xBEEF;
       // Flags sit as 16 bits at 24, which puts the host slot at the unaligned offset 26 and
       // transport at 30.
       r.body.set_transport.host = hold(keep, prefixed("host-a", 256));
       r.body.set_transport.transport = 3;
       r.body.set_transport.extra[0] = 0x01020304;
       r.body.set_transport.extra[1] = 0x05060708;
     },
     4000,
     {{24, le16(0xBEEF)},
      {26, le32(68)},
      {30, le32(3)},
      {34, le32(0x01020304)},
      {38, le32(0x05060708)},
      {68, prefixed("host-a", 256)}}},
    {"SessionWithoutBuffersHasNoAreas",
     ORVEX_CODE_SESSION,
     [](StatusRecord& r, std::vector<Bytes>&) {
       // With no buffers, only the four input scalars appear, at 48, 56, 60 and 64.
       r.body.session.session = 5;
       r.body.session.flags = 0xF1;
       r.body.session.address = 0xF2;
       r.body.session.link = 0xF3;
       r.body.session.server = 0xE1;  // out only: not sent
       r.body.session.state = 0xE2;
       r.body.session.trust = 0xE3;
     },
     4000,
     {{48, le32(5)}, {56, le32(0xF1)}, {60, le32(0xF2)}, {64, le32(0xF3)}}},
    {"IndexedSessionAreasInOrder",
     ORVEX_CODE_IND_SESSION,
     [](StatusRecord& r, std::vector<Bytes>& keep) {
       // Offsets follow slot order: user at 68, host 68 + 32 = 100, zone 100 + 256 = 356, maid 356
       // + 256 = 612. Only room is reserved; no area bytes are copied, so the wire stays zero
       // there.
       r.body.session.user = hold(keep, filled(32, 1));  // out only: reserved, not sent
       r.body.session.host = hold(keep, filled(256, 1));
       r.body.session.zone = hold(keep, filled(256, 1));
       r.body.session.maid = hold(keep, filled(32, 1));
       r.body.session.session = 2;
     },
     4000,
     {{24, le32(68)}, {32, le32(100)}, {36, le32(356)}, {48, le32(2)}, {52, le32(612)}}},
    {"GetMessageSecondBufferOnlyStartsAt68",
     ORVEX_CODE_GET_MESSAGE,
     [](StatusRecord& r, std::vector<Bytes>& keep) {
       r.body.get_message.number = 42;
       // msgs is null and takes no area, so msgc in slot 32 starts at 68 and its 256 bytes are not
       // sent.
       r.body.get_message.msgc = hold(keep, filled(256, 3));
     },
     4000,
     {{24, le32(42)}, {32, le32(68)}}},
    {"AuditInfo",
     ORVEX_CODE_AUDIT_INFO,
     [](StatusRecord& r, std::vector<Bytes>& keep) {
       r.body.audit_info.cookie = 0xC0C0;
       r.body.audit_info.size = 100;
       // The counted data is output only: slot 32 gets 68 and size 100 is sent unchanged, but none
       // of the 100 bytes are.
       r.body.audit_info.data = hold(keep, filled(100, 1));
     },
     4000,
     {{24, le32(0xC0C0)}, {28, le32(100)}, {32, le32(68)}}},
    // An output-only counted area is never sent: a capacity beyond the record reserves the room
    // left, and the agent is told that room.
    {"AuditInfoCapacityBeyondTheRecord",
     ORVEX_CODE_AUDIT_INFO,
     [](StatusRecord& r, std::vector<Bytes>& keep) {
       // The room left after 68 is 4000 - 68 = 3932, so 100000 is cut to 3932 on the wire.
       r.body.audit_info.size = 100000;
       r.body.audit_info.data = hold(keep, Bytes(100000, 1));
     },
     4000,
     {{28, le32(3932)}, {32, le32(68)}, {68, Bytes(3932, 0)}}},
    {"PrefDataCapacityBeyondTheRecord",
     ORVEX_CODE_PREF_DATA,
     [](StatusRecord& r, std::vector<Bytes>& keep) {
       // One byte over the room is enough to be cut: 3933 becomes 3932.
       r.body.pref_data.size = 3933;
       r.body.pref_data.data = hold(keep, Bytes(3933, 1));
     },
     4000,
     {{32, le32(3932)}, {36, le32(68)}}},
    {"AuditListResponseTakesTheRoomLeft",
     ORVEX_CODE_AUDIT_LIST,
     [](StatusRecord& r, std::vector<Bytes>& keep) {
       // Only 03 'a' 'b' 'c' is copied, but the key keeps its full 256 bytes (68..323), so the
       // request block lands at 324.
       r.body.audit_list.key = hold(keep, prefixed("abc", 256));
       r.body.audit_list.request_size = 5;
       r.body.audit_list.request = hold(keep, filled(5, 0x31));
       r.body.audit_list.response_size = 5000;
       // The response follows the 5-byte request at 324 + 5 = 329, and its count is cut to 4000 -
       // 329 = 3671.
       r.body.audit_list.response = hold(keep, Bytes(5000, 1));
     },
     4000,
     {{28, le32(68)},
      {32, le32(5)},
      {36, le32(324)},
      {40, le32(3671)},
      {44, le32(329)},
      {68, Bytes{3, 'a', 'b', 'c'}},
      {324, filled(5, 0x31)}}},
    {"AuditList",
     ORVEX_CODE_AUDIT_LIST,
     [](StatusRecord& r, std::vector<Bytes>& keep) {
       r.body.audit_list.what = 9;
       Bytes key = prefixed("abc", 256);
       // Only the length byte and its three characters are copied; this byte at 200 must stay zero
       // on the wire.
       key[200] = 0xEE;  // beyond the string: not sent
       r.body.audit_list.key = hold(keep, key);
       r.body.audit_list.request_size = 5;
       r.body.audit_list.request = hold(keep, filled(5, 0x31));
       // A count within the room is sent unchanged.
       r.body.audit_list.response_size = 10;
       r.body.audit_list.response = hold(keep, filled(10, 1));
     },
     4000,
     {{24, le32(9)},
      {28, le32(68)},
      {32, le32(5)},
      {36, le32(324)},
      {40, le32(10)},
      {44, le32(329)},
      {68, Bytes{3, 'a', 'b', 'c'}},
      {324, filled(5, 0x31)}}},
    {"PrefData",
     ORVEX_CODE_PREF_DATA,
     [](StatusRecord& r, std::vector<Bytes>& keep) {
       r.body.pref_data.what = 0x61626364;
       r.body.pref_data.mark = 77;
       // A count equal to the room is kept as is; the next case shows 3933 is cut.
       r.body.pref_data.size = 3932;  // exactly the room there is
       r.body.pref_data.data = hold(keep, Bytes(3932, 1));
     },
     4000,
     {{24, le32(0x61626364)}, {28, le32(77)}, {32, le32(3932)}, {36, le32(68)}}},
};

// Test names come from the case names, so a failure reads as
// Codes/Packing.PutsSlotsAndAreasWhereTheLayoutSays/UserMessage.
INSTANTIATE_TEST_SUITE_P(Codes, Packing, ::testing::ValuesIn(kPackCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An unknown code, a sent block larger than the 3932-byte room, and a size whose sum with an
// offset would wrap 32 bits all return NO_MEMORY. They leave the record byte-for-byte unchanged
// and send nothing.
TEST(StatusPacking, RefusesWhatItCannotPackWithoutSendingOrTouchingTheRecord) {
  FakeAgent fake(desktop_pipe());
  std::vector<uint8_t> big(4000);
  StatusRecord unknown = record_for(0x4100);
  StatusRecord too_big = record_for(ORVEX_CODE_AUDIT_LIST);
  too_big.body.audit_list.request_size = 3933;  // a block that is sent must fit
  too_big.body.audit_list.request = big.data();
  StatusRecord list_too_big = record_for(ORVEX_CODE_AUDIT_LIST);
  // 68 + 0xFFFFFFFF wraps to 67 in 32 bits; this size must still be refused.
  list_too_big.body.audit_list.request_size = 0xFFFFFFFF;
  list_too_big.body.audit_list.request = big.data();
  for (StatusRecord* r : {&unknown, &too_big, &list_too_big}) {
    // A snapshot of the whole record, padding and reserved bytes included, for the memcmp after
    // the call.
    const StatusRecord before = *r;
    EXPECT_EQ(Orvex_Status(r), NO_MEMORY);
    EXPECT_EQ(std::memcmp(r, &before, sizeof before), 0);
  }
  // A null record is a parameter error, not a memory error.
  EXPECT_EQ(Orvex_Status(nullptr), PARAM_ERROR);
  EXPECT_THAT(fake.requests(), IsEmpty());
}

// While heap is alive the allocation fails, so the call gives up with NO_MEMORY before any request
// reaches the fake.
TEST(StatusPacking, NoMemoryForTheWireRecordIsRefused) {
  FakeAgent fake(desktop_pipe());
  StatusRecord r = record_for(ORVEX_CODE_VERSION);
  test::FailingHeap heap(1);
  EXPECT_EQ(Orvex_Status(&r), NO_MEMORY);
  EXPECT_THAT(fake.requests(), IsEmpty());
}

// ---- Unpacking ----------------------------------------------------------------------------

// An answer built from the request: the agent's changes applied to the bytes it received.
FakeAgent::Handler answering(std::function<void(Bytes&)> change, int32_t status = 0) {
  // Echoing the request makes every slot offset the packer chose readable by `change`. The payload
  // is at least 20 bytes before word 16 is cleared, so put32 stays in range for short requests.
  return [change, status](const FakeRequest& request) {
    FakeReply reply;
    reply.status = status;
    reply.payload = request.payload;
    if (reply.payload.size() >= 20) put32(reply.payload, 16, 0);  // the operation succeeded
    change(reply.payload);
    return reply;
  };
}

// Body bytes are set to 0xB0 and the answered status to 5. Wire byte 24 lands at record byte 32,
// and only record bytes 32..63 take the answer; the block's tail at 64..91 keeps its 0x11.
TEST(StatusUnpacking, PlainAnswerRefillsTheRecordSizeOnly) {
  FakeAgent fake(desktop_pipe(), answering([](Bytes& w) {
                   for (size_t i = 24; i < w.size(); ++i) w[i] = 0xB0;
                   put32(w, 16, 5);  // the operation's own result
                 }));
  StatusRecord r = record_for(ORVEX_CODE_VERSION);
  std::memset(r.body.plain.block, 0x11, 60);
  // The return value is the status field from the answer, not the reply's transport status, which
  // is 0.
  EXPECT_EQ(Orvex_Status(&r), 5) << "the record's status field, as answered";
  const auto* body = reinterpret_cast<const uint8_t*>(&r);
  for (int i = 32; i < 64; ++i) EXPECT_EQ(body[i], 0xB0) << i;
  for (int i = 64; i < 92; ++i) EXPECT_EQ(body[i], 0x11) << i << ": beyond the record size";
  EXPECT_EQ(value_of(r.first), 0x11223344u);
  // A plain code retains no buffer after a full answer.
  EXPECT_EQ(value_of(r.retained), nullptr);
}

TEST(StatusUnpacking, AnswersGoIntoTheCallersBuffersAndPointersComeBack) {
  // Each area is written at the offset the packer stored in its slot: user at slot 24, host at
  // slot 32 and maid at slot 52.
  FakeAgent fake(desktop_pipe(), answering([](Bytes& w) {
                   put32(w, 28, 0xE1);  // server
                   put32(w, 40, 0xE2);  // state
                   put32(w, 44, 0xE3);  // trust
                   put32(w, 48, 9);     // session
                   put32(w, 56, 0xF1);
                   // Thirty-one characters plus the length byte fill the 32-byte user area
                   // exactly; host does the same with 255 in 256.
                   const Bytes user = prefixed(std::string(31, 'u'), 32);
                   std::memcpy(w.data() + load32(w, 24), user.data(), 32);
                   const Bytes host = prefixed(std::string(255, 'h'), 256);
                   std::memcpy(w.data() + load32(w, 32), host.data(), 256);
                   w[load32(w, 52)] = 0;  // an empty maid
                 }));
  StatusRecord r = record_for(ORVEX_CODE_SESSION);
  Guarded user(32), host(256), maid(32);
  r.body.session.user = user.data();
  r.body.session.host = host.data();
  r.body.session.maid = maid.data();
  r.body.session.session = 9;
  // The unary plus turns the captureless lambda into a plain function pointer, which the record
  // can store and EXPECT_EQ can compare.
  auto completion = +[](StatusRecord*) {};
  r.completion = completion;
  EXPECT_EQ(Orvex_Status(&r), 0);
  EXPECT_EQ(value_of(r.body.session.user), user.data());
  EXPECT_EQ(value_of(r.body.session.host), host.data());
  // Zone was never set, so it had no area and remains null.
  EXPECT_EQ(value_of(r.body.session.zone), nullptr);
  EXPECT_EQ(value_of(r.body.session.maid), maid.data());
  EXPECT_EQ(user.contents(), prefixed(std::string(31, 'u'), 32));
  EXPECT_EQ(host.contents(), prefixed(std::string(255, 'h'), 256));
  EXPECT_EQ(maid.contents()[0], 0);
  // Only the length byte and its characters are copied; an empty string copies one byte.
  EXPECT_EQ(maid.contents()[1], 0xA5) << "only the length byte and its characters are copied";
  EXPECT_TRUE(user.guards_intact() && host.guards_intact() && maid.guards_intact());
  EXPECT_EQ(value_of(r.body.session.server), 0xE1u);
  EXPECT_EQ(value_of(r.body.session.state), 0xE2u);
  EXPECT_EQ(value_of(r.body.session.trust), 0xE3u);
  EXPECT_EQ(value_of(r.body.session.flags), 0xF1u);
  // The completion pointer survives a full answer, unlike the empty-answer case below.
  EXPECT_EQ(value_of(r.completion), completion);
  EXPECT_EQ(value_of(r.retained), nullptr);
}

TEST(StatusUnpacking, CountedAreasCopyTheReturnedCount) {
  // The answer returns a count of 3 in slot 32 and a mark at 28, with three bytes at the data
  // area, 68.
  FakeAgent fake(desktop_pipe(), answering([](Bytes& w) {
                   put32(w, 32, 3);  // pref size returned
                   put32(w, 28, 0x4D);
                   std::memcpy(w.data() + 68, "xyz", 3);
                 }));
  StatusRecord r = record_for(ORVEX_CODE_PREF_DATA);
  Guarded data(10);
  r.body.pref_data.size = 10;
  r.body.pref_data.data = data.data();
  EXPECT_EQ(Orvex_Status(&r), 0);
  EXPECT_EQ(value_of(r.body.pref_data.size), 3u);
  EXPECT_EQ(value_of(r.body.pref_data.mark), 0x4Du);
  const Bytes got = data.contents();
  // Only the returned count is copied, so the fourth byte keeps its 0xA5 fill.
  EXPECT_EQ(Bytes(got.begin(), got.begin() + 4), (Bytes{'x', 'y', 'z', 0xA5}));
  EXPECT_TRUE(data.guards_intact());
}

TEST(StatusUnpacking, LogonAnswerOfNoneSetsAllOnes) {
  // An all-ones offset in the password slot stands for no block.
  FakeAgent fake(desktop_pipe(), answering([](Bytes& w) { put32(w, 28, 0xFFFFFFFF); }));
  StatusRecord r = record_for(ORVEX_CODE_LOGON);
  Guarded name(32), password(256);
  std::memset(name.data(), 'n', 32);
  r.body.logon.name = name.data();
  r.body.logon.password = password.data();
  EXPECT_EQ(Orvex_Status(&r), 0);
  EXPECT_EQ(value_of(r.body.logon.password), ORVEX_NO_BLOCK);
  EXPECT_EQ(value_of(r.body.logon.name), name.data());
  // The echoed name area holds the bytes that were sent, so the caller's buffer is refilled with
  // the same 'n's.
  EXPECT_EQ(name.contents(), Bytes(32, 'n'));
}

// With no agent, the call fails with AGENT_UNREACHABLE and the record is rebuilt from its packed
// copy. Header fields, completion, scalars, pointers and caller buffers all come back as they
// were.
TEST(StatusUnpacking, TransportFailureRestoresTheRecordFromItsPackedCopy) {
  FakeAgent::Config none;
  none.kind = FakeAgent::Kind::kNone;
  FakeAgent fake(none);
  StatusRecord r = record_for(ORVEX_CODE_LOGON);
  Guarded name(32), password(256);
  std::memset(name.data(), 'n', 32);
  std::memset(password.data(), 'p', 256);
  r.body.logon.name = name.data();
  r.body.logon.password = password.data();
  r.body.logon.session = 3;
  auto completion = +[](StatusRecord*) {};
  r.completion = completion;
  EXPECT_EQ(Orvex_Status(&r), AGENT_UNREACHABLE);
  EXPECT_EQ(value_of(r.retained), nullptr) << "the reserved bytes end up 0";
  EXPECT_EQ(value_of(r.first), 0x11223344u);
  EXPECT_EQ(value_of(r.second), 0x5566);
  EXPECT_EQ(value_of(r.code), ORVEX_CODE_LOGON);
  EXPECT_EQ(value_of(r.status), 0x0BADF00D);
  EXPECT_EQ(value_of(r.third), 0x99AABBCCu);
  EXPECT_EQ(value_of(r.completion), completion);
  EXPECT_EQ(value_of(r.body.logon.session), 3u);
  EXPECT_EQ(value_of(r.body.logon.name), name.data());
  EXPECT_EQ(name.contents(), Bytes(32, 'n'));
  EXPECT_EQ(password.contents(), Bytes(256, 'p'));
}

TEST(StatusUnpacking, AgentStatusComesWithItsAnswerUnpacked) {
  FakeAgent fake(desktop_pipe(), answering(
                                     [](Bytes& w) {
                                       // As a signed 32-bit value, 0xFFFFF940 is 0x100000000 -
                                       // 1728, so the record's status field and the reply's status
                                       // agree.
                                       put32(w, 16, 0xFFFFF940);  // -1728 in the record too
                                       put32(w, 24, 0x77);
                                       // msgs is null, so slot 32 holds 68, the first area offset.
                                       std::memcpy(w.data() + load32(w, 32), "\x02hi", 3);
                                     },
                                     -1728));
  StatusRecord r = record_for(ORVEX_CODE_GET_MESSAGE);
  Guarded msgc(256);
  r.body.get_message.msgc = msgc.data();
  // A nonzero agent status is returned, and the answer is still unpacked into number and msgc.
  EXPECT_EQ(Orvex_Status(&r), -1728);
  EXPECT_EQ(value_of(r.status), -1728);
  EXPECT_EQ(value_of(r.body.get_message.number), 0x77u);
  const Bytes got = msgc.contents();
  EXPECT_EQ(Bytes(got.begin(), got.begin() + 4), (Bytes{2, 'h', 'i', 0}))
      << "the whole 256-byte area is copied back";
}

TEST(StatusUnpacking, EmptyAnswerLeavesPointersIntoTheRetainedBufferUntilReleased) {
  // The default handler answers status 0 with no payload, so the record is rebuilt from its packed
  // copy.
  FakeAgent fake(desktop_pipe());  // status 0, no bytes
  StatusRecord r = record_for(ORVEX_CODE_LOGON);
  Guarded name(32);
  std::memset(name.data(), 'n', 32);
  r.body.logon.name = name.data();
  r.completion = +[](StatusRecord*) {};
  // The packed copy's status field, 0x0BADF00D from record_for, becomes the result.
  EXPECT_EQ(Orvex_Status(&r), 0x0BADF00D) << "the status field of the packed copy";
  EXPECT_EQ(value_of(r.completion), nullptr);
  ASSERT_NE(r.retained, nullptr);
  // Name now points at its area, offset 68, inside the retained buffer, which still holds the 'n's
  // that were sent.
  EXPECT_EQ(value_of(r.body.logon.name), static_cast<uint8_t*>(r.retained) + 68);
  EXPECT_EQ(Bytes(r.body.logon.name, r.body.logon.name + 32), Bytes(32, 'n'));
  EXPECT_EQ(value_of(r.body.logon.password), nullptr);
  // Release frees the retained buffer and nulls every pointer into it. A second release and a null
  // record are both no-ops.
  Orvex_StatusRelease(&r);
  EXPECT_EQ(value_of(r.retained), nullptr);
  EXPECT_EQ(value_of(r.body.logon.name), nullptr) << "no pointer into the freed buffer is left";
  Orvex_StatusRelease(&r);  // nothing left to free
  Orvex_StatusRelease(nullptr);

  // A plain code has nothing that could point into the buffer: it is not kept.
  StatusRecord plain = record_for(ORVEX_CODE_GET_OPTIONS);
  // Its packed copy still supplies the status, but no buffer is retained.
  EXPECT_EQ(Orvex_Status(&plain), 0x0BADF00D);
  EXPECT_EQ(value_of(plain.retained), nullptr);
}

// ---- Malformed answers ----------------------------------------------------------------------

struct BadCase {
  const char* name;
  std::function<void(Bytes&)> change;
};

class MalformedAnswer : public ::testing::TestWithParam<BadCase> {};

// Audit list exercises all three area kinds: key string at 68..323, an 8-byte request at 324..331,
// and a 16-byte counted response whose slot 44 holds 332. Any defect makes both the return and the
// status field PARAM_ERROR, changes no other field, and writes no caller buffer.
TEST_P(MalformedAnswer, WritesNoCallerBufferAndFailsTheRecord) {
  FakeAgent fake(desktop_pipe(), answering(GetParam().change));
  // One record with every kind of area: audit list (string, block, counted).
  StatusRecord r = record_for(ORVEX_CODE_AUDIT_LIST);
  Guarded key(256), request(8), response(16);
  key.data()[0] = 0;
  r.body.audit_list.key = key.data();
  r.body.audit_list.request_size = 8;
  r.body.audit_list.request = request.data();
  r.body.audit_list.response_size = 16;
  r.body.audit_list.response = response.data();
  // The copy of the record, and the buffer contents on the next line, are what the failed call
  // must leave unchanged.
  const StatusRecord before = r;
  const Bytes key_before = key.contents(), response_before = response.contents();

  EXPECT_EQ(Orvex_Status(&r), PARAM_ERROR);
  EXPECT_EQ(value_of(r.status), PARAM_ERROR);
  StatusRecord expected = before;
  expected.status = PARAM_ERROR;
  EXPECT_EQ(std::memcmp(&r, &expected, sizeof r), 0) << "every other field as it was";
  EXPECT_EQ(key.contents(), key_before);
  EXPECT_EQ(response.contents(), response_before);
  EXPECT_TRUE(key.guards_intact() && response.guards_intact());
}

// Counts and offsets traced: 17 exceeds the 16 response bytes sent; offset 4000 is the record's
// end; offset 12 lies in the header; 3800 + 256 = 4056 runs past 4000; 19 bytes cut the status
// word at 16..19; byte 10 is the code's low byte.
INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedAnswer,
    ::testing::Values(BadCase{"CountLargerThanSent", [](Bytes& w) { put32(w, 40, 17); }},
                      BadCase{"CountRunsPastTheRecord",
                              [](Bytes& w) {
                                // 3990 + 16 = 4006, past the 4,000-byte record, even though the
                                // count itself equals what was sent.
                                put32(w, 44, 3990);
                                put32(w, 40, 16);
                              }},
                      BadCase{"OffsetOutsideTheRecord", [](Bytes& w) { put32(w, 44, 4000); }},
                      BadCase{"OffsetIntoTheHeader", [](Bytes& w) { put32(w, 28, 12); }},
                      BadCase{"AreaRunsPastTheEnd", [](Bytes& w) { put32(w, 28, 3800); }},
                      BadCase{"AnswerEndsBeforeItsStatus", [](Bytes& w) { w.resize(19); }},
                      BadCase{"OtherCallCode", [](Bytes& w) { w[10] = 0x06; }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Answers that end early --------------------------------------------------------------
//
// The agent's answer overwrites the start of the packed request; what it did not send is the
// request's own bytes, never delivered as an answer. Its status reaches the caller, the fields
// and areas that arrived whole are delivered, and the rest keep what they held.
struct EarlyCase {
  const char* name;
  size_t length;        // bytes of the answer
  int32_t transport;    // the basket's status word
  bool third_arrived;   // the header's third word
  bool number_arrived;  // the scalar at wire 24
  bool first_area;      // 256 bytes at 68
  bool second_area;     // 256 bytes at 324
};

// Prints the case name in test output instead of its raw fields.
void PrintTo(const EarlyCase& c, std::ostream* out) {
  *out << c.name;
}

class EarlyAnswer : public ::testing::TestWithParam<EarlyCase> {};

// The answer sets status 0x55 at 16, third 0x3333 at 20, number 0x77 at 24, "hi" in msgs at 68 and
// "abc" in msgc at 324, then is cut to c.length bytes.
TEST_P(EarlyAnswer, HandsOverTheStatusAndOnlyWhatArrived) {
  const EarlyCase& c = GetParam();
  FakeAgent fake(desktop_pipe(), answering(
                                     [&c](Bytes& w) {
                                       put32(w, 16, 0x55);
                                       put32(w, 20, 0x3333);
                                       put32(w, 24, 0x77);
                                       std::memcpy(w.data() + 68, "\x02hi", 3);
                                       std::memcpy(w.data() + 324,
                                                   "\x03"
                                                   "abc",
                                                   4);
                                       // Cutting after the changes drops any of them past the
                                       // length, as an agent's short answer would.
                                       w.resize(c.length);
                                     },
                                     c.transport));
  // The server message record: a number, then two 256-byte output areas.
  StatusRecord r = record_for(ORVEX_CODE_GET_MESSAGE);
  Guarded msgs(256), msgc(256);
  r.body.get_message.number = 5;
  r.body.get_message.msgs = msgs.data();
  r.body.get_message.msgc = msgc.data();
  const Bytes msgs_before = msgs.contents(), msgc_before = msgc.contents();

  // Every length keeps the status word at 16..19, so 0x55 comes either from the transport status
  // or from the record.
  EXPECT_EQ(Orvex_Status(&r), 0x55) << "the agent's status, from the basket or the record";
  EXPECT_EQ(value_of(r.status), 0x55);
  EXPECT_EQ(value_of(r.first), 0x11223344u);
  // The third word occupies wire 20..23 and counts only when all four bytes arrived, i.e. length
  // 24 or more.
  EXPECT_EQ(value_of(r.third), c.third_arrived ? 0x3333u : 0x99AABBCCu);
  EXPECT_EQ(value_of(r.body.get_message.number), c.number_arrived ? 0x77u : 5u);
  EXPECT_EQ(value_of(r.body.get_message.msgs), msgs.data());
  EXPECT_EQ(value_of(r.body.get_message.msgc), msgc.data());
  const Bytes got_msgs = msgs.contents(), got_msgc = msgc.contents();
  if (c.first_area) {
    EXPECT_EQ(Bytes(got_msgs.begin(), got_msgs.begin() + 4), (Bytes{2, 'h', 'i', 0}));
  } else {
    EXPECT_EQ(got_msgs, msgs_before) << "bytes that never arrived are not delivered";
  }
  if (c.second_area) {
    EXPECT_EQ(Bytes(got_msgc.begin(), got_msgc.begin() + 4), (Bytes{3, 'a', 'b', 'c'}));
  } else {
    EXPECT_EQ(got_msgc, msgc_before) << "bytes that never arrived are not delivered";
  }
  EXPECT_TRUE(msgs.guards_intact() && msgc.guards_intact());
  EXPECT_EQ(value_of(r.retained), nullptr);
}

// An area counts only if whole: msgs needs 68 + 256 = 324 bytes, so 323 leaves it untouched, and
// msgc needs 580, so 579 does.
INSTANTIATE_TEST_SUITE_P(
    Cases, EarlyAnswer,
    ::testing::Values(EarlyCase{"StatusWordOnly", 20, 0, false, false, false, false},
                      EarlyCase{"HeaderOnly", 24, 0, true, false, false, false},
                      EarlyCase{"HeaderOnlyWithTheAgentsStatus", 24, 0x55, true, false, false,
                                false},
                      EarlyCase{"FixedBody", 68, 0, true, true, false, false},
                      EarlyCase{"FixedBodyWithTheAgentsStatus", 68, 0x55, true, true, false, false},
                      EarlyCase{"FirstAreaCut", 323, 0, true, true, false, false},
                      EarlyCase{"FirstArea", 324, 0, true, true, true, false},
                      EarlyCase{"SecondAreaCut", 579, 0x55, true, true, true, false},
                      EarlyCase{"BothAreas", 580, 0, true, true, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A counted area whose bytes did not all arrive keeps the caller's buffer and count together.
TEST(StatusUnpacking, CountedAreaCutShortKeepsItsBufferAndCount) {
  // Cut after the count (its slot missing), and inside the bytes it counts.
  for (const size_t cut : {36, 72}) {
    // At 36 the count slot at 32..35 arrived but the data slot at 36 did not. At 72 only four of
    // the eight counted bytes at 68 arrived. Either way, size stays 10 and the buffer is
    // untouched.
    SCOPED_TRACE(cut);
    FakeAgent fake(desktop_pipe(), answering([cut](Bytes& w) {
                     put32(w, 32, 8);  // eight bytes returned ...
                     std::memcpy(w.data() + 68, "abcd", 4);
                     w.resize(cut);  // ... of which at most four arrived
                   }));
    StatusRecord r = record_for(ORVEX_CODE_PREF_DATA);
    Guarded data(10);
    r.body.pref_data.size = 10;
    r.body.pref_data.data = data.data();
    const Bytes before = data.contents();
    EXPECT_EQ(Orvex_Status(&r), 0);
    EXPECT_EQ(value_of(r.body.pref_data.size), 10u);
    EXPECT_EQ(value_of(r.body.pref_data.data), data.data());
    EXPECT_EQ(data.contents(), before);
    EXPECT_TRUE(data.guards_intact());
  }
}

TEST(StatusUnpacking, StringLengthPastItsAreaFailsTheRecord) {
  // A length byte of 32 needs 33 bytes, one more than the 32-byte user area holds, so the answer
  // is rejected.
  FakeAgent fake(desktop_pipe(), answering([](Bytes& w) { w[load32(w, 24)] = 32; }));
  StatusRecord r = record_for(ORVEX_CODE_SESSION);
  Guarded user(32);
  r.body.session.user = user.data();
  const Bytes before = user.contents();
  EXPECT_EQ(Orvex_Status(&r), PARAM_ERROR);
  EXPECT_EQ(user.contents(), before);
  EXPECT_EQ(value_of(r.body.session.user), user.data());
}

// Calls pack and unpack directly; an answer one byte longer than the wire record is refused and
// marks the record's status.
TEST(StatusUnpacking, AnswerLongerThanTheWireRecordIsRefused) {
  StatusRecord r = record_for(ORVEX_CODE_VERSION);
  uint8_t* wire = nullptr;
  uint32_t length = 0;
  ASSERT_TRUE(status_pack(&r, &wire, &length));
  EXPECT_EQ(status_unpack(&r, wire, kWireSize + 1), PARAM_ERROR);
  EXPECT_EQ(value_of(r.status), PARAM_ERROR);
}

// ---- Flat records and Orvex_Control ---------------------------------------------------------

TEST(StatusFlat, SendsTheRecordAndReceivesTheAnswer) {
  // The answer's status sits at offset 24 in the flat record's layout; 0x1234 there becomes the
  // return value.
  Bytes answer(40, 0);
  put32(answer, 24, 0x1234);
  FakeAgent fake(desktop_pipe(), [&](const FakeRequest&) {
    FakeReply reply;
    reply.payload = answer;
    return reply;
  });
  // Index-valued bytes show what is overwritten: the first 40 take the answer, and byte 4000 keeps
  // 160 because only 4000 bytes are sent.
  Bytes flat = filled(4100, 0);
  EXPECT_EQ(Orvex_StatusFlat(flat.data()), 0x1234) << "the answer's status field";
  EXPECT_EQ(Bytes(flat.begin(), flat.begin() + 40), answer);
  EXPECT_EQ(flat[40], 40) << "bytes after the answer stay";
  EXPECT_EQ(flat[4000], static_cast<uint8_t>(4000)) << "nothing past 4,000 bytes";
  ASSERT_EQ(fake.requests().size(), 1u);
  EXPECT_EQ(fake.requests()[0].op, 12u);
  const Bytes sent = filled(4000, 0);
  // Exactly the first 4000 bytes of the flat record are sent, with no repacking.
  EXPECT_EQ(fake.requests()[0].payload, sent);

  // The same 40-byte answer with status 0 now serves the control call, which travels as operation
  // 13.
  put32(answer, 24, 0);
  EXPECT_EQ(Orvex_ControlFlat(flat.data()), 0);
  EXPECT_EQ(fake.requests()[1].op, 13u);
  // A reply with no bytes passes the transport status -9 through and leaves the flat buffer alone.
  fake.set_handler([](const FakeRequest&) { return status_only(-9); });
  EXPECT_EQ(Orvex_ControlFlat(flat.data()), -9);
  EXPECT_EQ(Orvex_StatusFlat(nullptr), PARAM_ERROR);
}

// The structured control call always returns NO_MEMORY, even for null, and never reaches the
// agent: fake.calls stays empty.
TEST(StatusControl, IsRefusedWithoutContactingAnyone) {
  FakeAgent fake(desktop_pipe());
  StatusRecord r = record_for(ORVEX_CODE_VERSION);
  EXPECT_EQ(Orvex_Control(&r), NO_MEMORY);
  EXPECT_EQ(Orvex_Control(nullptr), NO_MEMORY);
  EXPECT_THAT(fake.calls(), IsEmpty());
}

}  // namespace
}  // namespace orvex
