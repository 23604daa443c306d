/*
 * Exercises agent_transact and launch_drive_code against a FakeAgent that plays the desktop agent,
 * records what it receives in requests(), and logs each platform call as a text line in calls().
 * Behaviour that does not depend on the channel runs twice, once over the named pipe and once over
 * shared memory, through a "pipe"/"shm" parameter; the other suites target one channel, the cases
 * with no agent reachable, or the drive code. Tests swap entries of the sys call table with
 * ScopedCall objects. Helpers that wrap a call first copy sys into a static CallTable, so the
 * wrapper can forward to the call the fake agent had in place.
 */
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agentlink/agentlink.h"
#include "tests/support/call_override.h"
#include "tests/support/fake_agent.h"

namespace orvex {
namespace {

using platform::Handle;
using platform::sys;
using test::FakeAgent;
using test::FakeReply;
using test::FakeRequest;
using test::ScopedCall;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::vector<uint8_t> bytes_of(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

// Values start at 1, so a zero-filled buffer never matches the first bytes of the expected output.
std::vector<uint8_t> counting(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i + 1);
  return v;
}

FakeAgent::Config on_channel(const std::string& channel) {
  FakeAgent::Config config;
  config.kind = FakeAgent::Kind::kDesktop;
  config.desktop_pipe = channel == "pipe";
  return config;
}

// Every behaviour of the transaction that does not depend on the channel runs on both.
class TransactOnChannel : public ::testing::TestWithParam<std::string> {};

INSTANTIATE_TEST_SUITE_P(Channels, TransactOnChannel, ::testing::Values("pipe", "shm"),
                         [](const auto& info) { return info.param; });

TEST_P(TransactOnChannel, SendsTheSegmentsBackToBackAndUsesTheChosenChannel) {
  FakeAgent fake(on_channel(GetParam()));
  char first[] = "abc";
  // The {8, nullptr} entry adds 8 zero bytes between "abc" and "ab", giving 3 + 8 + 2 = 13 bytes.
  const DataSegment request[] = {{3, first}, {8, nullptr}, {2, first}, {0, nullptr}};
  EXPECT_EQ(agent_transact(1, 11, nullptr, request), 0);
  ASSERT_EQ(fake.requests().size(), 1u);
  EXPECT_EQ(fake.requests()[0].channel, GetParam());
  EXPECT_EQ(fake.requests()[0].op, 11u);
  EXPECT_EQ(fake.requests()[0].payload,
            (std::vector<uint8_t>{'a', 'b', 'c', 0, 0, 0, 0, 0, 0, 0, 0, 'a', 'b'}));
}

TEST_P(TransactOnChannel, EmptyOrNullRequestListSendsAnEmptyPayload) {
  FakeAgent fake(on_channel(GetParam()));
  char data[] = "ignored";
  // The zero length of the first entry ends the list, so the {4, data} entry is never sent and the
  // payload is empty.
  const DataSegment starts_empty[] = {{0, data}, {4, data}, {0, nullptr}};
  EXPECT_EQ(agent_transact(1, 10, nullptr, starts_empty), 0);
  EXPECT_EQ(agent_transact(1, 10, nullptr, nullptr), 0);
  ASSERT_EQ(fake.requests().size(), 2u);
  EXPECT_THAT(fake.requests()[0].payload, IsEmpty());
  EXPECT_THAT(fake.requests()[1].payload, IsEmpty());
}

struct ScatterCase {
  const char* name;
  size_t reply_bytes;
  std::vector<uint32_t> capacities;
  std::vector<uint32_t> lengths_after;  // one more than capacities: the terminator
};

class Scatter : public ::testing::TestWithParam<std::tuple<std::string, ScatterCase>> {};

// Builds one segment per capacity, ended by a zero entry, lets the agent answer with counting
// bytes, then checks the lengths left in the list and the bytes in each buffer.
TEST_P(Scatter, FillsSegmentsInOrderAndEndsTheFilledList) {
  const auto& [channel, c] = GetParam();
  const std::vector<uint8_t> reply_bytes = counting(c.reply_bytes);
  FakeAgent fake(on_channel(channel), [&](const FakeRequest&) {
    FakeReply reply;
    reply.status = 7;  // the agent's own status still scatters
    reply.payload = reply_bytes;
    return reply;
  });
  std::vector<std::vector<uint8_t>> buffers;
  std::vector<DataSegment> segments;
  // Each buffer gets one 0xEE guard byte past its capacity, checked after the call.
  for (uint32_t capacity : c.capacities) buffers.emplace_back(capacity + 1, 0xEE);
  for (size_t i = 0; i < c.capacities.size(); ++i) {
    segments.push_back({c.capacities[i], buffers[i].data()});
  }
  segments.push_back({0, nullptr});

  // A null request list; only the reply scatter is under test.
  EXPECT_EQ(agent_transact(1, 700, segments.data(), nullptr), 7);
  std::vector<uint32_t> lengths;
  for (const DataSegment& s : segments) lengths.push_back(s.length);
  EXPECT_EQ(lengths, c.lengths_after);
  size_t offset = 0;
  bool ended = false;  // entries after the first zero length are not part of the list
  for (size_t i = 0; i < c.capacities.size(); ++i) {
    // Once one entry's length is 0, later entries count as delivering nothing, even where their
    // length is left unchanged.
    ended = ended || c.lengths_after[i] == 0;
    const uint32_t got = ended ? 0 : c.lengths_after[i];
    // The offset bound keeps the check inside the reply when a segment keeps a length larger than
    // what was delivered into it.
    for (uint32_t k = 0; k < got && offset + k < reply_bytes.size(); ++k) {
      ASSERT_EQ(buffers[i][k], reply_bytes[offset + k]) << "segment " << i << " byte " << k;
    }
    // Nothing is written past a segment's capacity.
    EXPECT_EQ(buffers[i][c.capacities[i]], 0xEE) << "segment " << i;
    offset += got;
  }
}

// Traced: 10 bytes into {4, 100} leave lengths 4 and 6, and the terminator stays 0. 300 bytes into
// {256} are cut to 256. A first capacity of 0 ends the list at once, so nothing is delivered and
// the 50 is left alone. An empty reply sets the first length to 0 to end the list. In ExactFit, 12
// bytes fill 4 and 8, and the third length is set to 0 to end the filled list.
INSTANTIATE_TEST_SUITE_P(
    Cases, Scatter,
    ::testing::Combine(
        ::testing::Values("pipe", "shm"),
        ::testing::Values(ScatterCase{"TenIntoFourAndHundred", 10, {4, 100}, {4, 6, 0}},
                          ScatterCase{"ThreeHundredIntoOne256", 300, {256}, {256, 0}},
                          ScatterCase{"FirstCapacityZero", 10, {0, 50}, {0, 50, 0}},
                          ScatterCase{"EmptyReply", 0, {16, 16}, {0, 16, 0}},
                          ScatterCase{"ExactFit", 12, {4, 8, 9}, {4, 8, 0, 0}})),
    [](const auto& info) {
      // Test names join the channel and the case name, for example pipeExactFit.
      return std::get<0>(info.param) + std::string(std::get<1>(info.param).name);
    });

TEST_P(TransactOnChannel, AgentStatusIsPassedOnUnchanged) {
  FakeAgent fake(on_channel(GetParam()), [](const FakeRequest&) {
    FakeReply reply;
    reply.status = -5000;
    return reply;
  });
  // A negative status from the agent comes back as is, with no mapping to a library error.
  EXPECT_EQ(agent_transact(1, 11, nullptr, nullptr), -5000);
}

TEST_P(TransactOnChannel, UntouchedStatusWordIsNoReplyAndDeliversNothing) {
  FakeAgent fake(on_channel(GetParam()), [](const FakeRequest&) {
    FakeReply reply;
    // The status word is never written, which the library reads as no reply, so the payload must
    // not reach the buffer either.
    reply.untouched = true;
    reply.payload = bytes_of("should not arrive");
    return reply;
  });
  uint8_t buffer[32] = {};
  DataSegment reply[] = {{sizeof buffer, buffer}, {0, nullptr}};
  EXPECT_EQ(agent_transact(1, 700, reply, nullptr), kAgentNoReply);
  // Its length is cleared to 0 and its bytes stay zero.
  EXPECT_EQ(reply[0].length, 0u);
  EXPECT_EQ(buffer[0], 0);
}

TEST_P(TransactOnChannel, RequestLargerThanThePayloadAreaIsRefusedBeforeAnythingIsSent) {
  FakeAgent fake(on_channel(GetParam()));
  std::vector<uint8_t> big(kBasketPayloadSize);
  const DataSegment exact[] = {{kBasketPayloadSize, big.data()}, {0, nullptr}};
  // kBasketPayloadSize plus one null byte: the total is one byte over the area.
  const DataSegment over[] = {{kBasketPayloadSize, big.data()}, {1, nullptr}, {0, nullptr}};
  const DataSegment wrapping[] = {
      {0xFFFFFFFFu, nullptr}, {0xFFFFFFFFu, nullptr}, {2, nullptr}, {0, nullptr}};
  uint8_t out[8];
  DataSegment reply[] = {{sizeof out, out}, {0, nullptr}};
  EXPECT_EQ(agent_transact(1, 11, reply, over), kRequestTooLarge);
  // Even a refused call clears the reply list's lengths.
  EXPECT_EQ(reply[0].length, 0u);
  EXPECT_EQ(agent_transact(1, 11, nullptr, wrapping), kRequestTooLarge);
  EXPECT_THAT(fake.requests(), IsEmpty());
  // A request of exactly kBasketPayloadSize bytes is accepted and sent in full.
  EXPECT_EQ(agent_transact(1, 11, nullptr, exact), 0);
  ASSERT_EQ(fake.requests().size(), 1u);
  EXPECT_EQ(fake.requests()[0].payload.size(), kBasketPayloadSize);
}

// A reply length word is the agent's word: a negative one delivers nothing, one beyond the
// payload area (or beyond what arrived on the pipe) is cut.
TEST_P(TransactOnChannel, LyingReplyLengthWordIsClipped) {
  struct Case {
    uint32_t word;
    size_t payload;
    uint32_t expect_pipe;
    uint32_t expect_shm;
  };
  // For each case the reply length word is replaced by word, with payload bytes actually sent. The
  // pipe clips to what arrived; shared memory clips only to the area, so a word of 50 with 10
  // arrived gives 10 on the pipe and 50 over shared memory.
  const Case cases[] = {
      {0xFFFFFFF0u, 100, 0, 0},                     // negative
      {0x7FFFFFFFu, 100, 100, kBasketPayloadSize},  // far beyond the area
      {kBasketPayloadSize + 1, 10, 10, kBasketPayloadSize},
      {50, 10, 10, 50},  // more than arrived
  };
  for (const Case& c : cases) {
    FakeAgent fake(on_channel(GetParam()), [&](const FakeRequest&) {
      FakeReply reply;
      reply.payload = counting(c.payload);
      reply.lie_about_length = true;
      reply.length_word = c.word;
      return reply;
    });
    // The buffer is larger than the area, so any clipping seen comes from the length word checks
    // and not from the capacity.
    std::vector<uint8_t> buffer(kBasketPayloadSize + 64, 0xEE);
    DataSegment reply[] = {{static_cast<uint32_t>(buffer.size()), buffer.data()}, {0, nullptr}};
    EXPECT_EQ(agent_transact(1, 700, reply, nullptr), 0);
    EXPECT_EQ(reply[0].length, GetParam() == "pipe" ? c.expect_pipe : c.expect_shm)
        << "word " << c.word;
  }
}

TEST(TransactPipe, ReplyShorterThanTheHeaderCountsAsNoReply) {
  // Every size is below the 16-byte message header, so no complete reply arrives.
  for (size_t size : {0u, 1u, 4u, 15u}) {
    FakeAgent fake(on_channel("pipe"), [&](const FakeRequest&) {
      FakeReply reply;
      reply.send_raw = true;
      reply.raw_message.assign(size, 0);  // status word 0 where it arrives
      return reply;
    });
    uint8_t out[64];
    DataSegment reply[] = {{sizeof out, out}, {0, nullptr}};
    // A non-empty request, so a basket still holding the request would show up as reply bytes.
    char text[] = "the request must not come back as the reply";
    const DataSegment request[] = {{sizeof text, text}, {0, nullptr}};
    EXPECT_EQ(agent_transact(1, 700, reply, request), kAgentNoReply) << size;
    EXPECT_EQ(reply[0].length, 0u);
  }
}

TEST(TransactPipe, OpensTheDesktopPipeWithTheExactArguments) {
  FakeAgent fake(on_channel("pipe"));
  char data[] = "xyz";
  const DataSegment request[] = {{3, data}, {0, nullptr}};
  EXPECT_EQ(agent_transact(1, 11, nullptr, request), 0);
  // The locating probe and the exchange each open the pipe.
  EXPECT_THAT(fake.calls_starting("CreateFileA \\\\.\\pipe\\OrvexPipe "),
              ElementsAre("CreateFileA \\\\.\\pipe\\OrvexPipe 0xc0000000 0x0 3 0x0",
                          "CreateFileA \\\\.\\pipe\\OrvexPipe 0xc0000000 0x0 3 0x0"));
  EXPECT_THAT(fake.calls_starting("SetNamedPipeHandleState"),
              ElementsAre("SetNamedPipeHandleState 0x2"));
  // 19 is the 16-byte header plus the 3 request bytes; the second number is the size of the read
  // buffer.
  EXPECT_THAT(fake.calls_starting("TransactNamedPipe"), ElementsAre("TransactNamedPipe 19 262160"));
  EXPECT_THAT(fake.calls_starting("CloseHandle pipe"),
              ElementsAre("CloseHandle pipe", "CloseHandle pipe"));
}

// Replaces CreateFileA for the desktop pipe only: `plan` returns the error of each open of it
// in turn (0: let the fake agent open it).
struct DesktopPipeOpens {
  // Counts opens of the desktop pipe from 1, so plan sees 1 for the locating probe and 2 for the
  // exchange.
  static inline int opens = 0;
  static inline uint32_t (*plan)(int open) = nullptr;
  // The sys table as it stood before CreateFileA was swapped, so open can forward to the fake
  // agent.
  static inline platform::CallTable fakes;

