#!/usr/bin/env bash
# The Java part of the demo: a Java program prints the agent's version and sessions through the
# native methods of com.quorra.lumapi (java/examples/LumapiDemo.java). scripts/demo.sh runs it
# while its agent simulator runs; on its own it talks to whatever agent this user's runtime root
# holds ($XDG_RUNTIME_DIR/orvex), and without one it shows the failing status.
#
#   bash scripts/demo-java.sh [BUILD [STEP]]
#     BUILD  the build folder (default build/demo, configured without tests when new)
#     STEP   the number of this step in the calling demo's headings
set -euo pipefail
cd "$(dirname "$0")/.."

# Bold headings only on a terminal that shows them (and not with NO_COLOR set), as scripts/demo.sh.
if [ -t 1 ] && [ "${TERM:-dumb}" != dumb ] && [ -z "${NO_COLOR:-}" ]; then
  bold=$'\033[1m' plain=$'\033[0m'
else
  bold="" plain=""
fi
heading="The same agent from Java: lumapi.jar and liborvex64.so (java/examples/LumapiDemo.java)"
printf '\n%s== %s%s\n' "$bold" "${2:+$2. }$heading" "$plain"
# The build folder: the demo's (its first argument), else one of our own without tests.
build=${1:-build/demo}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVEX_BUILD_TESTS=OFF \
    -DORVEX_BUILD_BENCH=OFF >/dev/null
fi
cmake --build "$build" -j"$(nproc)" --target orvex64 lumapi_jar lumapi_demo >/dev/null
java=$(sed -n 's/^ORVEX_JAVA:FILEPATH=//p' "$build/CMakeCache.txt")
command=("$java" -Djava.library.path="$build" --enable-native-access=ALL-UNNAMED
  -cp "$build/java/lumapi.jar:$build/java/examples" LumapiDemo)
printf '$'
printf ' %q' "${command[@]}"
printf '\n'
"${command[@]}"
