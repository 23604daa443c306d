#!/usr/bin/env bash
# The demo: builds the library and the tools, starts the agent simulator in a runtime root of its
# own and shows orvexctl talking to it through the library: the gates, the agent API and --trace.
#
#   bash scripts/demo.sh          short output, each step explained
#   bash scripts/demo.sh --full   also the whole record of requests and the agent's log
set -euo pipefail
cd "$(dirname "$0")/.."

full=0
case "${1:-}" in
  "") ;;
  --full) full=1 ;;
  -h | --help)
    sed -n '2,6p' "$0" | sed 's/^# \{0,1\}//'
    exit 0
    ;;
  *)
    echo "usage: bash scripts/demo.sh [--full]" >&2
    exit 2
    ;;
esac

# Bold and dim only on a terminal that shows them, and not with NO_COLOR set (no-color.org).
if [ -t 1 ] && [ "${TERM:-dumb}" != dumb ] && [ -z "${NO_COLOR:-}" ]; then
  bold=$'\033[1m' dim=$'\033[2m' plain=$'\033[0m'
else
  bold="" dim="" plain=""
fi
step() { printf '\n%s== %s%s\n' "$bold" "$*" "$plain"; }
say() { printf '%s%s%s\n' "$dim" "$*" "$plain"; }
show() { printf '$'; printf ' %q' "$@"; printf '\n'; "$@"; }
# An agent API verb: a status the agent gives (exit code 1) is shown and the demo goes on; a
# usage error (exit code 2) or a crash stops it.
show_api() {
  local code=0
  show "$@" || code=$?
  if [ "$code" -eq 1 ]; then echo "(exit code 1: the agent answered with a failing status)"; fi
  [ "$code" -le 1 ]
}

step "1. What the build needs (cmake, make, g++, nlohmann-json, a headless JDK; Debian packages, skipped when present)"
bash scripts/install-deps.sh build

step "2. Building liborvex64.so, agentsim and orvexctl"
build=build/demo
build_log=$(mktemp)
if [ ! -f "$build/CMakeCache.txt" ]; then
  # Measured: 3.5 minutes of compiler time (user and system) for this build, so about 2 minutes
  # on two free cores; 7.5 minutes on two cores shared with other builds.
  say "A first build compiles everything: about 2 minutes on two free cores (longer on a busy"
  say "machine, shorter with more cores); later runs rebuild only what changed, in seconds."
fi
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVEX_BUILD_TESTS=OFF \
  -DORVEX_BUILD_BENCH=OFF >"$build_log" 2>&1 || {
  cat "$build_log" >&2
  exit 1
}
# Progress instead of the compiler's lines: on a terminal one line that counts up, elsewhere a
# line at every further fifth of the build; the whole log only when something fails. With the
# tests and benchmarks off, "all" is the library and the two tools.
build_started=$SECONDS
set +e
cmake --build "$build" -j"$(nproc)" 2>&1 | tee -a "$build_log" |
  {
    shown=-1
    while IFS= read -r line; do
      [[ $line =~ ^\[\ *([0-9]+)%\] ]] || continue
      percent=${BASH_REMATCH[1]}
      if [ -t 1 ]; then
        printf '\r  building ... %3d%% (%d s)' "$percent" "$((SECONDS - build_started))"
      elif [ $((percent / 20)) -gt "$shown" ]; then
        shown=$((percent / 20))
        printf '  building ... %3d%% (%d s)\n' "$percent" "$((SECONDS - build_started))"
      fi
    done
  }
built=${PIPESTATUS[0]}
set -e
if [ -t 1 ]; then printf '\r'; fi
printf '  building ... done in %d s\n' "$((SECONDS - build_started))"
if [ "$built" -ne 0 ]; then
  cat "$build_log" >&2
  exit 1
fi
rm -f "$build_log"
export PATH="$PWD/$build/tools/orvexctl:$PWD/$build/tools/agentsim:$PATH"

