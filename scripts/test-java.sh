#!/usr/bin/env bash
# The Java lane: a real JVM loads liborvex64.so and calls every native method of com.quorra.lumapi
# against agentsim, once over the pipe and once over shared memory, with -Xcheck:jni. A JNI check
# warning counts as a failure. Last line: RESULT passed=N failed=N skipped=N.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh >&2
build_log=$(mktemp)
if ! { cmake --preset linux && cmake --build build/linux -j"$(nproc)" \
  --target orvex64 agentsim lumapi_jar lumapi_javadoc lumapi_java_tests; } >"$build_log" 2>&1; then
  cat "$build_log"
  echo "FAIL the build of the library, agentsim, lumapi.jar or the Java tests"
  echo "RESULT passed=0 failed=1 skipped=0"
  exit 1
fi
rm -f "$build_log"

java=$(sed -n 's/^ORVEX_JAVA:FILEPATH=//p' build/linux/CMakeCache.txt)
[ -x "$java" ] || { echo "test-java: no java in the JDK that cmake found" >&2; exit 1; }

passed=0
failed=0
for channel in pipe shm; do
  echo "== Java tests over the $channel channel"
  # A runtime root of its own: agentsim's objects live there, and the library looks there.
  root=$(mktemp -d)
  chmod 700 "$root"
  code=0
  XDG_RUNTIME_DIR="$root" timeout 600 "$java" -Xcheck:jni --enable-native-access=ALL-UNNAMED \
    -Djava.library.path=build/linux -Dchannel="$channel" \
    -Dagentsim=build/linux/tools/agentsim/agentsim \
    -cp build/linux/java/lumapi.jar:build/linux/java/tests LumapiTests >"$root/output" 2>&1 ||
    code=$?
  cat "$root/output"
  counts=$(sed -n 's/^\([0-9][0-9]*\) passed, \([0-9][0-9]*\) failed$/\1 \2/p' "$root/output" | tail -1)
  if [ -z "$counts" ]; then
    echo "FAIL the runner ended without its summary (exit code $code)"
    failed=$((failed + 1))
  else
    read -r p f <<<"$counts"
    passed=$((passed + p))
    failed=$((failed + f))
    if [ "$f" -eq 0 ] && [ "$code" -ne 0 ]; then
      echo "FAIL the runner exited with $code"
      failed=$((failed + 1))
    fi
  fi
  # -Xcheck:jni reports misuse as warnings and lets the program go on.
  if grep -q "WARNING" "$root/output"; then
    echo "FAIL -Xcheck:jni ($channel): the JVM warned"
    failed=$((failed + 1))
  else
    echo "PASS -Xcheck:jni ($channel): no warning"
    passed=$((passed + 1))
  fi
  rm -rf "$root"
done

echo "java: $passed passed, $failed failed"
echo "RESULT passed=$passed failed=$failed skipped=0"
[ "$failed" -eq 0 ]
