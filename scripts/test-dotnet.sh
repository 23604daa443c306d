#!/usr/bin/env bash
# The .NET lane: Orvex.dll built from bindings/dotnet/src with Mono's mcs (warnings as errors, XML
# documentation required on every public member), its test program run with mono against agentsim
# over the pipe and over shared memory, the status table checked against the C one, and the
# example against agentsim and without one. Last line: RESULT passed=N failed=N skipped=N.
set -uo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/bindings.sh

bash scripts/install-deps.sh >&2 || { echo "RESULT passed=0 failed=1 skipped=0"; exit 1; }
bindings_build || { echo "FAIL the build of the library or agentsim"; echo "RESULT passed=0 failed=1 skipped=0"; exit 1; }

work=$(mktemp -d -t orvex-dotnet-XXXXXX)
trap 'rm -rf "$work"' EXIT
passed=0
failed=0
pass() { echo "PASS $1"; passed=$((passed + 1)); }
fail() { echo "FAIL $1"; failed=$((failed + 1)); }
finish() {
  echo "dotnet: $passed passed, $failed failed"
  echo "RESULT passed=$passed failed=$failed skipped=0"
  [ "$failed" -eq 0 ]
  exit
}

mcs_flags=(-warn:4 -warnaserror+ -nologo)
if mcs "${mcs_flags[@]}" -target:library -out:"$work/Orvex.dll" -doc:"$work/Orvex.xml" \
  bindings/dotnet/src/*.cs >"$work/mcs.log" 2>&1; then
  pass "Orvex.dll builds with mcs, every public member documented"
else
  cat "$work/mcs.log"
  fail "Orvex.dll builds with mcs"
  finish
fi
if python3 scripts/gen-binding-status.py --check; then
  pass "the status table of Orvex.dll is generated from the C one"
else
  fail "the status table of Orvex.dll is generated from the C one"
fi
if ! mcs "${mcs_flags[@]}" -out:"$work/OrvexTests.exe" -r:"$work/Orvex.dll" -r:System.Core.dll \
  bindings/dotnet/tests/OrvexTests.cs >"$work/mcs-tests.log" 2>&1 ||
  ! mcs "${mcs_flags[@]}" -out:"$work/OrvexExample.exe" -r:"$work/Orvex.dll" -r:System.Core.dll \
    examples/dotnet/OrvexExample.cs >>"$work/mcs-tests.log" 2>&1; then
  cat "$work/mcs-tests.log"
  fail "the test program and the example build"
  finish
fi
cc -Iinclude -o "$work/layout_table" tests/bindings/layout_table.c && "$work/layout_table" >"$work/layout.txt" ||
  { fail "the C layout table"; finish; }

# [DllImport("orvex64")] finds liborvex64.so on the library path.
export LD_LIBRARY_PATH=$ORVEX_BUILD_DIR${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}

for channel in pipe shm; do
  echo "== the test program over the $channel channel"
  root=$(mktemp -d -p "$work")
  chmod 700 "$root"
  code=0
  XDG_RUNTIME_DIR=$root timeout 900 mono --debug "$work/OrvexTests.exe" --agentsim "$ORVEX_AGENTSIM_FILE" \
    --scenario tests/bindings/scenario.json --layout "$work/layout.txt" --channel "$channel" \
    >"$root/output" 2>&1 || code=$?
  sed 's/^/  /' "$root/output"
  counts=$(sed -n 's/^\([0-9][0-9]*\) passed, \([0-9][0-9]*\) failed$/\1 \2/p' "$root/output" | tail -1)
  if [ -z "$counts" ]; then
    fail "the test program ($channel) ended without its summary (exit code $code)"
  else
    read -r p f <<<"$counts"
    passed=$((passed + p))
    failed=$((failed + f))
    [ "$f" -eq 0 ] && [ "$code" -ne 0 ] && fail "the test program ($channel) exited with $code"
  fi
done

echo "== the example"
root=$(mktemp -d -p "$work")
chmod 700 "$root"
if agentsim_start "$root" tests/bindings/scenario.json; then
  if XDG_RUNTIME_DIR=$root timeout 60 mono "$work/OrvexExample.exe" >"$root/out" 2>&1 &&
    grep -q "^session 5 (index 1): user 'alice'" "$root/out" && grep -q "^session 999: AGENT_STATUS" "$root/out"; then
    pass "examples/dotnet/OrvexExample.cs against agentsim"
  else
    cat "$root/out"
    fail "examples/dotnet/OrvexExample.cs against agentsim"
  fi
  agentsim_stop
  code=0
  XDG_RUNTIME_DIR=$root timeout 60 mono "$work/OrvexExample.exe" >"$root/out" 2>&1 || code=$?
  if [ "$code" -eq 1 ] && grep -q "AGENT_UNREACHABLE (-100)" "$root/out"; then
    pass "examples/dotnet/OrvexExample.cs without an agent: exit code 1, AGENT_UNREACHABLE"
  else
    cat "$root/out"
    fail "examples/dotnet/OrvexExample.cs without an agent (exit code $code)"
  fi
else
  fail "agentsim did not start for the example"
fi
finish
