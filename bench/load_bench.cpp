// What a C program pays to load liborvex64.so: a fresh C host process (bench/load_host) loads the
// library with dlopen and calls Orvex_LibVersion; the time is the load and first call measured
// inside the host, `resident_kib` the growth of its resident memory. Three rows: the shipped
// library (C++ runtime linked in, its symbols hidden), the same objects linked against the shared
// C++ runtime (libstdc++.so and libgcc_s.so come along), and the host loading nothing (the floor).
#include <cstdio>
#include <string>

#include <benchmark/benchmark.h>

namespace {

struct LoadCost {
  bool ok = false;
  double seconds = 0;
  double resident_kib = 0;
};

LoadCost load_once(const char* library) {
  std::string command = std::string("'") + ORVEX_LOAD_HOST_PATH + "'";
  if (library) command += std::string(" '") + library + "'";
  LoadCost cost;
  FILE* host = popen(command.c_str(), "r");
  if (!host) return cost;
  long long ns = 0;
  long before = 0, after = 0;
  cost.ok = std::fscanf(host, "%lld %ld %ld", &ns, &before, &after) == 3;
  cost.ok = pclose(host) == 0 && cost.ok;
  cost.seconds = static_cast<double>(ns) / 1e9;
  cost.resident_kib = static_cast<double>(after - before);
  return cost;
}

void BM_LoadLibrary(benchmark::State& state, const char* library) {
  double resident = 0;
  for (auto _ : state) {
    LoadCost cost = load_once(library);
    if (!cost.ok) {
      state.SkipWithError("the load host failed");
      return;
    }
    state.SetIterationTime(cost.seconds);
    resident += cost.resident_kib;
  }
  state.counters["resident_kib"] = benchmark::Counter(resident, benchmark::Counter::kAvgIterations);
}

// A fixed count of fresh processes: with the time measured inside the host, the floor's few
// hundred nanoseconds would otherwise ask for millions of them.
constexpr int kLoads = 40;
BENCHMARK_CAPTURE(BM_LoadLibrary, StaticRuntime, ORVEX_LIB_PATH)
    ->UseManualTime()
    ->Iterations(kLoads)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_LoadLibrary, SharedRuntime, ORVEX_LIB_SHARED_RUNTIME_PATH)
    ->UseManualTime()
    ->Iterations(kLoads)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_LoadLibrary, Nothing, static_cast<const char*>(nullptr))
    ->UseManualTime()
    ->Iterations(kLoads)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
