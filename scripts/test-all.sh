#!/usr/bin/env bash
# Runs every test lane, each to its end whatever the others did, and ends with a table of the
# lanes (time, passed, failed, skipped) and the line "N passed, N failed". Exits non-zero when
# any lane failed.
#
# Lanes, in order:
#   linux    the Linux build; unit and end-to-end tests (GoogleTest cases counted)
#   asan     the whole suite built with clang, AddressSanitizer and UndefinedBehaviorSanitizer
#   tsan     the whole suite under ThreadSanitizer
#   fuzz     every target of fuzz/targets.txt for ORVEX_FUZZ_SECONDS (default 20) each
#   exports  the shared object's exports against orvex64.def, its ABI against abi/liborvex64.abi
#   bench    the benchmarks built without the tests, and a short run
#   <name>   every other scripts/test-<name>.sh (windows, ...): a self-contained lane whose last
#            line is "RESULT passed=N failed=N skipped=N"; found here, no line to add
#
# Test programs of one build folder run side by side, two per core (scripts/lib/ctest_lane.py
# --jobs), the long ones split into GoogleTest shards so that no single program holds a lane's
# end; the fuzz targets run one per core. Every build of the run compiles through
# ccache when it is installed, with one cache in the run's work folder: the packages and bench
# lanes configure folders of their own but find most objects already compiled by the lanes before
# them. A folder takes the launcher when it is configured the first time (CMakeCache.txt keeps
# it); one made before without it compiles directly.
#
# Environment (all optional):
#   ORVEX_LANES         only these lanes, e.g. "linux fuzz" (default: all)
#   ORVEX_FUZZ_SECONDS  seconds per fuzz target (default 20)
#   ORVEX_CCACHE_DIR    keep the compiler cache in this folder instead of the run's work folder
#                       ("off": no compiler cache)
set -uo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh || exit 1

jobs=$(nproc)
fuzz_seconds=${ORVEX_FUZZ_SECONDS:-20}
work=$(mktemp -d -t orvex-test-all-XXXXXX)
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

# The compiler cache: paths below the source folder are hashed relative to the build folder, and
# the build folder itself is left out, so folders at the same depth (build/<name>) share objects.
if [ "${ORVEX_CCACHE_DIR:-}" != off ] && command -v ccache >/dev/null; then
  export CCACHE_DIR=${ORVEX_CCACHE_DIR:-$work/ccache}
  export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=true CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-4G}
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
  mkdir -p "$CCACHE_DIR"
  ccache --zero-stats >/dev/null 2>&1 || true
elif [ "${ORVEX_CCACHE_DIR:-}" = off ]; then
  export CCACHE_DISABLE=1  # folders configured with the launcher before compile directly
fi

result_line() { echo "RESULT passed=$1 failed=$2 skipped=$3"; }

# Configures a preset quietly (cache settings after it override the preset's); the log is shown
# when it fails.
configure() {
  local preset=$1 log=$work/configure-$1.log
  shift
  echo "configure $preset $*"
  cmake --preset "$preset" "$@" >"$log" 2>&1 || { cat "$log"; return 1; }
}

# Builds quietly (the build log is long); its tail is shown when it fails.
build() {
  local dir=$1 log
  shift
  log=$work/build-$(basename "$dir").log
  echo "build $dir $*"
  cmake --build "$dir" -j"$jobs" "$@" >>"$log" 2>&1 || { tail -n 80 "$log"; return 1; }
}

# The test programs in shards, two per core at a time. The end-to-end tests mostly wait (for the
# agent process, for a hang to show, for an agent that is gone): under ThreadSanitizer a shard's
# processes keep about a quarter of one core busy, so one program per core left the cores idle
# most of the lane. The unit tests compute; their shards start first (highest ctest COST) and the
# waiting shards fill the cores beside them.
test_jobs=$((2 * jobs))
shards=(--shard unit=2 --shard e2e_desktop=4 --shard e2e_service=2)

ctest_lane() {  # build folder, label, timeout per test program (each shard)
  python3 scripts/lib/ctest_lane.py "$1" --label "$2" --timeout "$3" --jobs "$test_jobs" \
    "${shards[@]}"
}

