#!/usr/bin/env bash
# Runs every fuzz target of fuzz/targets.txt (or the ones named) for as long as asked, one after
# the other, under AddressSanitizer and UndefinedBehaviorSanitizer (the linux-asan build), and
# prints per target its executions, coverage (edges and features), corpus size and crashes.
#
#   bash scripts/fuzz-long.sh [--seconds N | --runs N] [--work DIR] [TARGET ...]
#
#   --seconds N  run each target N seconds (default 600)
#   --runs N     run each target until N inputs were executed (e.g. 10000000)
#   --work DIR   keep each target's grown corpus and any crashing input in DIR/<target>
#                (default: a temporary folder, removed unless something crashed)
# Each target starts from its committed seeds (fuzz/corpus/<target>); the seeds are not changed.
# Exits non-zero when a target crashed.
set -uo pipefail
cd "$(dirname "$0")/.."

seconds=600
runs=""
work=""
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds=$2; runs=""; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    -h|--help) sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "fuzz-long: unknown option $1" >&2; exit 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done
[ ${#targets[@]} -gt 0 ] || mapfile -t targets < <(sed -e 's/#.*//' -e '/^[[:space:]]*$/d' fuzz/targets.txt)

keep=1
if [ -z "$work" ]; then
  work=$(mktemp -d -t orvex-fuzz-long-XXXXXX)
  keep=""
fi
mkdir -p "$work"

cmake --preset linux-asan >/dev/null || exit 1
for name in "${targets[@]}"; do
  cmake --build build/linux-asan -j"$(nproc)" --target "${name}_fuzz" >"$work/build.log" 2>&1 ||
    { tail -n 60 "$work/build.log"; exit 1; }
done

if [ -n "$runs" ]; then limit=(-runs="$runs"); else limit=(-max_total_time="$seconds"); fi
crashed=0
rows=()
for name in "${targets[@]}"; do
  dir=$work/$name
  mkdir -p "$dir/corpus"
  cp -rn "fuzz/corpus/$name/." "$dir/corpus/"
  if [ -n "$runs" ]; then span="$runs runs"; else span="$seconds s"; fi
  echo "fuzz-long: $name ($span), log in $dir/log"
  started=$SECONDS
  "build/linux-asan/fuzz/${name}_fuzz" "${limit[@]}" -timeout=25 -print_final_stats=1 \
    -artifact_prefix="$dir/" "$dir/corpus" >"$dir/log" 2>&1
  status=$?
  execs=$(awk '/stat::number_of_executed_units/ { print $2 }' "$dir/log" | tail -n 1)
  last=$(grep -E '^#[0-9]+' "$dir/log" | tail -n 1)
  cov=$(grep -o 'cov: [0-9]*' <<<"$last" | awk '{ print $2 }')
  ft=$(grep -o 'ft: [0-9]*' <<<"$last" | awk '{ print $2 }')
  corpus=$(ls "$dir/corpus" | wc -l)
  crashes=0
  if [ "$status" != 0 ]; then
    crashes=1
    crashed=1
    tail -n 40 "$dir/log"
  fi
  rows+=("$(printf '%-12s %14s %8s %8s %8s %8s %7ds' "$name" "${execs:-?}" "${cov:-?}" "${ft:-?}" \
    "$corpus" "$crashes" $((SECONDS - started)))")
done

printf '%-12s %14s %8s %8s %8s %8s %8s\n' target executions edges features corpus crashes time
printf '%s\n' "${rows[@]}"
if [ "$crashed" != 0 ] || [ -n "$keep" ]; then
  echo "fuzz-long: corpora, logs and crashing inputs in $work"
else
  rm -rf "$work"
fi
[ "$crashed" = 0 ]