  explicit DesktopPipeOpens(uint32_t (*p)(int)) : call_(sys.CreateFileA, &DesktopPipeOpens::open) {
    opens = 0;
    plan = p;
  }
  static Handle open(const char* name, uint32_t a, uint32_t s, void* sec, uint32_t d, uint32_t f,
                     Handle t) {
    // Only the desktop pipe follows the plan; every other name goes straight to the saved call.
    if (std::string(name) == "\\\\.\\pipe\\OrvexPipe") {
      const uint32_t error = plan(++opens);
      if (error != 0) {
        sys.SetLastError(error);
        // All bits set is INVALID_HANDLE_VALUE, the failure return of CreateFileA, with the
        // planned error as the last error.
        return reinterpret_cast<Handle>(~uintptr_t{0});
      }
    }
    return fakes.CreateFileA(name, a, s, sec, d, f, t);
  }

 private:
  // Declared before call_, so it is built first: fakes copies sys before CreateFileA is swapped,
  // and open forwards to the fake's CreateFileA rather than to itself.
  struct Saver {
    Saver() { fakes = sys; }
  } saver_;
  ScopedCall<decltype(platform::CallTable::CreateFileA)> call_;
};

TEST(TransactPipe, AccessDeniedGivesNoReplyWithoutWaiting) {
  FakeAgent fake(on_channel("pipe"));
  // The locating probe opens; the exchange's open is denied.
  DesktopPipeOpens opens(
      +[](int n) -> uint32_t { return n == 1 ? 0 : platform::kErrorAccessDenied; });
  EXPECT_EQ(agent_transact(1, 11, nullptr, nullptr), kAgentNoReply);
  // Access denied ends the attempt without WaitNamedPipeA, unlike a busy pipe.
  EXPECT_THAT(fake.calls_starting("WaitNamedPipeA"), IsEmpty());
  EXPECT_THAT(fake.requests(), IsEmpty());
}

TEST(TransactPipe, BusyPipeIsWaitedForAndOpenedAgain) {
  FakeAgent fake(on_channel("pipe"));
  // The exchange finds every instance busy once.
  DesktopPipeOpens opens(+[](int n) -> uint32_t { return n == 2 ? platform::kErrorPipeBusy : 0; });
  // Reports success only for the desktop pipe name with an infinite timeout; any other argument
  // fails the wait and the transaction.
  ScopedCall wait(
      sys.WaitNamedPipeA, +[](const char* name, uint32_t timeout) -> int {
        return std::string(name) == "\\\\.\\pipe\\OrvexPipe" &&
               timeout == platform::kNmpwaitWaitForever;
      });
  EXPECT_EQ(agent_transact(1, 11, nullptr, nullptr), 0);
  EXPECT_EQ(DesktopPipeOpens::opens, 3);
  EXPECT_EQ(fake.requests().size(), 1u);
}

TEST(TransactPipe, FailedWaitForABusyPipeGivesNoReply) {
  FakeAgent fake(on_channel("pipe"));
  // WaitNamedPipeA is not swapped here, so the fake agent answers the one wait, and the test
  // expects that wait to fail.
  DesktopPipeOpens opens(+[](int n) -> uint32_t { return n == 2 ? platform::kErrorPipeBusy : 0; });
  EXPECT_EQ(agent_transact(1, 11, nullptr, nullptr), kAgentNoReply);
  EXPECT_EQ(fake.calls_starting("WaitNamedPipeA").size(), 1u);
  EXPECT_THAT(fake.requests(), IsEmpty());
}

// The pipe basket comes from the heap uncleared. A heap that hands out dirty blocks shows any
// byte that goes out or comes back without having been written: the message must be exactly
// header and request, and the reply exactly the bytes that arrived, at every size.
struct DirtyHeapPipe {
  static inline platform::CallTable fakes;
  static inline std::vector<uint8_t> sent;
  static inline uint32_t read_size = 0;