# The linux lane leaves the benchmarks out: the bench lane builds and runs them in a folder of its
# own, where their sources are compiled again anyway (the agentsim path they hold differs).
lane_linux() {
  configure linux -DORVEX_BUILD_BENCH=OFF && build build/linux || { result_line 0 1 0; return 1; }
  ctest_lane build/linux linux 600
}

# Under the sanitizers the load tests send a fifth of their round trips (each thread 50, not 250):
# they show there that no reply is crossed or lost; the load figures come from the linux lane.
sanitizer_load_rounds=${ORVEX_E2E_LOAD_ROUNDS:-50}

# The sanitizer builds leave the benchmarks out (the preset does not build them); the asan build
# also holds the fuzz targets, which the fuzz lane runs.
lane_asan() {
  configure linux-asan && build build/linux-asan || { result_line 0 1 0; return 1; }
  ASAN_OPTIONS=${ASAN_OPTIONS:-detect_stack_use_after_return=1:strict_string_checks=1} \
    UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
    ORVEX_E2E_LOAD_ROUNDS=$sanitizer_load_rounds ctest_lane build/linux-asan asan 1200
}

lane_tsan() {
  configure linux-tsan && build build/linux-tsan || { result_line 0 1 0; return 1; }
  TSAN_OPTIONS=${TSAN_OPTIONS:-second_deadlock_stack=1} \
    ORVEX_E2E_LOAD_ROUNDS=$sanitizer_load_rounds ctest_lane build/linux-tsan tsan 1200
}

# Each target briefly, on a copy of its seed corpus, one target per core at a time; quiet unless
# it fails (its log and the crashing input are kept then).
fuzz_one() {  # name; leaves the fuzzer's exit status in its folder
  local name=$1 dir=$work/fuzz-$1
  mkdir -p "$dir"
  cp -r "fuzz/corpus/$name" "$dir/corpus"
  "build/linux-asan/fuzz/${name}_fuzz" -max_total_time="$fuzz_seconds" -timeout=25 \
    -print_final_stats=1 -artifact_prefix="$dir/" "$dir/corpus" >"$dir/log" 2>&1
  echo $? >"$dir/status"
}

lane_fuzz() {
  local names name passed=0 failed=0 built=() running=0
  names=$(sed -e 's/#.*//' -e '/^[[:space:]]*$/d' fuzz/targets.txt)
  configure linux-asan || { result_line 0 1 0; return 1; }
  for name in $names; do
    if build build/linux-asan --target "${name}_fuzz"; then
      built+=("$name")
    else
      failed=$((failed + 1))
    fi
  done
  for name in "${built[@]}"; do
    fuzz_one "$name" &
    running=$((running + 1))
    if [ "$running" -ge "$jobs" ]; then
      wait -n
      running=$((running - 1))
    fi
  done
  wait
  for name in "${built[@]}"; do
    local dir=$work/fuzz-$name status execs cov
    status=$(cat "$dir/status" 2>/dev/null || echo "?")
    execs=$(awk '/stat::number_of_executed_units/ { print $2 }' "$dir/log" | tail -n 1)
    cov=$(grep -o 'cov: [0-9]*' "$dir/log" | tail -n 1 | awk '{ print $2 }')
    if [ "$status" = 0 ]; then
      passed=$((passed + 1))
      echo "fuzz: $name: ${execs:-?} executions, coverage ${cov:-?} edges, 0 crashes"
    else
      failed=$((failed + 1))
      tail -n 60 "$dir/log"
      local kept
      kept=$(mktemp -d -t "orvex-fuzz-$name-XXXXXX")
      cp -r "$dir/." "$kept/"
      echo "fuzz: $name FAILED after ${execs:-?} executions (exit $status); log and input in $kept"
    fi
  done
  result_line "$passed" "$failed" 0
  [ "$failed" = 0 ]
}

lane_exports() {
  local passed=0 failed=0
  if bash scripts/check-exports.sh --so build/linux/liborvex64.so; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
  fi
  if bash scripts/check-abi.sh --so build/linux/liborvex64.so; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
  fi
  result_line "$passed" "$failed" 0
  [ "$failed" = 0 ]
}

