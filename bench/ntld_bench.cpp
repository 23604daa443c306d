// Building a request and reading a reply, per call.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "messages/decode.h"
#include "messages/ntld.h"
#include "orvex/orvex.h"

namespace orvex {
namespace {

// The envelope and five parameters, measured and given back: everything but the transaction.
void BM_NtldBuildRequest(benchmark::State& state) {
  static constexpr uint8_t kStamp[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  for (auto _ : state) {
    OrvexNtld* request = key_apic_start(0x4106, 1);
    ntld_append_text(request, fourcc("name"), "alice.example");
    ntld_append_text(request, fourcc("pass"), "correct horse");
    ntld_append_long(request, fourcc("flag"), 16);
    ntld_append(request, fourcc("stmp"), kTypeData, sizeof kStamp, kStamp);
    ntld_append_text(request, fourcc("host"), "workstation-17");
    benchmark::DoNotOptimize(ntld_wire_length(request));
    ntld_release(request);
  }
}
BENCHMARK(BM_NtldBuildRequest);

// A reply as an agent API function gets it: user, host, server, session, flags.
std::vector<uint8_t> typical_reply() {
  ntld_list* list = ntld_create();
  ntld_open(list, fourcc("rply"), kTypeApic);
  ntld_append_long(list, fourcc("sess"), 1);
  ntld_append_text(list, fourcc("user"), "alice");
  ntld_append_text(list, fourcc("host"), "workstation-17.example.org");
  ntld_append_text(list, fourcc("srvr"), "seatvault-02");
  ntld_append_long(list, fourcc("flag"), 0x11);
  const uint32_t length = ntld_wire_length(list);
  std::vector<uint8_t> reply(list->bytes, list->bytes + length);
  ntld_release(list);
  return reply;
}

// What key_apic_call and the agent API function do with a reply: check it, read five values.
void BM_NtldCheckAndReadReply(benchmark::State& state) {
  const std::vector<uint8_t> reply = typical_reply();
  char user[32], host[256], server[256];
  for (auto _ : state) {
    benchmark::DoNotOptimize(ntld_check(reply.data(), reply.size()));
    benchmark::DoNotOptimize(ntld_get_long(reply.data(), fourcc("sess")));
    ntld_get_text(reply.data(), fourcc("user"), user, 31);
    ntld_get_text(reply.data(), fourcc("host"), host, 255);
    ntld_get_text(reply.data(), fourcc("srvr"), server, 255);
    benchmark::DoNotOptimize(ntld_get_long(reply.data(), fourcc("flag")));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_NtldCheckAndReadReply);

void BM_NtldDescribeReply(benchmark::State& state) {
  const std::vector<uint8_t> reply = typical_reply();
  for (auto _ : state) benchmark::DoNotOptimize(ntld_describe(reply.data(), reply.size()));
}
BENCHMARK(BM_NtldDescribeReply);

}  // namespace
}  // namespace orvex