  DirtyHeapPipe()
      : heap_(
            sys.HeapAlloc,
            +[](Handle heap, uint32_t flags, size_t bytes) -> void* {
              // Blocks come from the default call table, then every byte not asked to be zeroed is
              // set to 0xAB.
              void* block = platform::default_calls().HeapAlloc(heap, flags, bytes);
              if (block != nullptr && (flags & platform::kHeapZeroMemory) == 0) {
                std::memset(block, 0xAB, bytes);
              }
              return block;
            }),
        transact_(
            sys.TransactNamedPipe,
            +[](Handle pipe, void* in, uint32_t in_size, void* out, uint32_t out_size,
                uint32_t* read, void* overlapped) -> int {
              // Keeps exactly the in_size bytes handed to TransactNamedPipe, so stray uncleared
              // bytes would show as a mismatch.
              sent.assign(static_cast<uint8_t*>(in), static_cast<uint8_t*>(in) + in_size);
              read_size = out_size;
              return fakes.TransactNamedPipe(pipe, in, in_size, out, out_size, read, overlapped);
            }) {}

 private:
  // Declared before heap_ and transact_, so fakes and the recorded values are reset before either
  // call is swapped.
  struct Saver {
    Saver() {
      fakes = sys;
      sent.clear();
      read_size = 0;
    }
  } saver_;
  ScopedCall<decltype(platform::CallTable::HeapAlloc)> heap_;
  ScopedCall<decltype(platform::CallTable::TransactNamedPipe)> transact_;
};

TEST(TransactPipe, DirtyHeapBasketSendsAndDeliversOnlyWrittenBytes) {
  struct Case {
    const char* name;
    uint32_t request;      // request payload bytes
    uint32_t reply;        // reply payload bytes the agent sends
    uint32_t length_word;  // what its length word says
    uint32_t capacity;     // the caller's reply capacity
    uint32_t delivered;
  };
  // "word beyond the capacity" sends 300 bytes into a capacity of 256, so 256 are delivered. The
  // last case claims kMax + 1 while kMax arrive, so kMax are delivered.
  constexpr uint32_t kMax = kBasketPayloadSize;
  const Case cases[] = {
      {"small", 3, 10, 10, 64, 10},
      {"word beyond what arrived", 3, 10, 50, 64, 10},
      {"word beyond the capacity", 0, 300, 300, 256, 256},
      {"empty request, empty reply", 0, 0, 0, 64, 0},
      {"largest request and reply", kMax, kMax, kMax, kMax, kMax},
      {"largest reply, word beyond the area", 1, kMax, kMax + 1, kMax, kMax},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> request_bytes = counting(c.request);
    std::vector<uint8_t> reply_bytes = counting(c.reply);
    for (uint8_t& b : reply_bytes) b ^= 0x55;  // tell reply from request bytes
    FakeAgent fake(on_channel("pipe"), [&](const FakeRequest&) {
      FakeReply reply;
      reply.status = 3;
      reply.payload = reply_bytes;
      reply.lie_about_length = true;
      reply.length_word = c.length_word;
      return reply;
    });
    // Built after fake, so its saved table holds sys with the fake agent already in place.
    DirtyHeapPipe heap;
    std::vector<uint8_t> buffer(c.capacity + 16, 0xEE);
    DataSegment reply[] = {{c.capacity, buffer.data()}, {0, nullptr}};
    const DataSegment request[] = {{c.request, const_cast<uint8_t*>(request_bytes.data())},
                                   {0, nullptr}};
    EXPECT_EQ(agent_transact(1, 700, reply, request), 3) << c.name;

    // The message must be these 12 fixed bytes, then the request length as 4 little-endian bytes,
    // then the request, and nothing more.
    std::vector<uint8_t> expect_sent = {0x9A, 0xFF, 0xFF, 0xFF, 0xBC, 0x02, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) expect_sent.push_back(static_cast<uint8_t>(c.request >> (8 * i)));
    expect_sent.insert(expect_sent.end(), request_bytes.begin(), request_bytes.end());
    EXPECT_TRUE(DirtyHeapPipe::sent == expect_sent) << c.name << ": sent bytes differ";
    // The read buffer is always the full basket, whatever the request size.
    EXPECT_EQ(DirtyHeapPipe::read_size, kBasketSize) << c.name;

    ASSERT_EQ(reply[0].length, c.delivered) << c.name;
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + c.delivered, reply_bytes.begin()))
        << c.name;
    // Bytes past what was delivered keep their 0xEE fill, so none of the dirty 0xAB bytes reach
    // the caller.
    EXPECT_TRUE(std::all_of(buffer.begin() + c.delivered, buffer.end(), [](uint8_t b) {
      return b == 0xEE;
    })) << c.name;
  }
}

