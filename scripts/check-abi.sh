#!/usr/bin/env bash
# Compares the ABI of liborvex64.so with the committed baseline abi/liborvex64.abi (an abidw
# description: every export's signature and the layout of every record the public headers
# define). Any difference fails: a changed signature or record breaks callers built against the
# old headers; an added or removed export changes the contract too. Needs a library with debug
# information (the linux preset's RelWithDebInfo build) and abigail-tools.
#
#   bash scripts/check-abi.sh [--so PATH]            compare (default build/linux/liborvex64.so)
#   bash scripts/check-abi.sh --update [--so PATH]   rewrite the baseline from this library
#
# Updating is a decision, not a repair: do it when the change is meant, commit the new baseline
# with the change, and raise the SONAME's major version (project VERSION) when a caller built
# against the old headers would break.
#
# --baseline FILE and --headers DIR point the script at another library's baseline and public
# headers (the builds lane checks the script itself on a small library).
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)

so=$repo/build/linux/liborvex64.so
baseline=$repo/abi/liborvex64.abi
headers=$repo/include/orvex
update=0
while [ $# -gt 0 ]; do
  case "$1" in
    --so) so=$2; shift 2 ;;
    --baseline) baseline=$2; shift 2 ;;
    --headers) headers=$2; shift 2 ;;
    --update) update=1; shift ;;
    *) echo "usage: $0 [--update] [--so liborvex64.so] [--baseline FILE] [--headers DIR]" >&2; exit 2 ;;
  esac
done

command -v abidw >/dev/null || { echo "check-abi: abidw not found (apt-get install abigail-tools)" >&2; exit 1; }
[ -f "$so" ] || { echo "check-abi: $so not found" >&2; exit 1; }
sections=$(readelf -S "$so")
if ! grep -q '\.debug_info' <<<"$sections"; then
  echo "check-abi: $so has no debug information: build it with RelWithDebInfo or Debug" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Only the exports and the types the public headers define count (a type the headers leave
# opaque, such as OrvexNtld, stays opaque); locations and the build path are left out so the
# description depends on the library alone.
describe() {  # library, output file
  abidw --no-corpus-path --no-show-locs --headers-dir "$headers" --drop-private-types \
    --drop-undefined-syms --exported-interfaces-only --out-file "$2" "$1"
}

if [ "$update" = 1 ]; then
  mkdir -p "$(dirname "$baseline")"
  describe "$so" "$baseline"
  echo "check-abi: $baseline rewritten from $so"
  exit 0
fi

[ -f "$baseline" ] || { echo "check-abi: no baseline $baseline (make one with --update)" >&2; exit 1; }
describe "$so" "$work/current.abi"
# abidiff's exit status is a bit set: 1 error, 2 usage, 4 ABI change, 8 incompatible change.
set +e
abidiff "$baseline" "$work/current.abi" >"$work/diff" 2>&1
status=$?
set -e
if [ "$status" = 0 ]; then
  echo "check-abi: $so matches $baseline"
  exit 0
fi
cat "$work/diff"
if [ $((status & 3)) != 0 ]; then
  echo "check-abi: abidiff failed (exit $status)" >&2
else
  echo "check-abi: $so differs from $baseline; if the change is meant, run" \
    "bash scripts/check-abi.sh --update and commit the baseline with it" >&2
fi
exit 1
