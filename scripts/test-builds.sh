#!/usr/bin/env bash
# The builds lane: the library built and installed the ways other people build it, each as the
# library and the tools only (no tests), through the compiler cache when the caller set one up.
#
#   gcc            g++, no build type given (Release by default), prefix /usr and Debian's
#                  multiarch libdir: installed under another prefix, the C example built with
#                  pkg-config and the examples with find_package, all run against the installed
#                  agentsim; then the Debian package: its contents, installed with dpkg (when
#                  root and no orvex64 package is installed yet), the C example built against
#                  the system paths both ways and run, the package removed (purged)
#   gcc-release    g++ Release, without the Java bridge: exports without the Java_* names
#   clang          clang, no build type given
#   clang-release  clang Release, library only (ORVEX_BUILD_TOOLS=OFF)
#
# Each build: optimised, warnings as errors, liborvex64.so.<version> with the SONAME
# liborvex64.so.0 and the link liborvex64.so, needing only libc, libm and the threads library,
# exporting exactly orvex64.def. Also checks scripts/check-abi.sh on a small library: the same
# library passes, a changed record layout or signature fails.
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
deb_installed=0
cleanup() {
  if [ -n "$agent_pid" ]; then kill "$agent_pid" 2>/dev/null && wait "$agent_pid" 2>/dev/null; fi
  if [ "$deb_installed" = 1 ]; then dpkg --purge orvex64 >/dev/null 2>&1; fi
  rm -rf "$work"
}
trap cleanup EXIT
version=$(sed -n 's/^project(orvex64 VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
major=${version%%.*}
jobs=$(nproc)
triplet=$(gcc -dumpmachine)
case "$triplet" in *-linux-gnu) ;; *) triplet=$(dpkg-architecture -qDEB_HOST_MULTIARCH) ;; esac