TEST(TransactPipe, NoMemoryForTheBasketIsUnreachable) {
  FakeAgent fake(on_channel("pipe"));
  ScopedCall no_heap(
      sys.HeapAlloc, +[](Handle, uint32_t, size_t) -> void* { return nullptr; });
  uint8_t out[4];
  DataSegment reply[] = {{4, out}, {0, nullptr}};
  EXPECT_EQ(agent_transact(1, 10, reply, nullptr), kAgentUnreachable);
  EXPECT_EQ(reply[0].length, 0u);
  EXPECT_THAT(fake.requests(), IsEmpty());
}

TEST(TransactShm, UsesTheObjectsInOrderAndClosesThemInReverse) {
  FakeAgent fake(on_channel("shm"));
  EXPECT_EQ(agent_transact(1, 12, nullptr, nullptr), 0);
  std::vector<std::string> channel_calls;
  bool started = false;
  for (const std::string& line : fake.calls()) {
    // Calls before the first OpenEventA with access 0x2 belong to locating the agent and are not
    // part of the exchange.
    if (line.rfind("OpenEventA 0x2 ", 0) == 0) started = true;
    // Name building still probes for the service pipe on its first builds; left out here.
    const bool naming = line.find("token") != std::string::npos ||
                        line.rfind("CreateFileA", 0) == 0 || line.rfind("SetErrorMode", 0) == 0 ||
                        line.rfind("LoadLibraryA", 0) == 0;
    if (started && !naming) channel_calls.push_back(line);
  }
  // Open both events, the mutex and the mapping, map the view, take the mutex, signal the request,
  // wait on the reply, release the mutex, then undo the setup in reverse.
  EXPECT_THAT(
      channel_calls,
      ElementsAre("OpenEventA 0x2 OrvexBasketEvent", "OpenEventA 0x1f0003 OrvexResultEvent",
                  "CreateMutexA 0 OrvexMutex", "CreateFileMappingA pagefile 0x4 262160 OrvexBasket",
                  "MapViewOfFile 0x2 262160", "WaitForSingleObject mutex 0xffffffff",
                  "SetEvent request event", "WaitForSingleObject reply event 0xfa", "ReleaseMutex",
                  "UnmapViewOfFile", "CloseHandle mapping", "CloseHandle mutex",
                  "CloseHandle reply event", "CloseHandle request event"));
}

