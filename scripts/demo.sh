#!/usr/bin/env bash
# The demo: builds the library and the tools, starts the agent simulator in a runtime root of its
# own and shows orvexctl talking to it through the library: the gates, the agent API and --trace.
set -euo pipefail
cd "$(dirname "$0")/.."

step() { printf '\n\033[1m== %s\033[0m\n' "$*"; }
show() { printf '$'; printf ' %q' "$@"; printf '\n'; "$@"; }
# An agent API verb: a status the agent gives (exit code 1) is shown and the demo goes on; a
# usage error (exit code 2) or a crash stops it.
show_api() {
  local code=0
  show "$@" || code=$?
  if [ "$code" -eq 1 ]; then echo "(exit code 1: the agent answered with a failing status)"; fi
  [ "$code" -le 1 ]
}

step "Installing what the build needs (Debian packages, skipped when present)"
bash scripts/install-deps.sh

step "Building liborvex64.so, agentsim and orvexctl (cmake preset linux)"
cmake --preset linux >/dev/null
cmake --build build/linux -j"$(nproc)" --target orvex64 agentsim orvexctl >/dev/null
bin=build/linux/tools
agentsim="$bin/agentsim/agentsim"
orvexctl="$bin/orvexctl/orvexctl"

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

# What the simulated agent holds: two server sessions, one message text and its option flags
# (the "state" of an agentsim scenario, docs/agentsim.md).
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
    ]
  }
}
JSON

step "Starting the agent simulator (desktop mode) in $work"
echo "its scenario ($work/scenario.json):"
cat "$work/scenario.json"
# A coprocess: we hold its standard input and read its standard output.
coproc AGENT {
  exec "$agentsim" --verbose --scenario "$work/scenario.json" --record "$work/record.jsonl" \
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

step "Is an agent reachable? (Orvex_Probe announces this process)"
show "$orvexctl" probe

step "The agent's version words and the library's own version"
show "$orvexctl" version
show "$orvexctl" --json version

step "Posting a text to the agent"
show "$orvexctl" post "hello from orvexctl"

step "A request record: the agent echoes it back (agentsim marks it with \"SIMR\")"
show "$orvexctl" request 48656c6c6f

step "The agent API: settings, sessions and messages (the Key* functions)"
show_api "$orvexctl" options
show_api "$orvexctl" sessions
show_api "$orvexctl" --json sessions
show_api "$orvexctl" session 7
show_api "$orvexctl" message 1

step "Logging on and asking the servers"
# Every session (the default): one indexed-session request per session, then a logon to it.
show_api "$orvexctl" logon --user alice --no-password
# Which server supports id 1234? Every session is asked until a server answers.
show_api "$orvexctl" supported 1234

step "--trace: each request and reply decoded on standard error (passwords never shown)"
# The password comes from standard input, never from the command line.
echo "\$ printf 'demo-password\\n' | $orvexctl --trace logon 7 --user alice --password-stdin"
code=0
printf 'demo-password\n' | "$orvexctl" --trace logon 7 --user alice --password-stdin 2>&1 || code=$?
[ "$code" -le 1 ]
bash scripts/demo-java.sh

step "What the agent received (agentsim --record: one JSON line per request)"
cat "$work/record.jsonl"

step "The agent's log (agentsim --verbose)"
cat "$work/agent.log"

step "Stopping agentsim (end of its standard input); its objects go with it"
exec {agent_in}>&-
agent_in=""
wait "$agent_pid" && echo "agentsim ended with exit code 0"
agent_pid=""

step "With no agent left, the library reports AGENT_UNREACHABLE (exit code 1)"
show "$orvexctl" probe || echo "(exit code $?)"

printf '\nDone. docs/agentsim.md and docs/orvexctl.md tell more.\n'
