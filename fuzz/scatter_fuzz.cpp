// Fuzz target: the transport's scatter of a reply. The fake agent sends the input's message
// (header and payload, any length, any length word) over the pipe or into the shared-memory
// basket; agent_transact scatters it into up to four reply segments, each inside guard bytes.
// Afterwards every segment holds at most its capacity, the filled segments end with a zero
// length, and they hold exactly the reply's first bytes.
//
// Input: byte 0: bit 0 shared memory, bits 1-2 the number of segments less one, bit 3 a null
// data pointer in the second segment; then two bytes of capacity per segment (little-endian);
// then the message as the agent sends it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "agentlink/agentlink.h"
#include "tests/support/fake_agent.h"
#include "tests/support/fuzz_heap.h"

using namespace orvex;

namespace {

constexpr size_t kGuard = 32;
constexpr uint8_t kFill = 0xEE;
constexpr uint32_t kOp = 10;

test::FakeAgent& agent() {
  static test::FakeAgent* fake = new test::FakeAgent(test::FakeAgent::Config{});
  static test::FuzzHeap* heap = new test::FuzzHeap;
  (void)heap;
  return *fake;
}

// The segments' buffers, kept across runs: each run uses the first capacity + 2 * kGuard bytes
// and the rest stays poisoned.
uint8_t* segment_buffer(size_t i, size_t bytes) {
  static test::ReusedBuffer* buffers[4] = {
      new test::ReusedBuffer(0xFFFF + 2 * kGuard), new test::ReusedBuffer(0xFFFF + 2 * kGuard),
      new test::ReusedBuffer(0xFFFF + 2 * kGuard), new test::ReusedBuffer(0xFFFF + 2 * kGuard)};
  uint8_t* at = buffers[i]->view(bytes);
  std::memset(at, kFill, bytes);
  return at;
}

uint32_t le32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

void check(bool ok) {
  if (!ok) __builtin_trap();
}

// True when `n` bytes at `p` all still hold the fill. Compared a block at a time with memcmp:
// a byte loop over tens of kilobytes per run is what slowed the target down most.
bool all_fill(const uint8_t* p, size_t n) {
  static const std::vector<uint8_t> fill(4096, kFill);
  while (n > 0) {
    const size_t step = std::min(n, fill.size());
    if (std::memcmp(p, fill.data(), step) != 0) return false;
    p += step;
    n -= step;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool shared_memory = data[0] & 1;
  const size_t count = 1 + ((data[0] >> 1) & 3);
  const bool null_second = (data[0] & 8) != 0;
  if (size < 1 + 2 * count) return 0;
  std::vector<uint32_t> capacity(count);
  for (size_t i = 0; i < count; ++i) capacity[i] = data[1 + 2 * i] | (data[2 + 2 * i] << 8);
  const std::vector<uint8_t> message(data + 1 + 2 * count, data + size);

  test::FakeAgent& fake = agent();
  fake.clear_log();
  fake.config().desktop_pipe = !shared_memory;
  fake.set_handler([&](const test::FakeRequest&) {
    test::FakeReply answer;
    answer.send_raw = true;
    answer.raw_message = message;
    return answer;
  });

  uint8_t* buffers[4] = {};
  std::vector<DataSegment> segments(count + 1);
  for (size_t i = 0; i < count; ++i) {
    buffers[i] = segment_buffer(i, capacity[i] + 2 * kGuard);
    segments[i].length = capacity[i];
    segments[i].data = (null_second && i == 1) ? nullptr : buffers[i] + kGuard;
  }
  segments[count] = DataSegment{0, nullptr};

  const int32_t status = agent_transact(1, kOp, segments.data(), nullptr);

  // What a sound scatter delivers: the reply's payload bytes, as many as arrived, were declared
  // and fit. On the pipe the message is what arrived; in the basket the rest is the request.
  // The agent may send any status word, a transport code's value among them: that is its own
  // result, passed through with its reply.
  const size_t status_arrives = shared_memory ? 4 : kBasketHeaderSize;
  const bool agent_said =
      message.size() >= status_arrives && static_cast<int32_t>(le32(message.data())) == status;
  const bool transport_code =
      !agent_said &&
      (status == kAgentUnreachable || status == kAgentNotAnswering || status == kAgentNoReply);
  for (size_t i = 0; i < count; ++i) {
    check(all_fill(buffers[i], kGuard) && all_fill(buffers[i] + kGuard + capacity[i], kGuard));
  }
  if (transport_code || capacity[0] == 0) {
    check(segments[0].length == 0);
    if (transport_code) {
      for (size_t i = 0; i < count; ++i) check(all_fill(buffers[i], capacity[i] + 2 * kGuard));
    }
    return 0;
  }
  uint64_t delivered = 0;
  size_t i = 0;
  for (; i < count && segments[i].length != 0; ++i) {
    check(segments[i].length <= capacity[i]);
    // Every segment but the last filled one is full.
    if (i + 1 < count && segments[i + 1].length != 0) check(segments[i].length == capacity[i]);
    delivered += segments[i].length;
  }
  if (i < count) check(segments[i].length == 0);
  // The bytes match the message's payload (on the pipe, where the whole message is known).
  if (!shared_memory && message.size() >= 16) {
    const uint32_t word = le32(message.data() + 12);
    const uint64_t arrived = std::min<uint64_t>(message.size(), kBasketSize) - 16;
    const uint64_t expected =
        static_cast<int32_t>(word) < 0 ? 0 : std::min<uint64_t>(word, arrived);
    check(delivered <= expected);
    uint64_t at = 16;
    for (size_t s = 0; s < i; ++s) {
      if (segments[s].data != nullptr) {
        check(std::memcmp(segments[s].data, message.data() + at, segments[s].length) == 0);
      }
      at += segments[s].length;
    }
  }
  return 0;
}