TEST(TransactShm, EachSetupFailureIsUnreachableAndClosesWhatWasOpened) {
  struct Case {
    const char* fails;
    std::vector<std::string> closes;
  };
  // Each case fails one setup step; only what was opened before it is closed, newest first.
  const Case cases[] = {
      {"request event", {}},
      {"reply event", {"CloseHandle request event"}},
      {"mutex", {"CloseHandle reply event", "CloseHandle request event"}},
      {"mapping", {"CloseHandle mutex", "CloseHandle reply event", "CloseHandle request event"}},
      {"view",
       {"CloseHandle mapping", "CloseHandle mutex", "CloseHandle reply event",
        "CloseHandle request event"}},
  };
  for (const Case& c : cases) {
    FakeAgent fake(on_channel("shm"));
    // Static because the swapped calls are captureless lambdas, turned into function pointers by
    // the unary plus, and can only reach state through statics.
    static std::string failing;
    static platform::CallTable fakes;
    failing = c.fails;
    // Copied before the swaps below, so each wrapper forwards to the fake agent's call and not to
    // itself.
    fakes = sys;
    ScopedCall events(
        sys.OpenEventA, +[](uint32_t access, int inherit, const char* name) -> Handle {
          const std::string n = name;
          if ((failing == "request event" && n == "OrvexBasketEvent") ||
              (failing == "reply event" && n == "OrvexResultEvent")) {
            return nullptr;
          }
          return fakes.OpenEventA(access, inherit, name);
        });
    ScopedCall mutex(
        sys.CreateMutexA, +[](void* s, int o, const char* n) -> Handle {
          return failing == "mutex" ? nullptr : fakes.CreateMutexA(s, o, n);
        });
    ScopedCall mapping(
        sys.CreateFileMappingA,
        +[](Handle f, void* s, uint32_t p, uint32_t hi, uint32_t lo, const char* n) -> Handle {
          return failing == "mapping" ? nullptr : fakes.CreateFileMappingA(f, s, p, hi, lo, n);
        });
    ScopedCall view(
        sys.MapViewOfFile, +[](Handle m, uint32_t a, uint32_t hi, uint32_t lo, size_t n) -> void* {
          return failing == "view" ? nullptr : fakes.MapViewOfFile(m, a, hi, lo, n);
        });
    uint8_t out[4];
    DataSegment reply[] = {{4, out}, {0, nullptr}};
    EXPECT_EQ(agent_transact(1, 10, reply, nullptr), kAgentUnreachable) << c.fails;
    EXPECT_EQ(reply[0].length, 0u);
    std::vector<std::string> closes;
    for (const std::string& line : fake.calls_starting("CloseHandle")) {
      // Token handles are closed while building names, not by the channel setup.
      if (line != "CloseHandle token") closes.push_back(line);
    }
    EXPECT_EQ(closes, c.closes) << c.fails;
    EXPECT_THAT(fake.calls_starting("ReleaseMutex"), IsEmpty());
    EXPECT_THAT(fake.requests(), IsEmpty());
  }
}