# Configures and builds one variant in build/builds-<name> (the depth of build/linux, so the
# compiler cache serves objects of the other lanes). g++ is the system's default compiler, named
# as the other lanes name it (cc, c++): the cache tells compilers apart by the name called.
build_variant() {  # name, compiler (gcc|clang), cmake arguments...
  local name=$1 compiler=$2 dir=build/builds-$1 compilers=() id
  shift 2
  [ "$compiler" = clang ] && compilers=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
  rm -rf "$dir"
  if quiet cmake -S . -B "$dir" "${compilers[@]}" -DORVEX_BUILD_TESTS=OFF -DORVEX_WERROR=ON "$@" &&
    quiet cmake --build "$dir" -j"$jobs"; then
    pass "$name: builds ($(basename "$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$dir/CMakeCache.txt")") $*)"
  else
    fail "$name: builds ($compiler $*)"
    return 1
  fi
  id=$(grep -ho 'CMAKE_CXX_COMPILER_ID "[A-Za-z]*"' "$dir"/CMakeFiles/*/CMakeCXXCompiler.cmake | tr -d '"')
  case "$compiler/$id" in
    gcc/*GNU* | clang/*Clang*) ;;
    *) fail "$name: compiled with '$id', not $compiler" ;;
  esac
}

# The shared object as a packager wants it, and built optimised.
check_library() {  # name, java (on|off)
  local name=$1 java=$2 dir=build/builds-$1 so needed unexpected soname
  so="$dir/liborvex64.so.$version"
  if [ -f "$so" ] && [ "$(readlink "$dir/liborvex64.so.$major")" = "liborvex64.so.$version" ] &&
    [ "$(readlink "$dir/liborvex64.so")" = "liborvex64.so.$major" ]; then
    pass "$name: liborvex64.so -> liborvex64.so.$major -> liborvex64.so.$version"
  else
    fail "$name: library files: $(ls -l "$dir"/liborvex64.so* 2>&1)"
    return
  fi
  soname=$(readelf -d "$so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
  if [ "$soname" = "liborvex64.so.$major" ]; then pass "$name: SONAME $soname"; else fail "$name: SONAME '$soname'"; fi
  needed=$(readelf -d "$so" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  unexpected=$(grep -Ev '^(libc\.so\.6|libm\.so\.6|libpthread\.so\.0|ld-linux[^ ]*\.so\.[0-9]+)$' <<<"$needed")
  if [ -z "$unexpected" ]; then
    pass "$name: needs only $(tr '\n' ' ' <<<"$needed")"
  else
    fail "$name: needs $(tr '\n' ' ' <<<"$unexpected")beyond libc, libm and the threads library"
  fi
  local exports_args=(--so "$so") list="orvex64.def"
  if [ "$java" = off ]; then
    exports_args+=(--without-java)
    list="orvex64.def without the Java names"
  fi
  if quiet bash scripts/check-exports.sh "${exports_args[@]}"; then
    pass "$name: exports exactly $list"
  else
    fail "$name: exports differ from orvex64.def"
  fi
  # The library's own sources compile optimised: -O2 or -O3 on the command line.
  if python3 - "$dir/compile_commands.json" <<'PY'; then
import json, re, sys
commands = [c for c in json.load(open(sys.argv[1])) if "/agentlink/" in c["file"]]
sys.exit(0 if commands and all(re.search(r"\s-O[23s]\b", c["command"]) for c in commands) else 1)
PY
    pass "$name: compiled optimised ($(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$dir/CMakeCache.txt"))"
  else
    fail "$name: the library's sources are not compiled optimised"
  fi
}

# An agentsim in a runtime root of its own, with two sessions.
start_agent() {  # agentsim program
  export XDG_RUNTIME_DIR="$work/runtime"
  rm -rf "$XDG_RUNTIME_DIR"
  mkdir -m 700 "$XDG_RUNTIME_DIR"
  cat >"$work/scenario.json" <<'JSON'
{"state": {"vers": "0x00010203", "svrs": 7,
  "sessions": [{"sess": 7, "srvr": 3, "user": "alice", "host": "vault-a"},
               {"sess": 9, "srvr": 5, "user": "bob", "host": "vault-b"}]}}
JSON
  "$1" --ignore-stdin --scenario "$work/scenario.json" >"$work/agent.out" 2>"$work/agent.log" </dev/null &
  agent_pid=$!
  for _ in $(seq 100); do
    grep -q "agentsim ready" "$work/agent.out" 2>/dev/null && return 0
    sleep 0.1
  done
  fail "agentsim ($1) did not start: $(cat "$work/agent.log")"
  return 1
}
stop_agent() {
  [ -n "$agent_pid" ] && kill "$agent_pid" 2>/dev/null && wait "$agent_pid" 2>/dev/null
  agent_pid=""
  unset XDG_RUNTIME_DIR
}

# Runs a consumer with no LD_LIBRARY_PATH: it must find the library by itself.
check_consumer() {  # label, program, expected text
  local out
  if out=$(env -u LD_LIBRARY_PATH "$2" 2>&1) && grep -qF -- "$3" <<<"$out"; then
    pass "$1 runs against agentsim"
  else
    fail "$1: $out"
  fi
}

# ---- check-abi.sh on a small library: a baseline, the same library, then changed ones.
abi_toy() {  # folder, record member type, function argument type
  mkdir -p "$1/include"
  cat >"$1/include/toy.h" <<EOF
struct ToyRecord { int first; $2 second; };
int toy_call(struct ToyRecord* record, $3 flags);
EOF
  printf '#include "toy.h"\nint toy_call(struct ToyRecord* r, %s f) { return r->first + (int)f; }\n' \
    "$3" >"$1/toy.c"
  cc -g -O0 -shared -fPIC -I"$1/include" "$1/toy.c" -o "$1/libtoy.so"
}
if command -v abidw >/dev/null; then
  abi_toy "$work/abi/v1" int int
  abi_toy "$work/abi/record" long int
  abi_toy "$work/abi/signature" int long
  abi_args=(--baseline "$work/abi/toy.abi" --headers "$work/abi/v1/include")
  if quiet bash scripts/check-abi.sh --update --so "$work/abi/v1/libtoy.so" "${abi_args[@]}" &&
    quiet bash scripts/check-abi.sh --so "$work/abi/v1/libtoy.so" "${abi_args[@]}"; then
    pass "check-abi: a library matches its own baseline"
  else
    fail "check-abi: a library does not match its own baseline"
  fi
  for change in record signature; do
    if bash scripts/check-abi.sh --so "$work/abi/$change/libtoy.so" "${abi_args[@]}" >/dev/null 2>&1; then
      fail "check-abi: a changed $change passes"
    else
      pass "check-abi: a changed $change fails"
    fi
  done
else
  skip "check-abi: no abidw"
fi

# ---- g++, no build type, Debian's layout.
echo "== gcc: no build type, prefix /usr, libdir lib/$triplet"
if build_variant gcc gcc -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_INSTALL_LIBDIR="lib/$triplet"; then
  dir=build/builds-gcc
  if grep -qx 'CMAKE_BUILD_TYPE:STRING=Release' "$dir/CMakeCache.txt"; then
    pass "gcc: no build type given builds Release"
  else
    fail "gcc: no build type given builds $(grep '^CMAKE_BUILD_TYPE' "$dir/CMakeCache.txt")"
  fi
  check_library gcc on

  # Installed under another prefix than the one configured: everything is found relative to it.
  prefix="$work/multiarch"
  libdir="$prefix/lib/$triplet"
  if quiet cmake --install "$dir" --prefix "$prefix"; then pass "gcc: cmake --install"; else fail "gcc: cmake --install"; fi
  for f in "$libdir/liborvex64.so.$major" "$libdir/pkgconfig/orvex64.pc" \
    "$libdir/cmake/orvex/orvexConfig.cmake" "$prefix/include/orvex/version.h"; do
    [ -e "$f" ] || fail "gcc: installed tree lacks ${f#"$prefix"/}"
  done
  if grep -q "#define ORVEX_VERSION_STRING \"$version\"" "$prefix/include/orvex/version.h"; then
    pass "gcc: version.h says $version"
  else
    fail "gcc: version.h: $(cat "$prefix/include/orvex/version.h")"
  fi
  runpath=$(readelf -d "$prefix/bin/orvexctl" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
  if [ "$runpath" = "\$ORIGIN/../lib/$triplet" ] && env -u LD_LIBRARY_PATH "$prefix/bin/orvexctl" --version |
    grep -q "orvexctl $version "; then
    pass "gcc: installed orvexctl runs, RUNPATH $runpath"
  else
    fail "gcc: installed orvexctl: RUNPATH '$runpath'"
  fi
  export PKG_CONFIG_PATH="$libdir/pkgconfig"
  pc_libdir=$(pkg-config --variable=libdir orvex64)
  if pc_flags=$(pkg-config --cflags --libs orvex64) && [ "$(realpath "$pc_libdir")" = "$(realpath "$libdir")" ] &&
    quiet cc -std=c99 -Wall -Wextra -Werror examples/c/main.c $pc_flags -Wl,-rpath,"$pc_libdir" \
      -o "$work/example_c_pc"; then
    pass "gcc: C example builds with pkg-config ($pc_flags)"
  else
    fail "gcc: C example builds with pkg-config (libdir $pc_libdir)"
  fi
  unset PKG_CONFIG_PATH
  if quiet cmake -S examples -B "$work/examples" -DCMAKE_PREFIX_PATH="$prefix" &&
    quiet cmake --build "$work/examples" -j"$jobs"; then
    pass "gcc: examples build with find_package(orvex)"
  else
    fail "gcc: examples build with find_package(orvex)"
  fi
  if start_agent "$prefix/bin/agentsim"; then
    check_consumer "gcc: C example (pkg-config, rpath)" "$work/example_c_pc" "2 sessions"
    check_consumer "gcc: C example (find_package)" "$work/examples/orvex_example_c" "2 sessions"
    check_consumer "gcc: C++ example (find_package)" "$work/examples/orvex_example_cpp" "session 9: bob@vault-b"
  fi
  stop_agent

  # The Debian package.
  echo "== gcc: the Debian package"
  rm -f "$dir"/*.deb
  if (cd "$dir" && quiet cpack -G DEB) && deb=$(ls "$dir"/orvex64_*.deb 2>/dev/null) && [ -n "$deb" ]; then
    pass "gcc: cpack makes $(basename "$deb")"
    contents=$(dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's|^\./|/|')
    absent=""
    for f in "/usr/lib/$triplet/liborvex64.so.$version" "/usr/lib/$triplet/liborvex64.so.$major" \
      "/usr/lib/$triplet/liborvex64.so" "/usr/include/orvex/orvex.h" "/usr/include/orvex/version.h" \
      "/usr/lib/$triplet/cmake/orvex/orvexConfig.cmake" "/usr/lib/$triplet/pkgconfig/orvex64.pc" \
      /usr/bin/orvexctl /usr/bin/agentsim /usr/share/java/lumapi.jar /usr/share/java/lumapi-javadoc.jar \
      /usr/share/doc/orvex64/copyright /usr/share/doc/orvex64/README.md /usr/share/orvex/orvex64.def; do
      grep -qx -- "$f" <<<"$contents" || absent="$absent $f"
    done
    if [ -z "$absent" ]; then pass "gcc: package complete"; else fail "gcc: package lacks:$absent"; fi
    depends=$(dpkg-deb -f "$deb" Depends)
    # Worked out by dpkg-shlibdeps (the tools bring the C++ runtime's packages in; the library
    # itself needs libc alone, checked above).
    if grep -q 'libc6 (>= [0-9]' <<<"$depends"; then
      pass "gcc: package depends on $depends"
    else
      fail "gcc: package depends on '$depends'"
    fi
    if grep -q 'MIT' <<<"$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/orvex64/copyright)"; then
      pass "gcc: package copyright names the MIT licence"
    else
      fail "gcc: package copyright"
    fi
    if [ "$(id -u)" != 0 ]; then
      skip "gcc: package round trip: dpkg -i needs root"
    elif dpkg-query -W -f='${Status}' orvex64 2>/dev/null | grep -q ' installed$'; then
      skip "gcc: package round trip: an orvex64 package is installed already"
    elif quiet dpkg -i "$deb"; then
      deb_installed=1
      pass "gcc: dpkg -i"
      if quiet cc -std=c99 -Wall -Wextra -Werror examples/c/main.c $(pkg-config --cflags --libs orvex64) \
        -o "$work/example_c_system"; then
        pass "gcc: C example builds with the system's pkg-config"
      else
        fail "gcc: C example builds with the system's pkg-config"
      fi
      if quiet cmake -S examples -B "$work/examples-system" &&
        quiet cmake --build "$work/examples-system" -j"$jobs"; then
        pass "gcc: examples build with find_package(orvex) from the system paths"
      else
        fail "gcc: examples build with find_package(orvex) from the system paths"
      fi
      if start_agent /usr/bin/agentsim; then
        check_consumer "gcc: C example (system pkg-config)" "$work/example_c_system" "2 sessions"
        check_consumer "gcc: C example (system find_package)" "$work/examples-system/orvex_example_c" "2 sessions"
      fi
      stop_agent
      if quiet dpkg --purge orvex64 && [ ! -e "/usr/lib/$triplet/liborvex64.so.$major" ] &&
        [ ! -e /usr/include/orvex/orvex.h ] && [ ! -e /usr/bin/agentsim ]; then
        deb_installed=0
        pass "gcc: dpkg --purge removes the package"
      else
        fail "gcc: dpkg --purge orvex64"
      fi
    else
      fail "gcc: dpkg -i $deb"
    fi
  else
    fail "gcc: cpack -G DEB"
  fi
fi

echo "== gcc-release: Release, without the Java bridge"
if build_variant gcc-release gcc -DCMAKE_BUILD_TYPE=Release -DORVEX_BUILD_JAVA=OFF; then
  check_library gcc-release off
fi

echo "== clang: no build type"
if build_variant clang clang -DORVEX_BUILD_JAVA=OFF; then
  check_library clang off
fi

echo "== clang-release: Release, library only"
if build_variant clang-release clang -DCMAKE_BUILD_TYPE=Release -DORVEX_BUILD_JAVA=OFF \
  -DORVEX_BUILD_TOOLS=OFF; then
  check_library clang-release off
  if [ ! -e build/builds-clang-release/tools/agentsim/agentsim ]; then
    pass "clang-release: ORVEX_BUILD_TOOLS=OFF builds no tools"
  else
    fail "clang-release: ORVEX_BUILD_TOOLS=OFF built agentsim"
  fi
fi
finish
