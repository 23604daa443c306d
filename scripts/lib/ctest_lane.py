#!/usr/bin/env python3
"""Runs every ctest test of a build folder, one at a time, and counts GoogleTest cases.

Each ctest test runs with GTEST_OUTPUT pointing at a file of its own, so a GoogleTest program
reports its cases (passed, failed, skipped). A test that writes no such file (a crash, a
program that is not GoogleTest) counts as one case by its ctest result; a program whose cases
all passed but which still failed (a sanitizer report at exit, a crash in teardown) adds one
failure. The last line printed is the lane convention of scripts/test-all.sh:

    RESULT passed=N failed=N skipped=N

usage: ctest_lane.py BUILD_DIR [--timeout S] [--label NAME] [--xml-prefix P] [--exclude REGEX]
  --xml-prefix  put before the result path in GTEST_OUTPUT (e.g. "Z:" for programs under Wine)
  --exclude     skip ctest tests whose name matches (they are not counted)
"""
import argparse
import json
import os
import re
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET


def list_tests(build_dir):
    out = subprocess.run(["ctest", "--test-dir", build_dir, "--show-only=json-v1"],
                         check=True, capture_output=True, text=True).stdout
    return [t["name"] for t in json.loads(out).get("tests", [])]


def count_cases(xml_path):
    """(passed, failed, skipped, failed case names) from a GoogleTest XML report."""
    root = ET.parse(xml_path).getroot()
    passed = failed = skipped = 0
    failures = []
    for case in root.iter("testcase"):
        result = case.get("result", "")
        if case.get("status") == "notrun" or result == "suppressed":
            continue  # disabled
        if case.find("failure") is not None:
            failed += 1
            failures.append(case.get("classname", "") + "." + case.get("name", ""))
        elif result == "skipped" or case.find("skipped") is not None:
            skipped += 1
        else:
            passed += 1
    return passed, failed, skipped, failures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--timeout", type=int, default=900)
    parser.add_argument("--label", default="")
    parser.add_argument("--xml-prefix", default="")
    parser.add_argument("--exclude", default="")
    args = parser.parse_args()

    label = args.label or os.path.basename(os.path.normpath(args.build_dir))
    try:
        tests = list_tests(args.build_dir)
    except (subprocess.CalledProcessError, ValueError) as error:
        print(f"{label}: cannot list the tests of {args.build_dir}: {error}", flush=True)
        print("RESULT passed=0 failed=1 skipped=0")
        return 1
    if args.exclude:
        tests = [t for t in tests if not re.search(args.exclude, t)]
    if not tests:
        print(f"{label}: no tests in {args.build_dir}", flush=True)
        print("RESULT passed=0 failed=1 skipped=0")
        return 1

    total = [0, 0, 0]
    with tempfile.TemporaryDirectory(prefix="orvex-ctest-") as work:
        for name in tests:
            xml_path = os.path.join(work, re.sub(r"[^A-Za-z0-9_.-]", "_", name) + ".xml")
            env = dict(os.environ, GTEST_OUTPUT="xml:" + args.xml_prefix + xml_path)
            started = time.monotonic()
            run = subprocess.run(
                ["ctest", "--test-dir", args.build_dir, "--output-on-failure", "--no-tests=error",
                 "--timeout", str(args.timeout), "-R", "^" + re.escape(name) + "$"],
                env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                stderr=subprocess.STDOUT, text=True, errors="replace")
            seconds = time.monotonic() - started
            ok = run.returncode == 0
            if os.path.exists(xml_path):
                try:
                    passed, failed, skipped, failures = count_cases(xml_path)
                except ET.ParseError:
                    passed, failed, skipped, failures = 0, 0, 0, []
                    ok = False
                if not ok and failed == 0:
                    failed, failures = 1, [name + " (exit status)"]
            else:
                passed, failed, skipped, failures = (1, 0, 0, []) if ok else (0, 1, 0, [name])
            total[0] += passed
            total[1] += failed
            total[2] += skipped
            print(f"{label}: {name}: {passed} passed, {failed} failed, {skipped} skipped "
                  f"({seconds:.0f} s)", flush=True)
            if not ok:
                sys.stdout.write(run.stdout)
                for failure in failures:
                    print(f"{label}:   FAILED {failure}")
                sys.stdout.flush()
    print(f"RESULT passed={total[0]} failed={total[1]} skipped={total[2]}")
    return 1 if total[1] else 0


if __name__ == "__main__":
    sys.exit(main())
