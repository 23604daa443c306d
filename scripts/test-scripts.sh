#!/usr/bin/env bash
# Lane "scripts": the checks of the test machinery's own scripts (scripts/lib/*_test.py), each
# test method one case. Last line: RESULT passed=N failed=N skipped=N.
set -uo pipefail
cd "$(dirname "$0")/.."
passed=0
failed=0
skipped=0
for test in scripts/lib/*_test.py; do
  log=$(python3 "$test" -v 2>&1)
  status=$?
  p=$(grep -c ' \.\.\. ok$' <<<"$log")
  f=$(grep -cE ' \.\.\. (FAIL|ERROR)$' <<<"$log")
  s=$(grep -c ' \.\.\. skipped' <<<"$log")
  if [ "$status" != 0 ] && [ "$f" = 0 ]; then f=1; fi
  echo "scripts: $test: $p passed, $f failed, $s skipped"
  [ "$status" = 0 ] || echo "$log"
  passed=$((passed + p))
  failed=$((failed + f))
  skipped=$((skipped + s))
done
echo "RESULT passed=$passed failed=$failed skipped=$skipped"
[ "$failed" = 0 ]