TEST(TransactShm, FailedReplyWaitBeepsAndReportsTheStatusWord) {
  FakeAgent fake(on_channel("shm"), [](const FakeRequest&) {
    FakeReply reply;
    reply.untouched = true;
    return reply;
  });
  ScopedCall wait(
      sys.WaitForSingleObject, +[](Handle, uint32_t) -> uint32_t { return platform::kWaitFailed; });
  EXPECT_EQ(agent_transact(1, 10, nullptr, nullptr), kAgentNoReply);
  EXPECT_THAT(fake.calls_starting("MessageBeep"), ElementsAre("MessageBeep 0xffff"));
}

// The reply event is waited for in slices; between them the agent's window is looked at. Each
// case: how many slices pass without the reply, after which of them the window is gone (0:
// never), and whether the reply is there at the last look after the window went.
struct SliceCase {
  const char* name;
  // Number of reply-event waits that time out before the real result is passed through.
  int silent_slices;
  int window_gone_after;
  bool reply_at_last_look;
  int32_t status;
  std::vector<std::string> looks;  // FindWindowA / IsWindow calls made while waiting
};

class TransactShmSlices : public ::testing::TestWithParam<SliceCase> {};

// Statics that the captureless wait replacement below reads and updates.
struct SliceScript {
  static inline int silent = 0;
  static inline int gone_after = 0;
  static inline bool reply_at_last_look = false;
  static inline int slices = 0;
  static inline platform::CallTable fakes;
};

