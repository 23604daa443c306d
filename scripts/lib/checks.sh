# Counted checks for a lane script, sourced by it: PASS/FAIL/SKIP lines, the closing RESULT line,
# and commands run quietly (their output shown only when they fail).
passed=0
failed=0
skipped=0
pass() {
  echo "PASS $*"
  passed=$((passed + 1))
}
fail() {
  echo "FAIL $*"
  failed=$((failed + 1))
}
skip() {
  echo "SKIP $*"
  skipped=$((skipped + 1))
}
result_line() {
  echo "RESULT passed=$passed failed=$failed skipped=$skipped"
}
# Ends the lane with its RESULT line; the exit code says whether anything failed. A lane with
# more to undo at its end defines its own after sourcing this file.
finish() {
  result_line
  [ "$failed" -eq 0 ]
  exit
}
quiet() {
  local log
  log=$(mktemp)
  if "$@" >"$log" 2>&1; then
    rm -f "$log"
    return 0
  fi
  tail -n 40 "$log"
  rm -f "$log"
  return 1
}
