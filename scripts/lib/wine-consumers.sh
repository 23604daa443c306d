#!/usr/bin/env bash
# Part of the Windows lane: what an application developer does with the Windows SDK, under Wine.
# Installs a finished mingw-w64 build into the SDK layout (ORVEX64.DLL, import libraries,
# headers, CMake package; no rebuild), builds the C and C++ example consumers against it with
# mingw-w64 through find_package(orvex), runs them against agentsim.exe, and runs
# `orvexctl.exe doctor` with no agent, with a working one and with a refusing window, checking
# the cause it names.
#
#   usage: wine-consumers.sh MINGW_BUILD_DIR WORK_DIR WINE
#
# Runs in its caller's Wine prefix and X display (WINEPREFIX, DISPLAY). Prints PASS/FAIL/SKIP
# lines and last "RESULT passed=N failed=N skipped=N"; exit code 0 when nothing failed.
set -uo pipefail
[ $# -eq 3 ] || {
  echo "usage: $0 MINGW_BUILD_DIR WORK_DIR WINE" >&2
  exit 2
}
cd "$(dirname "$0")/../.."
build=$1
work=$2
wine=$3
mkdir -p "$work"

source scripts/lib/checks.sh
agent_pid=""
stop_agent() {
  [ -n "$agent_pid" ] || return 0
  exec 8>&-  # its standard input ends: agentsim withdraws its objects and exits
  for _ in $(seq 300); do
    kill -0 "$agent_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill "$agent_pid" 2>/dev/null
  wait "$agent_pid" 2>/dev/null
  agent_pid=""
}
finish() {
  stop_agent
  result_line
  [ "$failed" -eq 0 ]
  exit
}
# A Unix path as a Windows program under Wine reads it (drive Z: is the Unix root).
windows_path() {
  printf 'Z:%s' "${1//\//\\}"
}

# ---- The SDK layout, from the build as it is.
sdk="$work/sdk"
if quiet cmake --install "$build" --prefix "$sdk"; then
  pass "SDK layout installed from $build"
else
  fail "cmake --install $build"
  finish
fi

# ---- The examples, through the SDK's CMake package; static C and C++ runtimes, as the project's
# own programs, so that ORVEX64.DLL is the only DLL they need beside Windows'.
examples="$work/examples"
if quiet cmake -S examples -B "$examples" --toolchain "$(pwd)/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$sdk" \
  -DCMAKE_C_FLAGS="-Wall -Wextra -Werror" -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror" \
  -DCMAKE_EXE_LINKER_FLAGS="-static -static-libgcc -static-libstdc++" &&
  quiet cmake --build "$examples" -j2; then
  pass "examples build with mingw-w64 against the SDK (find_package(orvex))"
else
  fail "examples build with mingw-w64 against the SDK"
  finish
fi
# Beside the DLL, where Windows looks first.
cp "$examples/orvex_example_c.exe" "$examples/orvex_example_cpp.exe" "$sdk/bin/"

# Runs a Windows program to its end: its output (line ends as on Unix) in $out, exit code in $code.
out=""
code=0
run() {
  out=$(timeout 120 "$wine" "$@" </dev/null 2>&1 | tr -d '\r')
  code=$?  # the program's: pipefail, and tr succeeds
}
# run's output has every wanted line (exactly) and the exit code is `want_code`.
expect() {
  local name=$1 want_code=$2 wanted
  shift 2
  if [ "$code" -ne "$want_code" ]; then
    fail "$name: exit code $code, wanted $want_code: $out"
    return
  fi
  for wanted in "$@"; do
    if ! grep -qxF -- "$wanted" <<<"$out"; then
      fail "$name: no line \"$wanted\": $out"
      return
    fi
  done
  pass "$name"
}

# Starts agentsim.exe with a scenario (JSON text) and waits for "agentsim ready". Its standard
# input is a FIFO held open on fd 8 until stop_agent.
start_agent() {
  printf '%s\n' "$1" >"$work/scenario.json"
  rm -f "$work/agent.in"
  mkfifo "$work/agent.in"
  "$wine" "$sdk/bin/agentsim.exe" --scenario "$(windows_path "$work/scenario.json")" \
    <"$work/agent.in" >"$work/agent.out" 2>"$work/agent.log" &
  agent_pid=$!
  exec 8>"$work/agent.in"
  for _ in $(seq 600); do
    grep -q "agentsim ready" "$work/agent.out" 2>/dev/null && return 0
    kill -0 "$agent_pid" 2>/dev/null || break
    sleep 0.1
  done
  fail "agentsim.exe did not start: $(cat "$work/agent.log")"
  stop_agent
  return 1
}

orvexctl="$sdk/bin/orvexctl.exe"

# ---- doctor with no agent at all.
run "$orvexctl" doctor
expect "doctor under Wine, no agent: cause no-agent" 1 "cause: no-agent"

# ---- A working agent: the examples, then doctor.
scenario='{"state": {"vers": "0x00010203", "svrs": 7,
  "messages": {"1": {"msgs": "Licence granted", "msgc": "The server granted a licence"}},
  "sessions": [{"sess": 7, "srvr": 3, "user": "alice", "host": "vault-a"},
               {"sess": 9, "srvr": 5, "user": "bob", "host": "vault-b"}]}}'
if start_agent "$scenario"; then
  run "$sdk/bin/orvex_example_c.exe"
  expect "C example under Wine" 0 "agent version 515, servers version 7" \
    "session 7: user alice, host vault-a, server 3" "2 sessions"
  run "$sdk/bin/orvex_example_cpp.exe"
  expect "C++ example under Wine" 0 "session 9: bob@vault-b (server 5)" \
    "message 1: Licence granted / The server granted a licence"
  run "$orvexctl" doctor
  expect "doctor under Wine, working agent: reached over the pipe" 0 \
    "The agent can be reached over the pipe."
  stop_agent
fi

# ---- A broken setup: the agent's window refuses the readiness handshake.
if start_agent '{"keep_startup_event": true, "window": {"answer": "refuse"}}'; then
  run "$orvexctl" doctor
  expect "doctor under Wine, refusing window: cause window-refusing" 1 "cause: window-refusing"
  if [ "$code" -eq 1 ] && ! grep -q "^what to do: .*restart the agent" <<<"$out"; then
    fail "doctor under Wine, refusing window: no advice to restart the agent: $out"
  fi
  stop_agent
fi

finish
