#!/usr/bin/env bash
# Runs every test: the Linux build (unit and end-to-end tests), then the other lanes.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/install-deps.sh

echo "== Linux build"
cmake --preset linux >/dev/null
cmake --build build/linux -j"$(nproc)"
(cd build/linux && ctest --output-on-failure)

echo "== Fuzz: every target of fuzz/targets.txt for 30 s each (linux-asan)"
cmake --preset linux-asan >/dev/null
fuzz_targets=$(sed -e 's/#.*//' -e '/^[[:space:]]*$/d' fuzz/targets.txt)
for name in $fuzz_targets; do
  cmake --build build/linux-asan -j"$(nproc)" --target "${name}_fuzz"
done
for name in $fuzz_targets; do
  # Work on a copy of the seeds: the fuzzer adds what it finds to its corpus folder.
  fuzz_work=$(mktemp -d)
  cp -r "fuzz/corpus/$name" "$fuzz_work/corpus"
  echo "$name: fuzz work folder (kept on failure): $fuzz_work"
  "build/linux-asan/fuzz/${name}_fuzz" -max_total_time=30 -artifact_prefix="$fuzz_work/" "$fuzz_work/corpus"
  rm -rf "$fuzz_work"
done

echo "== Export list of the Linux library"
bash scripts/check-exports.sh --so build/linux/liborvex64.so

echo "== Windows lane: mingw-w64 build under Wine"
bash scripts/test-windows.sh
bash scripts/test-java.sh

echo "== Packages: install, example consumers, archives"
bash scripts/test-packages.sh
