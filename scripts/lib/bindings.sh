# Shared by the lanes of the language bindings (test-python.sh, test-dotnet.sh): the library and
# agentsim from build/linux (configured here without the tests when it does not exist yet), and
# one agentsim at a time in a runtime root of its own.

# Builds liborvex64.so and agentsim; prints the build log and returns 1 when that fails.
bindings_build() {
  local log
  log=$(mktemp)
  if [ ! -f build/linux/CMakeCache.txt ]; then
    cmake --preset linux -DORVEX_BUILD_TESTS=OFF -DORVEX_BUILD_BENCH=OFF >"$log" 2>&1 ||
      { cat "$log"; rm -f "$log"; return 1; }
  fi
  cmake --build build/linux -j"${ORVEX_JOBS:-2}" --target orvex64 agentsim >>"$log" 2>&1 ||
    { tail -n 80 "$log"; rm -f "$log"; return 1; }
  rm -f "$log"
  ORVEX_LIBRARY_FILE=$PWD/build/linux/liborvex64.so
  ORVEX_AGENTSIM_FILE=$PWD/build/linux/tools/agentsim/agentsim
}

# agentsim_start ROOT SCENARIO [channel]: starts agentsim in ROOT (shm: without its pipe) and
# waits for its ready line. agentsim_stop ends it by closing its input.
agentsim_start() {
  local root=$1 scenario=$2 channel=${3:-pipe}
  if [ "$channel" = shm ]; then
    python3 -c 'import json, sys; s = json.load(open(sys.argv[1])); s["pipe"] = False; json.dump(s, open(sys.argv[2], "w"))' \
      "$scenario" "$root/scenario.json"
  else
    cp "$scenario" "$root/scenario.json"
  fi
  coproc AGENTSIM { XDG_RUNTIME_DIR=$root exec "$ORVEX_AGENTSIM_FILE" --scenario "$root/scenario.json" \
    --record "$root/record.jsonl"; }
  local ready=""
  read -r -t 30 ready <&"${AGENTSIM[0]}" || true
  [ "$ready" = "agentsim ready" ]
}

agentsim_stop() {
  local pid=$AGENTSIM_PID
  eval "exec ${AGENTSIM[1]}>&-"
  wait "$pid" || true
}
