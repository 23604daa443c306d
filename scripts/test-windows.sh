#!/usr/bin/env bash
# The Windows lane: cross-builds ORVEX64.DLL, the tools and the tests with mingw-w64, checks the
# DLL's export table against orvex64.def, and runs the unit and end-to-end tests under Wine in a
# private prefix, with Xvfb for the agent window.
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
work=$(mktemp -d)
xvfb_pid=""
export WINEPREFIX=${ORVEX_WINEPREFIX:-$work/prefix}
mkdir -p "$WINEPREFIX"
export WINEDEBUG=-all                      # Wine's own fixme/err chatter
export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko install dialogs
export WINEARCH=win64

cleanup() {
  # Ends this prefix's wineserver and every Wine process in it (test peers included).
  "$wineserver" -k >/dev/null 2>&1 || true
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# ---- Build (clean folder or incremental) and the export table.
echo "== Windows build (mingw-w64)"
cmake --preset mingw >/dev/null
cmake --build build/mingw -j"$(nproc)"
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
export ORVEX_REQUIRE_WINDOW=1
failed=0
ctest --test-dir build/mingw --output-on-failure --no-tests=error --timeout "$timeout_s" \
  </dev/null || failed=1

echo "== Windows lane done in $((SECONDS - started)) s"
if [ "$failed" != 0 ]; then
  echo "test-windows: a test failed under Wine" >&2
  exit 1
fi
