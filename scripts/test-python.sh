#!/usr/bin/env bash
# The Python lane: the orvex package (bindings/python) installed offline with pip into a folder of
# its own, its pytest suite against agentsim over the pipe and over shared memory, and the example
# program against agentsim and without one. Last line: RESULT passed=N failed=N skipped=N.
set -uo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/bindings.sh

bash scripts/install-deps.sh >&2 || { echo "RESULT passed=0 failed=1 skipped=0"; exit 1; }
bindings_build || { echo "FAIL the build of the library or agentsim"; echo "RESULT passed=0 failed=1 skipped=0"; exit 1; }

# Debian's interpreter, with python3-pytest and python3-setuptools (another python3 may come first
# on the PATH).
python=${ORVEX_PYTHON:-/usr/bin/python3}
[ -x "$python" ] || python=python3

work=$(mktemp -d -t orvex-python-XXXXXX)
trap 'rm -rf "$work"' EXIT
passed=0
failed=0
skipped=0
pass() { echo "PASS $1"; passed=$((passed + 1)); }
fail() { echo "FAIL $1"; failed=$((failed + 1)); }

# Install from a copy, so that the source folder gets no build leftovers; the tests then import
# the installed package, not the sources.
cp -r bindings/python "$work/source"
if "$python" -m pip install --quiet --no-index --no-build-isolation --target "$work/site" \
  "$work/source" >"$work/pip.log" 2>&1 && [ -f "$work/site/orvex/py.typed" ]; then
  pass "pip install bindings/python (offline, py.typed installed)"
else
  cat "$work/pip.log"
  fail "pip install bindings/python"
  echo "RESULT passed=$passed failed=$failed skipped=$skipped"
  exit 1
fi
export PYTHONPATH=$work/site ORVEX_LIBRARY=$ORVEX_LIBRARY_FILE ORVEX_AGENTSIM=$ORVEX_AGENTSIM_FILE

echo "== pytest"
timeout 900 "$python" -m pytest -p no:cacheprovider -v bindings/python/tests \
  --junitxml="$work/junit.xml" 2>&1 | tee "$work/pytest.log" | grep -E '(FAILED|ERROR)' | sed 's/^/  /'
tail -n 40 "$work/pytest.log" | grep -A 40 -E '^=+ (FAILURES|ERRORS|short test summary)' || true
counts=$("$python" - "$work/junit.xml" <<'PY'
import sys, xml.etree.ElementTree as ET
try:
    root = ET.parse(sys.argv[1]).getroot()
except Exception:
    print("0 1 0"); sys.exit()
suites = [root] if root.tag == "testsuite" else list(root)
t = sum(int(s.get("tests", 0)) for s in suites)
f = sum(int(s.get("failures", 0)) + int(s.get("errors", 0)) for s in suites)
s_ = sum(int(s.get("skipped", 0)) for s in suites)
print(t - f - s_, f, s_)
PY
)
read -r p f s <<<"$counts"
echo "pytest: $p passed, $f failed, $s skipped"
passed=$((passed + p))
failed=$((failed + f))
skipped=$((skipped + s))

echo "== the example"
root=$(mktemp -d -p "$work")
chmod 700 "$root"
if agentsim_start "$root" tests/bindings/scenario.json; then
  if XDG_RUNTIME_DIR=$root timeout 60 "$python" examples/python/orvex_example.py >"$root/out" 2>&1 &&
    grep -q "^session 5 (index 1): user 'alice'" "$root/out" && grep -q "^session 999: AGENT_STATUS" "$root/out"; then
    pass "examples/python/orvex_example.py against agentsim"
  else
    cat "$root/out"
    fail "examples/python/orvex_example.py against agentsim"
  fi
  agentsim_stop
  code=0
  XDG_RUNTIME_DIR=$root timeout 60 "$python" examples/python/orvex_example.py >"$root/out" 2>&1 || code=$?
  if [ "$code" -eq 1 ] && grep -q "AGENT_UNREACHABLE (-100)" "$root/out"; then
    pass "examples/python/orvex_example.py without an agent: exit code 1, AGENT_UNREACHABLE"
  else
    cat "$root/out"
    fail "examples/python/orvex_example.py without an agent (exit code $code)"
  fi
else
  fail "agentsim did not start for the example"
fi

echo "python: $passed passed, $failed failed, $skipped skipped"
echo "RESULT passed=$passed failed=$failed skipped=$skipped"
[ "$failed" -eq 0 ]
