#!/usr/bin/env bash
# The Windows lane: cross-builds ORVEX64.DLL, the tools and the tests with mingw-w64, checks the
# DLL's export table against orvex64.def, and runs the unit and end-to-end tests under Wine in a
# private prefix, with Xvfb for the agent window; then the example consumers built against the
# SDK layout and `orvexctl.exe doctor` (scripts/lib/wine-consumers.sh). A lane of
# scripts/test-all.sh: its last line is "RESULT passed=N failed=N skipped=N" (GoogleTest cases
# under Wine and those checks), and it leaves nothing behind in /tmp (its work folder, the prefix
# and Wine's server folder for the prefix are removed).
#
# Environment (all optional):
#   ORVEX_WINEPREFIX  use (and keep) this Wine prefix instead of a fresh temporary one
#   ORVEX_TEST_TIMEOUT  seconds allowed to each test program (default 600)
set -euo pipefail
cd "$(dirname "$0")/.."
started=$SECONDS

bash scripts/install-deps.sh

# ---- Wine: Debian's wine64 package has no wine64 on PATH; newer Wine has one "wine" loader.
find_wine() {
  local candidate
  for candidate in "$(command -v wine64 || true)" /usr/lib/wine/wine64 /usr/lib64/wine/wine64 \
      /usr/lib/x86_64-linux-gnu/wine/wine64 /opt/wine-stable/bin/wine64 "$(command -v wine || true)"; do
    if [ -n "$candidate" ] && [ -x "$candidate" ]; then
      echo "$candidate"
      return 0
    fi
  done
  return 1
}
wine=$(find_wine) || { echo "test-windows: no wine64 found" >&2; exit 1; }
wineserver=$(dirname "$wine")/wineserver
[ -x "$wineserver" ] || wineserver=$(command -v wineserver || true)
[ -x "$wineserver" ] || { echo "test-windows: no wineserver beside $wine" >&2; exit 1; }

timeout_s=${ORVEX_TEST_TIMEOUT:-600}
work=$(mktemp -d -t orvex-windows-XXXXXX)
xvfb_pid=""
reported=""
export WINEPREFIX=${ORVEX_WINEPREFIX:-$work/prefix}
mkdir -p "$WINEPREFIX"
export WINEDEBUG=-all                      # Wine's own fixme/err chatter
export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko install dialogs
export WINEARCH=win64

# Wine keeps a server folder per prefix under /tmp/.wine-<uid>, named by the prefix's device and
# inode in hex; it outlives the server.
wine_server_dir() {
  local dev ino
  read -r dev ino < <(stat -c '%d %i' "$WINEPREFIX" 2>/dev/null) || return 1
  printf '/tmp/.wine-%s/server-%x-%x\n' "$(id -u)" "$dev" "$ino"
}

cleanup() {
  local status=$? server_dir=""
  server_dir=$(wine_server_dir) || server_dir=""
  # Ends this prefix's wineserver and every Wine process in it (test peers included).
  "$wineserver" -k >/dev/null 2>&1 || true
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  # The server removes its socket as it goes; the folder stays unless we take it.
  if [ -n "$server_dir" ] && [ -z "${ORVEX_WINEPREFIX:-}" ]; then
    for _ in $(seq 50); do
      [ -e "$server_dir/socket" ] || break
      sleep 0.1
    done
    rm -rf "$server_dir"
    rmdir "$(dirname "$server_dir")" 2>/dev/null || true
  fi
  rm -rf "$work"
  [ -n "$reported" ] || echo "RESULT passed=0 failed=1 skipped=0"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# ---- Build (clean folder or incremental) and the export table.
# Quiet like the other lanes: the configure and build logs go to files, their tails shown on
# failure.
echo "== Windows build (mingw-w64)"
cmake --preset mingw >"$work/configure-mingw.log" 2>&1 || {
  tail -n 80 "$work/configure-mingw.log"
  exit 1
}
build_started=$SECONDS
cmake --build build/mingw -j"$(nproc)" >"$work/build-mingw.log" 2>&1 || {
  tail -n 80 "$work/build-mingw.log"
  exit 1
}
echo "build build/mingw: $((SECONDS - build_started)) s"
bash scripts/check-exports.sh --dll build/mingw/bin/ORVEX64.DLL

# ---- An X display for the agent window: Xvfb picks a free display number itself.
echo "== Xvfb"
Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3>"$work/display" </dev/null \
  >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || { cat "$work/xvfb.log" >&2; exit 1; }
  sleep 0.1
done
[ -s "$work/display" ] || { echo "test-windows: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(tr -d '[:space:]' <"$work/display")"
echo "display $DISPLAY"

# ---- The prefix: made once per run (the slow part of Wine's start-up), then reused.
echo "== Wine prefix $WINEPREFIX ($("$wine" --version))"
timeout 300 "$wine" wineboot -i </dev/null >"$work/wineboot.log" 2>&1 ||
  { cat "$work/wineboot.log" >&2; exit 1; }
timeout 120 "$wineserver" -w

# ---- The tests: ctest runs each test program of build/mingw under Wine (the toolchain file makes
# wine64 the emulator), each with a time limit. The lane has a display, so the window test must
# run, not skip.
echo "== Tests under Wine"
# Each test program writes its GoogleTest report through Wine's Z: drive (the Unix root).
export ORVEX_REQUIRE_WINDOW=1
set +e
# The unit program runs beside the end-to-end ones (one at a time: their agents' objects are
# machine-wide), in two shards.
python3 scripts/lib/ctest_lane.py build/mingw --label windows --timeout "$timeout_s" \
  --xml-prefix Z: --jobs 3 --shard unit=2 </dev/null | tee "$work/results" |
  grep --line-buffered -v '^RESULT '
failed=${PIPESTATUS[0]}
set -e

# ---- The SDK as an application developer uses it: the example consumers and doctor, from the
# build above (installed, not rebuilt).
echo "== Example consumers and doctor under Wine"
set +e
bash scripts/lib/wine-consumers.sh build/mingw "$work/consumers" "$wine" </dev/null |
  tee "$work/consumers.log" | grep --line-buffered -v '^RESULT '
consumers_failed=${PIPESTATUS[0]}
set -e
echo "== Windows lane done in $((SECONDS - started)) s"
[ "$failed" = 0 ] || echo "test-windows: a test failed under Wine" >&2
[ "$consumers_failed" = 0 ] || echo "test-windows: an example or doctor check failed" >&2
# One verdict for the lane: the GoogleTest cases and the checks above together.
counts() { sed -n 's/^RESULT passed=\([0-9]*\) failed=\([0-9]*\) skipped=\([0-9]*\)$/\1 \2 \3/p' "$1" | tail -n 1; }
read -r p1 f1 s1 < <(counts "$work/results") || { p1=0 f1=1 s1=0; }
read -r p2 f2 s2 < <(counts "$work/consumers.log") || { p2=0 f2=1 s2=0; }
reported=1
echo "RESULT passed=$((p1 + p2)) failed=$((f1 + f2)) skipped=$((s1 + s2))"
[ "$failed" = 0 ] && [ "$consumers_failed" = 0 ]
