#!/usr/bin/env bash
# The demo: builds the library and the tools, starts the agent simulator in a runtime root of its
# own and shows orvexctl talking to it through liborvex64.so.
set -euo pipefail
cd "$(dirname "$0")/.."

step() { printf '\n\033[1m== %s\033[0m\n' "$*"; }
show() { printf '$'; printf ' %q' "$@"; printf '\n'; "$@"; }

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

step "Starting the agent simulator (desktop mode) in $work"
# A coprocess: we hold its standard input and read its standard output.
coproc AGENT { exec "$agentsim" --verbose --record "$work/record.jsonl" 2>"$work/agent.log"; }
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
