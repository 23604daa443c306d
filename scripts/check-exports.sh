#!/usr/bin/env bash
# Checks that the shipped library exports exactly the names of orvex64.def: the DLL's export
# table (ORVEX64.DLL) and the shared object's dynamic symbols (liborvex64.so), same names, same
# count. Prints a diff and fails otherwise.
#
#   bash scripts/check-exports.sh                 # every library of the two default builds present
#   bash scripts/check-exports.sh --dll PATH      # only this DLL
#   bash scripts/check-exports.sh --so PATH       # only this shared object (both options combine)
#   bash scripts/check-exports.sh --without-java --so PATH
#                                                 # a library built with ORVEX_BUILD_JAVA=OFF: the
#                                                 # list without its Java_* names
set -euo pipefail
cd "$(dirname "$0")/.."

def_file=orvex64.def
dll=""
so=""
without_java=0
while [ $# -gt 0 ]; do
  case "$1" in
    --dll) dll=$2; shift 2 ;;
    --so) so=$2; shift 2 ;;
    --def) def_file=$2; shift 2 ;;
    --without-java) without_java=1; shift ;;
    *) echo "usage: $0 [--dll ORVEX64.DLL] [--so liborvex64.so] [--def orvex64.def] [--without-java]" >&2; exit 2 ;;
  esac
done
if [ -z "$dll" ] && [ -z "$so" ]; then
  [ -f build/mingw/bin/ORVEX64.DLL ] && dll=build/mingw/bin/ORVEX64.DLL
  [ -f build/linux/liborvex64.so ] && so=build/linux/liborvex64.so
  if [ -z "$dll" ] && [ -z "$so" ]; then
    echo "check-exports: neither build/mingw/bin/ORVEX64.DLL nor build/linux/liborvex64.so exists" >&2
    exit 1
  fi
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The names after EXPORTS, one a line, in sorted order (duplicates kept, so counts compare too).
# A line may carry "; comment", "@ordinal", "=internal", DATA or PRIVATE after the name.
awk '
  { sub(/;.*/, "") }
  /^[ \t]*EXPORTS[ \t]*$/ { in_exports = 1; next }
  /^[ \t]*(LIBRARY|NAME|DESCRIPTION|VERSION|HEAPSIZE|STACKSIZE|SECTIONS)([ \t]|$)/ { in_exports = 0; next }
  in_exports && NF > 0 { name = $1; sub(/[=@].*/, "", name); print name }
' "$def_file" | LC_ALL=C sort >"$work/expected"
if [ "$without_java" = 1 ]; then
  grep -v '^Java_' "$work/expected" >"$work/expected.nojava" || true
  mv "$work/expected.nojava" "$work/expected"
fi
if [ ! -s "$work/expected" ]; then
  echo "check-exports: no names found in $def_file" >&2
  exit 1
fi

status=0
compare() {  # label, file with the library's names
  local label=$1 actual=$2
  LC_ALL=C sort -o "$actual" "$actual"
  if diff -u --label "$def_file" --label "$label" "$work/expected" "$actual"; then
    echo "check-exports: $label exports the $(wc -l <"$actual") names of $def_file"
  else
    echo "check-exports: $label does not export exactly the names of $def_file" \
      "($(wc -l <"$work/expected") listed, $(wc -l <"$actual") exported)" >&2
    status=1
  fi
}

if [ -n "$dll" ]; then
  objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}
  [ -f "$dll" ] || { echo "check-exports: $dll not found" >&2; exit 1; }
  # The name table: lines "[   n] Name" below "[Ordinal/Name Pointer] Table", up to a blank.
  "$objdump" -p "$dll" | awk '
    /^\[Ordinal\/Name Pointer\] Table/ { in_table = 1; next }
    in_table && /^[ \t]*$/ { in_table = 0 }
    in_table { sub(/^[ \t]*\[[ \t]*[0-9]+\][ \t]*/, ""); print $1 }
  ' >"$work/dll"
  compare "$dll" "$work/dll"
fi

if [ -n "$so" ]; then
  [ -f "$so" ] || { echo "check-exports: $so not found" >&2; exit 1; }
  # Every defined dynamic symbol but the version nodes (type A): a stray data symbol leaks too.
  nm -D --defined-only "$so" | awk '$2 != "A" { name = $3; sub(/@.*/, "", name); print name }' >"$work/so"
  compare "$so" "$work/so"
fi

exit $status