TEST_P(TransactShmSlices, ALiveAgentIsWaitedForAndAGoneOneEndsTheWait) {
  const SliceCase& c = GetParam();
  FakeAgent fake(on_channel("shm"), [](const FakeRequest&) {
    FakeReply reply;
    reply.status = 7;
    reply.payload = {1, 2, 3};
    return reply;
  });
  SliceScript::silent = c.silent_slices;
  SliceScript::gone_after = c.window_gone_after;
  SliceScript::reply_at_last_look = c.reply_at_last_look;
  SliceScript::slices = 0;
  SliceScript::fakes = sys;
  ScopedCall wait(
      sys.WaitForSingleObject, +[](Handle object, uint32_t ms) -> uint32_t {
        const uint32_t result = SliceScript::fakes.WaitForSingleObject(object, ms);
        // Only the mutex is waited on with kInfinite, and its result passes through.
        if (ms == platform::kInfinite) return result;  // the mutex
        // A zero-timeout wait is the last look after the window went; the reply is there only if
        // the case says so.
        if (ms == 0) return SliceScript::reply_at_last_look ? result : platform::kWaitTimeout;
        EXPECT_EQ(ms, kAgentWaitSlice);
        // After silent slices have timed out, the next slice gets the real result.
        if (SliceScript::slices == SliceScript::silent) return result;
        // Counts each silent slice; when the count reaches gone_after, the agent's window is
        // removed before the next look.
        if (++SliceScript::slices == SliceScript::gone_after) {
          FakeAgent::active().config().window = false;
        }
        return platform::kWaitTimeout;
      });
  // Clears the calls made so far, so the counts below cover this transaction only.
  fake.clear_log();
  uint8_t out[8] = {};
  DataSegment reply[] = {{8, out}, {0, nullptr}};
  EXPECT_EQ(agent_transact(1, 10, reply, nullptr), c.status);
  // A delivered reply always carries the 3 payload bytes.
  EXPECT_EQ(reply[0].length, c.status == kAgentNoReply ? 0u : 3u);

  // Only the looks made after the request went out: locating the agent looks too.
  const auto sent = std::find(fake.calls().begin(), fake.calls().end(), "SetEvent request event");
  ASSERT_NE(sent, fake.calls().end());
  std::vector<std::string> looks;
  for (auto it = sent; it != fake.calls().end(); ++it) {
    if (it->rfind("FindWindowA", 0) == 0 || *it == "IsWindow") looks.push_back(*it);
  }
  EXPECT_EQ(looks, c.looks);
  // Whatever the outcome, everything taken is given back.
  EXPECT_THAT(fake.calls_starting("ReleaseMutex"), ElementsAre("ReleaseMutex"));
  EXPECT_THAT(fake.calls_starting("UnmapViewOfFile"), ElementsAre("UnmapViewOfFile"));
  EXPECT_EQ(std::count(sent, fake.calls().end(), "CloseHandle request event"), 1);
  EXPECT_EQ(std::count(sent, fake.calls().end(), "CloseHandle reply event"), 1);
  EXPECT_EQ(std::count(sent, fake.calls().end(), "CloseHandle mutex"), 1);
  EXPECT_EQ(std::count(sent, fake.calls().end(), "CloseHandle mapping"), 1);
}

const std::string kFind = "FindWindowA Vantaur32 Meterlink";

