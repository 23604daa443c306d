#!/usr/bin/env bash
# The packages lane: installs ORVEX64 with cmake --install, builds the example consumers against
# the installed tree (CMake package and pkg-config) and runs them against agentsim; builds the
# CPack archives (Linux tarball; Windows SDK zip from the mingw-w64 build) and checks what they
# hold, the zip's DLL exporting exactly orvex64.def.
#
# Ends with the line "RESULT passed=N failed=N skipped=N"; exit code 0 when nothing failed.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

source scripts/lib/checks.sh

bash scripts/install-deps.sh || {
  fail "install-deps.sh"
  finish
}

work=$(mktemp -d)
agent_pid=""
cleanup() {
  if [ -n "$agent_pid" ]; then kill "$agent_pid" 2>/dev/null && wait "$agent_pid" 2>/dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT
version=$(sed -n 's/^project(orvex64 VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
jobs=$(nproc)

# Every path of `list` (one per line) that is not among the archive's entries.
missing_entries() {
  local entries=$1 list=$2 name
  while IFS= read -r name; do
    [ -z "$name" ] && continue
    grep -qx -- "$name" <<<"$entries" || echo "$name"
  done <<<"$list"
}

echo "== Linux: build, install, example consumers"
linux=build/packages-linux  # beside build/linux: the same depth shares the compiler cache
if quiet cmake -S . -B "$linux" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVEX_BUILD_TESTS=OFF \
  -DORVEX_BUILD_BENCH=OFF -DORVEX_WERROR=ON && quiet cmake --build "$linux" -j"$jobs"; then
  pass "Linux build"
else
  fail "Linux build"
  finish
fi

prefix="$work/prefix"
if quiet cmake --install "$linux" --prefix "$prefix"; then pass "cmake --install"; else fail "cmake --install"; fi
expected_install="bin/agentsim
bin/orvexctl
include/orvex/orvex.h
include/orvex/keyapi.h
include/orvex/status.h
include/orvex/format.h
include/orvex/version.h
lib/liborvex64.so
lib/liborvex64.so.0
lib/liborvex64.so.$version
lib/cmake/orvex/orvexConfig.cmake
lib/cmake/orvex/orvexConfigVersion.cmake
lib/cmake/orvex/orvexTargets.cmake
lib/pkgconfig/orvex64.pc
share/orvex/orvex64.def
share/java/lumapi.jar
share/java/lumapi-javadoc.jar
share/doc/orvex64/README.md
share/doc/orvex64/LICENSE
share/doc/orvex64/orvexctl.md
share/orvex/python/pyproject.toml
share/orvex/python/orvex/__init__.py
share/orvex/python/orvex/py.typed
share/orvex/dotnet/src/Client.cs
share/orvex/dotnet/Orvex.dll
share/orvex/dotnet/Orvex.xml"
installed=$(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||')
absent=$(missing_entries "$installed" "$expected_install")
if [ -z "$absent" ]; then pass "installed tree complete"; else fail "installed tree lacks: $absent"; fi
if "$prefix/bin/orvexctl" --version | grep -q "orvexctl $version "; then
  pass "orvexctl --version says $version"
else
  fail "orvexctl --version does not say $version"
fi

# The examples through the CMake package.
examples="$work/examples"
if quiet cmake -S examples -B "$examples" -DCMAKE_PREFIX_PATH="$prefix" &&
  quiet cmake --build "$examples" -j"$jobs"; then
  pass "examples build with find_package(orvex)"
else
  fail "examples build with find_package(orvex)"
fi
# The C example through pkg-config.
if pc_flags=$(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs orvex64) &&
  quiet cc -std=c99 -Wall -Wextra -Werror examples/c/main.c $pc_flags -o "$work/example_c_pc"; then
  pass "C example builds with pkg-config"
else
  fail "C example builds with pkg-config"
fi

# Run them against the installed agentsim, in a runtime root of their own.
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
cat >"$work/scenario.json" <<'JSON'
{"state": {"vers": "0x00010203", "svrs": 7, "transport": {"trns": 3, "flag": "0x80000001"},
  "messages": {"1": {"msgs": "Licence granted", "msgc": "The server granted a licence"}},
  "sessions": [{"sess": 7, "srvr": 3, "user": "alice", "host": "vault-a"},
               {"sess": 9, "srvr": 5, "user": "bob", "host": "vault-b"}]}}
JSON
"$prefix/bin/agentsim" --ignore-stdin --scenario "$work/scenario.json" >"$work/agent.out" \
  2>"$work/agent.log" </dev/null &
agent_pid=$!
for _ in $(seq 100); do
  grep -q "agentsim ready" "$work/agent.out" 2>/dev/null && break
  sleep 0.1
done
# Expected: what each program prints about the scenario's agent.
check_run() {
  local name=$1 program=$2
  shift 2
  local out
  if ! out=$(LD_LIBRARY_PATH="$prefix/lib" "$program" 2>&1); then
    fail "$name runs against agentsim: $out"
    return
  fi
  local wanted
  for wanted in "$@"; do
    if ! grep -qF -- "$wanted" <<<"$out"; then
      fail "$name prints \"$wanted\": got: $out"
      return
    fi
  done
  pass "$name runs against agentsim"
}
if grep -q "agentsim ready" "$work/agent.out"; then
  check_run "C example" "$examples/orvex_example_c" "agent version 515, servers version 7" \
    "session 7: user alice, host vault-a, server 3" "2 sessions"
  check_run "C++ example" "$examples/orvex_example_cpp" "session 9: bob@vault-b (server 5)" \
    "message 1: Licence granted / The server granted a licence"
  check_run "C example (pkg-config)" "$work/example_c_pc" "2 sessions"
  # The Java example: compiled against the installed jar, run on the installed library.
  javac=$(sed -n 's/^ORVEX_JAVAC:FILEPATH=//p' "$linux/CMakeCache.txt" 2>/dev/null)
  [ -x "$javac" ] || javac=$(command -v javac || true)
  if [ -z "$javac" ]; then
    skip "Java example: no javac"
  elif quiet "$javac" -Xlint:all -Werror -cp "$prefix/share/java/lumapi.jar" -d "$work/java" \
    examples/java/OrvexExample.java; then
    pass "Java example builds against the installed lumapi.jar"
    java_out=$("$(dirname "$javac")/java" --enable-native-access=ALL-UNNAMED \
      -Djava.library.path="$prefix/lib" -cp "$prefix/share/java/lumapi.jar:$work/java" \
      OrvexExample 4242 2>&1)
    java_code=$?
    java_wanted=("agent version 515, servers version 7" "transport 3, flags 0x80000001"
      "session 7: user alice, host vault-a, server 3" "session 9: user bob, host vault-b, server 5"
      "2 sessions" "session 4242: the agent's status -1728, user still (none)")
    java_missing=""
    for wanted in "${java_wanted[@]}"; do
      grep -qxF -- "$wanted" <<<"$java_out" || java_missing="$wanted"
    done
    if [ "$java_code" -ne 0 ] || [ -n "$java_missing" ] || grep -q WARNING <<<"$java_out"; then
      fail "Java example runs against agentsim (exit $java_code, wanted \"$java_missing\"): $java_out"
    else
      pass "Java example runs against agentsim"
    fi
    # Without an agent it names the failure and exits with 1.
    java_out=$(XDG_RUNTIME_DIR="$work/no-agent" "$(dirname "$javac")/java" \
      --enable-native-access=ALL-UNNAMED -Djava.library.path="$prefix/lib" \
      -cp "$prefix/share/java/lumapi.jar:$work/java" OrvexExample 2>&1)
    java_code=$?
    if [ "$java_code" -eq 1 ] && grep -qF "KeyVersion: AGENT_UNREACHABLE" <<<"$java_out"; then
      pass "Java example without an agent says AGENT_UNREACHABLE"
    else
      fail "Java example without an agent (exit $java_code): $java_out"
    fi
  else
    fail "Java example builds against the installed lumapi.jar"
  fi
else
  fail "agentsim did not start: $(cat "$work/agent.log")"
fi
kill "$agent_pid" 2>/dev/null
wait "$agent_pid" 2>/dev/null
agent_pid=""
unset XDG_RUNTIME_DIR

echo "== Linux tarball"
tarball="$linux/orvex64-$version-linux-$(uname -m).tar.gz"
rm -f "$tarball"
if (cd "$linux" && quiet cpack -G TGZ) && [ -f "$tarball" ]; then
  pass "cpack makes $(basename "$tarball")"
  top="orvex64-$version-linux-$(uname -m)"
  entries=$(tar tzf "$tarball" | sed "s|^$top/||")
  absent=$(missing_entries "$entries" "$expected_install")
  if [ -z "$absent" ]; then pass "tarball complete"; else fail "tarball lacks: $absent"; fi
else
  fail "cpack TGZ"
fi

echo "== Windows SDK zip (mingw-w64)"
mingw=build/packages-mingw  # beside build/mingw, as above
if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
  skip "Windows SDK zip: no mingw-w64"
  finish
fi
if quiet cmake -S . -B "$mingw" --toolchain cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DORVEX_BUILD_TESTS=OFF -DORVEX_BUILD_BENCH=OFF -DORVEX_WERROR=ON && quiet cmake --build "$mingw" -j"$jobs"; then
  pass "mingw build"
else
  fail "mingw build"
  finish
fi
zip="$mingw/orvex64-$version-windows-x64-sdk.zip"
rm -f "$zip"
if (cd "$mingw" && quiet cpack -G ZIP) && [ -f "$zip" ]; then
  pass "cpack makes $(basename "$zip")"
else
  fail "cpack ZIP"
  finish
fi
sdk="$work/sdk"
mkdir -p "$sdk"
(cd "$sdk" && cmake -E tar xf "$root/$zip")
top="$sdk/orvex64-$version-windows-x64-sdk"
entries=$(cd "$top" && find . -type f | sed 's|^\./||')
expected_zip="bin/ORVEX64.DLL
bin/agentsim.exe
bin/orvexctl.exe
lib/libORVEX64.dll.a
lib/ORVEX64.lib
lib/cmake/orvex/orvexConfig.cmake
lib/cmake/orvex/orvexTargets.cmake
lib/pkgconfig/orvex64.pc
include/orvex/orvex.h
include/orvex/keyapi.h
include/orvex/status.h
include/orvex/format.h
include/orvex/version.h
share/orvex/orvex64.def
share/java/lumapi.jar
share/java/lumapi-javadoc.jar
share/doc/orvex64/README.md
share/doc/orvex64/LICENSE
share/doc/orvex64/reference.md
share/orvex/python/pyproject.toml
share/orvex/python/orvex/__init__.py
share/orvex/python/orvex/py.typed
share/orvex/dotnet/src/Client.cs
share/orvex/dotnet/Orvex.dll"
absent=$(missing_entries "$entries" "$expected_zip")
if [ -z "$absent" ]; then pass "SDK zip complete"; else fail "SDK zip lacks: $absent"; fi
if quiet bash scripts/check-exports.sh --dll "$top/bin/ORVEX64.DLL" --def "$top/share/orvex/orvex64.def"; then
  pass "the zip's DLL exports exactly orvex64.def"
else
  fail "the zip's DLL exports differ from orvex64.def"
fi
# Both import libraries link a program against the DLL.
for lib in libORVEX64.dll.a ORVEX64.lib; do
  if quiet x86_64-w64-mingw32-gcc-posix -std=c99 -Wall -Werror -I"$top/include" examples/c/main.c \
    "$top/lib/$lib" -o "$work/example-${lib%%.*}.exe"; then
    pass "C example links with $lib"
  else
    fail "C example links with $lib"
  fi
done
finish
