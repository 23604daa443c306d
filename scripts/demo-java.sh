#!/usr/bin/env bash
# The Java part of the demo: a Java program prints the agent's version and sessions through the
# native methods of com.quorra.lumapi (java/examples/LumapiDemo.java). scripts/demo.sh runs it
# while its agent simulator runs; on its own it talks to whatever agent this user's runtime root
# holds ($XDG_RUNTIME_DIR/orvex), and without one it shows the failing status.
set -euo pipefail
cd "$(dirname "$0")/.."

printf '\n\033[1m== %s\033[0m\n' "The same agent from Java: lumapi.jar and liborvex64.so (java/examples/LumapiDemo.java)"
cmake --preset linux >/dev/null
cmake --build build/linux -j"$(nproc)" --target orvex64 lumapi_jar lumapi_demo >/dev/null
java=$(sed -n 's/^ORVEX_JAVA:FILEPATH=//p' build/linux/CMakeCache.txt)
command=("$java" -Djava.library.path=build/linux --enable-native-access=ALL-UNNAMED
  -cp build/linux/java/lumapi.jar:build/linux/java/examples LumapiDemo)
printf '$'
printf ' %q' "${command[@]}"
printf '\n'
"${command[@]}"