// Four silent slices give four looks, the first by FindWindowA and the rest by IsWindow. A window
// gone after slice 1 or slice 3 ends the wait after one or three looks, with no reply. In the last
// case the window goes after slice 2, but the zero-timeout look finds the reply, so 7 is returned.
INSTANTIATE_TEST_SUITE_P(
    Cases, TransactShmSlices,
    ::testing::Values(SliceCase{"AnsweredInTheFirstSlice", 0, 0, false, 7, {}},
                      SliceCase{"SlowAgentAnsweredAfterSeveralSlices",
                                4,
                                0,
                                false,
                                7,
                                {kFind, "IsWindow", "IsWindow", "IsWindow"}},
                      SliceCase{"WindowGoneAtTheFirstLook", 5, 1, false, kAgentNoReply, {kFind}},
                      SliceCase{"WindowGoneAfterThreeSlices",
                                5,
                                3,
                                false,
                                kAgentNoReply,
                                {kFind, "IsWindow", "IsWindow"}},
                      SliceCase{
                          "ReplySetJustBeforeTheAgentWent", 5, 2, true, 7, {kFind, "IsWindow"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TransactNoAgent, ModeZeroSendsNothingAndModeOneIsUnreachable) {
  FakeAgent::Config config;
  config.kind = FakeAgent::Kind::kNone;
  FakeAgent fake(config);
  uint8_t out[4];
  DataSegment reply[] = {{4, out}, {0, nullptr}};
  // Mode 0 with no agent returns 0 without sending, and still clears the reply lengths.
  EXPECT_EQ(agent_transact(0, 7, reply, nullptr), 0);
  EXPECT_EQ(reply[0].length, 0u);
  // Restores the length cleared by the mode-0 call, so the next check shows a fresh clear.
  reply[0].length = 4;
  EXPECT_EQ(agent_transact(1, 10, reply, nullptr), kAgentUnreachable);
  EXPECT_EQ(reply[0].length, 0u);
  EXPECT_THAT(fake.requests(), IsEmpty());
}

TEST(TransactNoAgent, StartingDesktopAgentIsReachedOverSharedMemoryAfterTheHandshake) {
  FakeAgent::Config config;
  config.kind = FakeAgent::Kind::kDesktop;
  config.startup_event = true;
  FakeAgent fake(config);
  EXPECT_EQ(agent_transact(1, 10, nullptr, nullptr), 0);
  ASSERT_EQ(fake.requests().size(), 1u);
  EXPECT_EQ(fake.requests()[0].channel, "shm");
  // Located as "not located" after one handshake, then asked once more before going on.
  EXPECT_EQ(fake.calls_starting("SendMessageA").size(), 2u);
}

// A window that refuses while locating does not stop the transaction: it goes on with the
// channel chosen so far (shared memory), which is there or not.
TEST(TransactNoAgent, RefusingWindowWhileLocatingGoesOnOverSharedMemory) {
  for (bool objects : {true, false}) {
    FakeAgent::Config config;
    config.kind = FakeAgent::Kind::kDesktop;
    config.startup_event = true;
    // The only answer is 0: the window refuses the handshake made while locating.
    config.window_answers = {0};
    config.channel_objects = objects;
    FakeAgent fake(config);
    // With the channel objects present the request goes through; without them the call gives
    // kAgentUnreachable.
    EXPECT_EQ(agent_transact(1, 10, nullptr, nullptr), objects ? 0 : kAgentUnreachable);
    EXPECT_EQ(fake.requests().size(), objects ? 1u : 0u);
  }
}

// Not answering comes from the second handshake, after the first one reported ready.
TEST(TransactNoAgent, WindowThatRefusesTheSecondHandshakeIsNotAnswering) {
  FakeAgent::Config config;
  config.kind = FakeAgent::Kind::kDesktop;
  config.startup_event = true;
  // The first answer reports ready, and the second, 0, refuses.
  config.window_answers = {0x4D4C0000, 0};
  {
    FakeAgent fake(config);
    EXPECT_EQ(agent_transact(1, 10, nullptr, nullptr), kAgentNotAnswering);
    EXPECT_THAT(fake.requests(), IsEmpty());
  }
  FakeAgent fake(config);
  EXPECT_EQ(agent_transact(0, 7, nullptr, nullptr), 0) << "mode 0 stops at 'not located'";
  // Mode 0 made only the first handshake.
  EXPECT_EQ(fake.calls_starting("SendMessageA").size(), 1u);
}

TEST(LaunchDriveCode, FollowsTheModulePath) {
  struct Case {
    const char* path;
    uint32_t drive_type;
    uint32_t expect;
    const char* root_asked;
  };
  // A drive letter of either case gives 1 to 26 without asking the drive type. A UNC path asks for
  // its root up to the backslash after the share name, and gives 100 only for type 4,
  // DRIVE_REMOTE. Anything else gives 0.
  const Case cases[] = {
      {"C:\\Program Files\\app.exe", 0, 3, nullptr},
      {"a:\\x.exe", 0, 1, nullptr},
      {"Z:\\x.exe", 0, 26, nullptr},
      {"\\\\server\\share\\dir\\app.exe", 4, 100, "\\\\server\\share\\"},
      {"\\\\server\\share\\dir\\app.exe", 3, 0, "\\\\server\\share\\"},
      {"\\\\server\\share", 4, 100, "\\\\server\\share"},
      {"/usr/bin/app", 4, 0, nullptr},
      {"1:\\odd", 4, 0, nullptr},
      {"", 4, 0, nullptr},
  };
  for (const Case& c : cases) {
    // Static so the captureless replacements below can read the current case.
    static const Case* current;
    static std::string asked;
    current = &c;
    asked.clear();
    ScopedCall module(
        sys.GetModuleFileNameA, +[](Handle m, char* buffer, uint32_t size) -> uint32_t {
          EXPECT_EQ(m, nullptr);
          // The module path is read into a 128-byte buffer, for the calling executable.
          EXPECT_EQ(size, 128u);
          std::snprintf(buffer, size, "%s", current->path);
          return static_cast<uint32_t>(std::strlen(current->path));
        });
    ScopedCall drive(
        sys.GetDriveTypeA, +[](const char* root) -> uint32_t {
          asked = root;
          return current->drive_type;
        });
    EXPECT_EQ(launch_drive_code(), c.expect) << c.path;
    EXPECT_EQ(asked, c.root_asked ? c.root_asked : "") << c.path;
  }
}

TEST(LaunchDriveCode, FailedOrUnterminatedModulePath) {
  {
    ScopedCall module(
        sys.GetModuleFileNameA, +[](Handle, char*, uint32_t) -> uint32_t { return 0; });
    // A failed GetModuleFileNameA gives code 0.
    EXPECT_EQ(launch_drive_code(), 0u);
  }
  // A full buffer without its terminator is still read within its 128 bytes.
  ScopedCall module(
      sys.GetModuleFileNameA, +[](Handle, char* buffer, uint32_t size) -> uint32_t {
        std::memset(buffer, '\\', size);
        return size;
      });
  ScopedCall drive(
      sys.GetDriveTypeA, +[](const char* root) -> uint32_t {
        EXPECT_EQ(std::strlen(root), 4u);  // "\\" "\" "\": cut after the share's backslash
        return 4;
      });
  EXPECT_EQ(launch_drive_code(), 100u);
}

}  // namespace
}  // namespace orvex
