/*
 * Tests the request round trip. key_apic_start builds a request: a "rqst" APIC container holding
 * four envelope entries, among them the event code and the session. Parameters are appended with
 * ntld_append_*, and key_apic_call sends the bytes to a FakeAgent on op 700. The call then parses
 * the answer into an OrvexReply, which is read with ntld_get_* and freed with key_apic_stop.
 * Requests are reference counted, and each call consumes exactly one reference whatever happens. A
 * failed call leaves the caller's reply pointer as it was, and malformed replies, allocation
 * failures forced by FailingHeap and a missing agent each give a fixed status.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "messages/ntld.h"
#include "tests/support/wire_bytes.h"
#include "orvex/orvex.h"
#include "tests/support/failing_heap.h"
#include "tests/support/fake_agent.h"

namespace orvex {
namespace {

using test::be32;
using test::Bytes;
using test::cat;
using test::FakeAgent;
using test::FakeReply;
using test::FakeRequest;
using test::head;

// The request of event code 0x410D for session 0, byte for byte.
const Bytes kWorkedExample = {
    0x72, 0x71, 0x73, 0x74, 0x41, 0x50, 0x49, 0x43, 0x00, 0x00, 0x00, 0x40,  // "rqst" APIC 64
    0x77, 0x68, 0x6F, 0x6E, 0x63, 0x74, 0x61, 0x67, 0x00, 0x00, 0x00, 0x04,  // "whon" ctag 4
    0x5A, 0x4E, 0x72, 0x71,                                                  // "ZNrq"
    0x77, 0x68, 0x6F, 0x76, 0x6C, 0x6F, 0x6E, 0x67, 0x00, 0x00, 0x00, 0x04,  // "whov" long 4
    0x00, 0x00, 0x62, 0x00,                                                  //
    0x63, 0x6F, 0x64, 0x65, 0x6C, 0x6F, 0x6E, 0x67, 0x00, 0x00, 0x00, 0x04,  // "code" long 4
    0x00, 0x00, 0x41, 0x0D,                                                  //
    0x73, 0x65, 0x73, 0x73, 0x6C, 0x6F, 0x6E, 0x67, 0x00, 0x00, 0x00, 0x04,  // "sess" long 4
    0x00, 0x00, 0x00, 0x00,                                                  //
};

// A well-formed reply: "code" = 0x1234 and "name" = "alice".
const Bytes kReply = cat({head("rply", "APIC", 36), head("code", "long", 4), be32(0x1234),
                          head("name", "text", 5), Bytes{'a', 'l', 'i', 'c', 'e', 0, 0, 0}});

// Builds a fake agent answer with the given status and raw payload bytes.
FakeReply answer(int32_t status, Bytes payload) {
  FakeReply reply;
  reply.status = status;
  reply.payload = std::move(payload);
  return reply;
}

// A non-null marker put into the reply pointer before a call, so a test can tell whether
// key_apic_call stored anything; it is never freed.
OrvexReply* const kUntouched = reinterpret_cast<OrvexReply*>(uintptr_t{0x5A5A});

// Reads the request's reference count straight from its header.
int32_t refs(OrvexNtld* request) {
  return request->header.refs;
}

// An agent that answers every request with `reply_`.
class RoundtripTest : public ::testing::Test {
 protected:
  // The handler reads reply_ through this when a request arrives, so a test can change reply_
  // before each key_apic_call.
  FakeAgent fake_{FakeAgent::Config{}, [this](const FakeRequest&) { return reply_; }};
  FakeReply reply_ = answer(0, kReply);
};

TEST(RoundtripStart, WritesTheRequestEnvelopeAndLeavesItOpen) {
  // Start returns a request with one reference and the "rqst" container still open for parameters.
  OrvexNtld* request = key_apic_start(0x410D, 0);
  ASSERT_NE(request, nullptr);
  EXPECT_EQ(refs(request), 1);
  EXPECT_EQ(request->open_head, 0u) << "\"rqst\" stays open for the caller's parameters";
  // 76 bytes are the 12-byte top head plus four 16-byte entries, each a 12-byte head and a 4-byte
  // value, so the top length reads 64.
  ASSERT_EQ(ntld_wire_length(request), 76u);
  EXPECT_EQ(Bytes(request->bytes, request->bytes + 76), kWorkedExample);
  request->header.release(&request->header);
}

TEST_F(RoundtripTest, SendsTheWorkedExampleOnOp700AndHandsBackTheReply) {
  OrvexReply* reply = kUntouched;
  // The request goes straight from key_apic_start into the call, which consumes its only
  // reference.
  ASSERT_EQ(key_apic_call(key_apic_start(0x410D, 0), &reply), 0);
  ASSERT_EQ(fake_.requests().size(), 1u);
  EXPECT_EQ(fake_.requests()[0].op, 700u);
  EXPECT_EQ(fake_.requests()[0].payload, kWorkedExample);

  ASSERT_NE(reply, kUntouched);
  ASSERT_NE(reply, nullptr);
  // The reply object is the received bytes themselves, so its data pointer equals the reply and
  // matches kReply byte for byte.
  EXPECT_EQ(key_apic_getdata(reply), static_cast<void*>(reply));
  EXPECT_EQ(std::memcmp(key_apic_getdata(reply), kReply.data(), kReply.size()), 0);
  EXPECT_EQ(ntld_get_long(reply, fourcc("code")), 0x1234u);
  char name[32];
  // ntld_get_text is given a limit of 31 inside a 32-byte buffer.
  ntld_get_text(reply, fourcc("name"), name, 31);
  EXPECT_STREQ(name, "alice");
  key_apic_stop(reply);
}

TEST_F(RoundtripTest, ParametersAppendedUnderASecondReferenceLandInsideTheRequest) {
  OrvexNtld* request = key_apic_start(0x4106, 3);
  ASSERT_NE(request, nullptr);
  // key_apic_getntld returns the same request with a second reference; appends through it land in
  // the shared bytes, and releasing it brings the count back to 1 for the call to consume.
  OrvexNtld* second = key_apic_getntld(request);
  EXPECT_EQ(second, request);
  EXPECT_EQ(refs(request), 2);
  ntld_append_text(second, fourcc("name"), "bob");
  second->header.release(&second->header);
  EXPECT_EQ(refs(request), 1);

  ASSERT_EQ(key_apic_call(request, nullptr), 0);
  ASSERT_EQ(fake_.requests().size(), 1u);
  const Bytes& sent = fake_.requests()[0].payload;
  // One parameter adds a 16-byte entry ("name" text 3: a 12-byte head, then "bob" and its
  // terminator), so the top length becomes 64 + 16 = 80 while "sess" stays at offsets 60 to 76,
  // ahead of it.
  ASSERT_EQ(sent.size(), 76u + 16);
  EXPECT_EQ(Bytes(sent.begin(), sent.begin() + 12), head("rqst", "APIC", 64 + 16));
  EXPECT_EQ(Bytes(sent.begin() + 60, sent.begin() + 76), cat({head("sess", "long", 4), be32(3)}));
  EXPECT_EQ(Bytes(sent.begin() + 76, sent.end()),
            cat({head("name", "text", 3), Bytes{'b', 'o', 'b', 0}}));
}

TEST_F(RoundtripTest, ResultsByReply) {
  struct Case {
    const char* name;
    FakeReply reply;
    int32_t status;
    bool reply_handed_back;
  };
  // An answer in which the fake agent leaves the status untouched; the call reports it as
  // AGENT_NO_REPLY.
  FakeReply silent;
  silent.untouched = true;
  // Only the first two cases hand back a reply. A nonzero agent status is returned as is, and an
  // empty payload or any length past the received bytes gives PARAM_ERROR. That includes
  // 0xFFFFFFF8, which plus the 12-byte head wraps to 4 in 32 bits.
  const Case cases[] = {
      {"a well-formed reply", answer(0, kReply), 0, true},
      {"an empty top container", answer(0, head("rply", "APIC", 0)), 0, true},
      {"the agent's own status", answer(-5000, kReply), -5000, false},
      {"no status came back", silent, AGENT_NO_REPLY, false},
      {"no reply bytes", answer(0, {}), PARAM_ERROR, false},
      {"a top length beyond the bytes received",
       answer(0, cat({head("rply", "APIC", 40), head("code", "long", 4), be32(1)})), PARAM_ERROR,
       false},
      {"a child that overruns the reply",
       answer(0, cat({head("rply", "APIC", 16), head("code", "long", 400), be32(1)})), PARAM_ERROR,
       false},
      {"a top length of 0xFFFFFFF8", answer(0, cat({head("rply", "APIC", 0xFFFFFFF8)})),
       PARAM_ERROR, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reply_ = c.reply;
    OrvexReply* reply = kUntouched;
    EXPECT_EQ(key_apic_call(key_apic_start(0x410F, 0), &reply), c.status);
    if (c.reply_handed_back) {
      ASSERT_NE(reply, kUntouched);
      ASSERT_NE(reply, nullptr);
      // A key absent from the reply reads as 0, even in the empty container.
      EXPECT_EQ(ntld_get_long(reply, fourcc("none")), 0u);
      key_apic_stop(reply);
    } else {
      EXPECT_EQ(reply, kUntouched) << "nothing is stored after a failure";
    }
  }
  // Every case, failed or not, reached the agent exactly once.
  EXPECT_EQ(fake_.requests().size(), std::size(cases));
}

TEST_F(RoundtripTest, WithoutAReplyPointerTheReplyIsDiscardedUnread) {
  // Without a reply pointer the answer is not parsed, so even a top length of 400 past the bytes
  // returns 0; only the agent's status, here -7, comes through.
  EXPECT_EQ(key_apic_call(key_apic_start(0x410F, 0), nullptr), 0);
  reply_ = answer(0, head("rply", "APIC", 400));
  EXPECT_EQ(key_apic_call(key_apic_start(0x410F, 0), nullptr), 0);
  reply_ = answer(-7, kReply);
  EXPECT_EQ(key_apic_call(key_apic_start(0x410F, 0), nullptr), -7);
  EXPECT_EQ(fake_.requests().size(), 3u);
}

TEST_F(RoundtripTest, ANullRequestIsRefusedAndNothingIsSent) {
  OrvexReply* reply = kUntouched;
  // A null request is refused before anything is sent; getntld on null gives null, and stop
  // accepts null.
  EXPECT_EQ(key_apic_call(nullptr, &reply), PARAM_ERROR);
  EXPECT_EQ(reply, kUntouched);
  EXPECT_TRUE(fake_.requests().empty());
  EXPECT_EQ(key_apic_getntld(nullptr), nullptr);
  key_apic_stop(nullptr);
}

TEST_F(RoundtripTest, ARequestThatLostItsStorageIsNeverSent) {
  OrvexNtld* request = key_apic_start(0x4106, 0);
  ASSERT_NE(request, nullptr);
  {
    test::FailingHeap heap(1);
    ntld_append_text(request, fourcc("name"), "alice");
  }
  // The failed allocation while appending leaves the request without bytes; a later append is only
  // counted, and the call then refuses the request with PARAM_ERROR before sending.
  ASSERT_EQ(request->bytes, nullptr);
  ntld_append_long(request, fourcc("flag"), 16);  // later parameters are counted, not written
  OrvexReply* reply = kUntouched;
  EXPECT_EQ(key_apic_call(request, &reply), PARAM_ERROR);
  EXPECT_EQ(reply, kUntouched);
  EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(RoundtripTest, AnyAllocationFailureWhileOpeningARequestFailsTheCallAndSendsNothing) {
  int allocations;
  {
    // With -1 nothing fails and allocations are only counted: opening one request takes 7.
    test::FailingHeap counting(-1);
    OrvexNtld* request = key_apic_start(0x410F, 0);
    allocations = test::FailingHeap::allocations();
    request->header.release(&request->header);
  }
  ASSERT_EQ(allocations, 7) << "list, empty storage, container and four envelope entries";
  // Each of the 7 allocations fails in turn. Only the first makes start return null; after any
  // later failure start still returns a request, and the call refuses it with PARAM_ERROR. The
  // call refuses the null request the same way.
  for (int n = 1; n <= allocations; ++n) {
    SCOPED_TRACE(n);
    OrvexNtld* request;
    {
      test::FailingHeap heap(n);
      request = key_apic_start(0x410F, 0);
    }
    EXPECT_EQ(request == nullptr, n == 1);
    EXPECT_EQ(key_apic_call(request, nullptr), PARAM_ERROR);
  }
  EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(RoundtripTest, NoMemoryForTheReplyBufferGivesNoMemoryAndSendsNothing) {
  OrvexNtld* request = key_apic_start(0x410F, 0);
  ASSERT_NE(request, nullptr);
  OrvexNtld* second = key_apic_getntld(request);
  OrvexReply* reply = kUntouched;
  {
    // The first allocation inside the call fails before sending, giving NO_MEMORY; the extra
    // reference taken above shows that the call still gave back its own.
    test::FailingHeap heap(1);
    EXPECT_EQ(key_apic_call(request, &reply), NO_MEMORY);
  }
  EXPECT_EQ(reply, kUntouched);
  EXPECT_TRUE(fake_.requests().empty());
  EXPECT_EQ(refs(second), 1) << "the call's reference was given back";
  second->header.release(&second->header);
}

TEST_F(RoundtripTest, TheCallConsumesExactlyOneReferenceOnEveryPath) {
  struct Case {
    const char* name;
    FakeReply reply;
    int32_t status;
  };
  const Case cases[] = {
      {"success", answer(0, kReply), 0},
      {"agent status", answer(12, kReply), 12},
      {"malformed reply", answer(0, head("rply", "APIC", 4)), PARAM_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reply_ = c.reply;
    OrvexNtld* request = key_apic_start(0x410F, 0);
    // holder takes a second reference before each call, so once the call consumes one the count is
    // exactly 1 whatever the status; stop is called even when reply stayed null.
    OrvexNtld* holder = key_apic_getntld(request);
    OrvexReply* reply = nullptr;
    EXPECT_EQ(key_apic_call(request, &reply), c.status);
    key_apic_stop(reply);
    // The second holder keeps the (now finished) request alive and readable.
    EXPECT_EQ(refs(holder), 1);
    // The event code 0x410F is still read from the "code" entry of the request's envelope.
    EXPECT_EQ(ntld_get_long(holder, fourcc("code")), 0x410Fu);
    holder->header.release(&holder->header);
  }
}

// With Kind::kNone no agent ever answers, so after waiting the call returns AGENT_UNREACHABLE and
// leaves reply untouched.
TEST(RoundtripNoAgent, WaitsForAnAgentAndReportsNoneRunning) {
  FakeAgent::Config config;
  config.kind = FakeAgent::Kind::kNone;
  FakeAgent fake(config);
  OrvexReply* reply = kUntouched;
  EXPECT_EQ(key_apic_call(key_apic_start(0x410F, 0), &reply), AGENT_UNREACHABLE);
  EXPECT_EQ(reply, kUntouched);
}

}  // namespace
}  // namespace orvex
