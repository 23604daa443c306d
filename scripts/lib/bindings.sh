# Shared by the lanes of the language bindings (test-python.sh, test-dotnet.sh): the library and
# agentsim from build/linux when the linux lane (or anyone) configured it, else from
# build/bindings-linux, the linux preset without the tests and benchmarks (a folder of its own, so
# that build/linux never inherits those switches); and one agentsim at a time in a runtime root of
# its own.

# Builds liborvex64.so and agentsim; prints the build log and returns 1 when that fails. Sets
# ORVEX_BUILD_DIR, ORVEX_LIBRARY_FILE and ORVEX_AGENTSIM_FILE.
bindings_build() {
  local log
  log=$(mktemp)
  ORVEX_BUILD_DIR=build/linux
  if [ ! -f build/linux/CMakeCache.txt ]; then
    ORVEX_BUILD_DIR=build/bindings-linux
    if [ ! -f "$ORVEX_BUILD_DIR/CMakeCache.txt" ]; then
      cmake --preset linux -B "$ORVEX_BUILD_DIR" -DORVEX_BUILD_TESTS=OFF -DORVEX_BUILD_BENCH=OFF \
        >"$log" 2>&1 || { cat "$log"; rm -f "$log"; return 1; }
    fi
  fi
  cmake --build "$ORVEX_BUILD_DIR" -j"${ORVEX_JOBS:-$(nproc)}" --target orvex64 agentsim >>"$log" 2>&1 ||
    { tail -n 80 "$log"; rm -f "$log"; return 1; }
  rm -f "$log"
  ORVEX_BUILD_DIR=$PWD/$ORVEX_BUILD_DIR
  ORVEX_LIBRARY_FILE=$ORVEX_BUILD_DIR/liborvex64.so
  ORVEX_AGENTSIM_FILE=$ORVEX_BUILD_DIR/tools/agentsim/agentsim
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