# The benchmarks must build and run without the tests: a folder of its own, tests off.
lane_bench() {
  local dir=build/bench-only
  echo "configure $dir (tests off, benchmarks on)"
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVEX_BUILD_TESTS=OFF \
    -DORVEX_BUILD_BENCH=ON -DORVEX_WERROR=ON >"$work/configure-bench.log" 2>&1 ||
    { cat "$work/configure-bench.log"; result_line 0 1 0; return 1; }
  build "$dir" --target orvex_bench || { result_line 0 1 0; return 1; }
  if "$dir/bench/orvex_bench" --benchmark_filter='Ntld' --benchmark_min_time=0.01 \
      >"$work/bench.log" 2>&1; then
    echo "bench: orvex_bench built without the tests and ran $(grep -c '^BM_' "$work/bench.log") benchmarks"
    result_line 1 0 0
  else
    cat "$work/bench.log"
    result_line 0 1 0
    return 1
  fi
}

lane_names=()
declare -A lane_time lane_passed lane_failed lane_skipped

# Runs one lane to its end and keeps its counts: the last RESULT line it printed. A lane that
# exits non-zero without reporting a failure, or reports nothing, counts one failure.
run_lane() {
  local name=$1 started=$SECONDS log=$work/lane-$1.log
  shift
  if [ -n "${ORVEX_LANES:-}" ] && [[ " $ORVEX_LANES " != *" $name "* ]]; then return 0; fi
  echo
  echo "== lane $name"
  ("$@") 2>&1 | tee "$log"
  local status=${PIPESTATUS[0]} line passed=0 failed=0 skipped=0
  line=$(grep -E '^RESULT passed=[0-9]+ failed=[0-9]+ skipped=[0-9]+[[:space:]]*$' "$log" | tail -n 1)
  if [ -n "$line" ]; then
    passed=$(sed -E 's/.*passed=([0-9]+).*/\1/' <<<"$line")
    failed=$(sed -E 's/.*failed=([0-9]+).*/\1/' <<<"$line")
    skipped=$(sed -E 's/.*skipped=([0-9]+).*/\1/' <<<"$line")
  else
    echo "lane $name: no RESULT line"
    failed=1
  fi
  if [ "$status" != 0 ] && [ "$failed" = 0 ]; then
    echo "lane $name: exit status $status"
    failed=1
  fi
  lane_names+=("$name")
  lane_time[$name]=$((SECONDS - started))
  lane_passed[$name]=$passed
  lane_failed[$name]=$failed
  lane_skipped[$name]=$skipped
}

run_lane linux lane_linux
run_lane asan lane_asan
run_lane tsan lane_tsan
run_lane fuzz lane_fuzz
run_lane exports lane_exports
run_lane bench lane_bench
for script in scripts/test-*.sh; do
  name=$(basename "$script" .sh)
  name=${name#test-}
  [ "$name" = all ] && continue
  run_lane "$name" bash "$script"
done

total_passed=0
total_failed=0
if [ -n "${CCACHE_DIR:-}" ] && stats=$(ccache --print-stats 2>/dev/null); then
  hits=$(awk '$1 ~ /^(direct|preprocessed)_cache_hit$/ { n += $2 } END { print n + 0 }' <<<"$stats")
  misses=$(awk '$1 == "cache_miss" { print $2 + 0 }' <<<"$stats")
  echo
  echo "ccache: ${hits} objects from the cache, ${misses:-0} compiled"
fi
echo
printf '%-10s %9s %8s %8s %8s\n' lane time passed failed skipped
for name in "${lane_names[@]}"; do
  t=${lane_time[$name]}
  printf '%-10s %4dm%02ds %8d %8d %8d\n' "$name" $((t / 60)) $((t % 60)) \
    "${lane_passed[$name]}" "${lane_failed[$name]}" "${lane_skipped[$name]}"
  total_passed=$((total_passed + lane_passed[$name]))
  total_failed=$((total_failed + lane_failed[$name]))
done
printf '%-10s %4dm%02ds\n' total $((SECONDS / 60)) $((SECONDS % 60))
echo "$total_passed passed, $total_failed failed"
[ "$total_failed" = 0 ]