# Everything the agent creates (events, the basket mapping, pipes, its window) lives under
# $XDG_RUNTIME_DIR/orvex; a fresh folder keeps the demo away from any other agent.
work=$(mktemp -d)
export XDG_RUNTIME_DIR="$work"
agent_in=""
agent_pid=""
cleanup() {
  # agentsim stops when its standard input ends: closing our end of it is the stop signal.
  if [ -n "$agent_in" ]; then exec {agent_in}>&- || true; fi
  if [ -n "$agent_pid" ]; then wait "$agent_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# What the simulated agent holds: two server sessions, one message text, its option flags, the
# server state a poll reads and its time values (the "state" of an agentsim scenario,
# docs/agentsim.md).
cat >"$work/scenario.json" <<'JSON'
{
  "state": {
    "vers": "0x00010203",
    "svrs": 7,
    "options": {"flag": "0x00000010", "mask": "0x000001F8"},
    "messages": {"1": {"msgs": "Licence granted", "msgc": "The server granted a licence"}},
    "sessions": [
      {"sess": 7, "srvr": 3, "user": "alice", "host": "vault-a.example", "zone": "Europe/Oslo",
       "server_name": "Vault A"},
      {"sess": 9, "srvr": 5, "user": "bob", "host": "vault-b.example", "server_name": "Vault B"}
    ],
    "poll": {"name": "vault-a", "time": 1700000000, "gmto": -3600, "full": [3, 4]},
    "time": {"diff": -10, "offs": 3600, "last": 1699990000}
  }
}
JSON

step "3. Starting the agent simulator"
say "agentsim stands in for the agent Meterlink: it creates the agent's pipe, events and window"
say "under \$XDG_RUNTIME_DIR/orvex and answers from a scenario: here two server sessions (7 and 9),"
say "message 1, option flags and the version values \"vers\" 0x00010203 and \"svrs\" 7."
if [ "$full" -eq 1 ]; then cat "$work/scenario.json"; fi
# A coprocess: we hold its standard input and read its standard output.
coproc AGENT {
  exec agentsim --verbose --scenario "$work/scenario.json" --record "$work/record.jsonl" \
    2>"$work/agent.log"
}
agent_pid=$AGENT_PID
# Our own copies of its two pipe ends; the coprocess's are closed so that ours are the only ones.
exec {agent_out}<&"${AGENT[0]}" {agent_in}>&"${AGENT[1]}"
eval "exec ${AGENT[0]}<&- ${AGENT[1]}>&-"
if ! read -r -t 30 line <&"$agent_out" || [ "$line" != "agentsim ready" ]; then
  echo "agentsim did not start:" >&2
  cat "$work/agent.log" >&2
  exit 1
fi
echo "agentsim says: $line"

step "4. Is an agent reachable?"
say "Orvex_Probe finds the agent (here over its pipe) and announces this process to it."
show orvexctl probe

step "5. Versions"
say "Two different answers: Orvex_Version returns the two words of the agent link's version"
say "operation (agentsim's default 0x00020001 0x00000007), while KeyVersion asks the agent API"
say "for \"vers\" and \"svrs\" and keeps their low 16 bits: 0x00010203 -> 0x0203 = 515. The"
say "library's own interface version is 2."
show orvexctl version
say "The same as one JSON object, for scripts:"
show orvexctl --json version

step "6. The agent API: settings, sessions and messages (the Key* functions)"
show_api orvexctl options
show_api orvexctl sessions
show_api orvexctl session 7
show_api orvexctl message 1

step "7. Logging on and asking the servers"
say "With no session given, logon walks the agent's sessions and logs on to each."
show_api orvexctl logon --user alice --no-password
say "Which server supports id 1234? Every session is asked until a server answers."
show_api orvexctl supported 1234

step "8. The server poll, time, and one answer in two forms"
say "KeyPoll fills a fixed record with the server's state. --watch polls into the same record"
say "every second and shows only what changed: here the server's load (FULL), 3 then 4."
show_api orvexctl poll --watch --count 2
show_api orvexctl time
say "Session 7 once more, asked as a fixed-layout record (Orvex_Status, call code 0x410F) instead"
say "of a tagged message: the agent gives the same answer in either form."
show_api orvexctl status 0x410F 7

step "9. --trace: each request and reply decoded (passwords never shown)"
say "The password comes from standard input, never from the command line."
echo "\$ printf 'demo-password\\n' | orvexctl --trace logon 7 --user alice --password-stdin"
code=0
printf 'demo-password\n' | orvexctl --trace logon 7 --user alice --password-stdin 2>&1 || code=$?
[ "$code" -le 1 ]
bash scripts/demo-java.sh "$build" 10

# Demos in other languages run here, against the same agent.

step "11. What the agent received"
say "agentsim --record writes one JSON line per request; counted by kind (--full shows them all):"
# What each operation and event code is (docs/agentsim.md).
what() {
  case "$1" in
    "10 ") echo "version words / probe (Orvex_Version, Orvex_Probe)" ;;
    "11 ") echo "posted text (Orvex_Post)" ;;
    "400 ") echo "request record (Orvex_Request)" ;;
    "12 ") echo "structured record (Orvex_Status)" ;;
    "700 16684") echo "agent API: server poll (KeyPoll)" ;;
    "700 16657") echo "agent API: time values (KeyTimeInfo)" ;;
    "700 16639") echo "agent API: version (KeyVersion)" ;;
    "700 16661") echo "agent API: get options (KeyGetOptions)" ;;
    "700 16663") echo "agent API: session by index (walks of the session list)" ;;
    "700 16655") echo "agent API: session details, status, state, trust" ;;
    "700 16658") echo "agent API: message texts (KeyGetMessage)" ;;
    "700 16646") echo "agent API: logon (KeyLogon)" ;;
    "700 16640") echo "agent API: server request (KeySupported)" ;;
    700\ *) printf 'agent API: event 0x%04X\n' "${1#700 }" ;;
    *) echo "op $1" ;;
  esac
}
total=0
while read -r count op code; do
  total=$((total + count))
  printf '  %3d x  %s\n' "$count" "$(what "$op $code")"
done < <(sed -n 's/.*"op":\([0-9]*\).*/\1/p' "$work/record.jsonl" |
  paste -d' ' - <(grep '"op"' "$work/record.jsonl" | sed 's/.*"code":\([0-9]*\).*/\1/; t; s/.*//') |
  awk '{ key = $1 " " $2; if (!(key in n)) order[++k] = key; n[key]++ }
       END { for (i = 1; i <= k; i++) print n[order[i]], order[i] }')
echo "  ($total requests in all)"
if [ "$full" -eq 1 ]; then
  step "11.1 The whole record (agentsim --record)"
  cat "$work/record.jsonl"
  step "11.2 The agent's log (agentsim --verbose)"
  cat "$work/agent.log"
fi

step "12. Stopping agentsim"
say "It stops at the end of its standard input and removes its objects."
exec {agent_in}>&-
agent_in=""
wait "$agent_pid" && echo "agentsim ended with exit code 0"
agent_pid=""

step "13. With no agent left"
say "The library reports AGENT_UNREACHABLE (exit code 1), and orvexctl doctor tells why."
show orvexctl probe || echo "(exit code $?)"
show orvexctl doctor || echo "(exit code $?)"

printf '\nDone. docs/orvexctl.md and docs/agentsim.md tell more%s.\n' \
  "$([ "$full" -eq 1 ] || echo '; bash scripts/demo.sh --full shows the whole record and log')"
