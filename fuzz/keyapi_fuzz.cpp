// Fuzz target: every export against arbitrary replies. The fake agent answers each request of a
// call with the input's bytes, over the pipe or shared memory; every output lies inside guard
// bytes (tests/support/export_calls.cpp, one row per export), and a failing status must leave
// the outputs as they were.
//
// Input: byte 0 picks the export, byte 1 the argument variant, byte 2 the answer's shape
// (bit 0: shared memory; bit 1: the rest is the whole message, header included; bits 2-3: how
// many requests succeed before the agent reports no more sessions; bit 4: bytes 3-6 are the
// status word), then the reply.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tests/support/export_calls.h"
#include "tests/support/fake_agent.h"
#include "tests/support/fuzz_heap.h"

using namespace orvex;

namespace {

constexpr size_t kHead = 7;
constexpr int32_t kNoMoreSessions = -1728;

test::FakeAgent& agent() {
  static test::FakeAgent* fake = [] {
    // An asynchronous call's worker closes its completion event last: once it has, it no longer
    // writes the record or asks the fake agent (whose handler refers to the current input).
    test::set_worker_wait(
        +[] { agent().wait_for_calls("CloseHandle async event", 1, std::chrono::seconds(10)); });
    return new test::FakeAgent(test::FakeAgent::Config{});
  }();
  static test::FuzzHeap* heap = new test::FuzzHeap;  // large reply buffers reused, still guarded
  (void)heap;
  return *fake;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kHead) return 0;
  const std::vector<test::ExportCall>& calls = test::export_calls();
  const test::ExportCall& call = calls[data[0] % calls.size()];
  const uint32_t variant = data[1];
  const uint8_t shape = data[2];
  int32_t status = 0;
  if (shape & 0x10) std::memcpy(&status, data + 3, 4);
  const std::vector<uint8_t> reply(data + kHead, data + size);
  const int successes = 1 + ((shape >> 2) & 3);

  test::FakeAgent& fake = agent();
  fake.clear_log();
  fake.config().desktop_pipe = (shape & 1) == 0;
  int answered = 0;
  std::vector<int32_t> said;  // the status words the agent answered with
  fake.set_handler([&](const test::FakeRequest&) {
    test::FakeReply answer;
    // The agent's session list ends after a few requests, so walks over the sessions end.
    if (++answered > successes) {
      answer.status = kNoMoreSessions;
      return answer;
    }
    answer.status = status;
    if (shape & 2) {
      answer.send_raw = true;
      answer.raw_message = reply;
      // A raw message overwrites the status word as far as it reaches (shared memory), or
      // counts only with its whole header (pipe).
      uint8_t word[4] = {0x9A, 0xFF, 0xFF, 0xFF};
      if (!reply.empty()) std::memcpy(word, reply.data(), std::min<size_t>(reply.size(), 4));
      if (reply.size() >= ((shape & 1) != 0 ? 1u : 16u)) {
        said.push_back(static_cast<int32_t>(word[0] | (word[1] << 8) | (word[2] << 16) |
                                            (uint32_t{word[3]} << 24)));
      }
    } else {
      answer.payload = reply;
      said.push_back(status);
    }
    return answer;
  });

  const test::CallOutcome outcome = call.call(variant);
  if (!outcome.guards_intact) {
    std::fprintf(stderr, "%s wrote outside its outputs (status %d)\n", call.name, outcome.status);
    __builtin_trap();
  }
  // Orvex_Request's record is its reply buffer: an agent that answers with a transport code's
  // value as its own status delivers its reply like with any other status of its own.
  const bool agents_own = std::strcmp(call.name, "Orvex_Request") == 0 &&
                          std::find(said.begin(), said.end(), outcome.status) != said.end();
  if (!outcome.untouched_on_failure && !agents_own) {
    std::fprintf(stderr, "%s changed its outputs and failed with %d\n", call.name, outcome.status);
    __builtin_trap();
  }
  if (!outcome.completed_once) {
    std::fprintf(stderr, "%s did not run its completion routine exactly once\n", call.name);
    __builtin_trap();
  }
  return 0;
}
