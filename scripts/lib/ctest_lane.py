#!/usr/bin/env python3
"""Runs every ctest test of a build folder and counts GoogleTest cases.

Each ctest test runs with GTEST_OUTPUT pointing at a file of its own, so a GoogleTest program
reports its cases (passed, failed, skipped). A GoogleTest program that writes no such file
because it was aborted (a sanitizer report, a crash) is judged from its output against the list
of its cases (--gtest_list_tests, asked only then): cases that passed or failed count as
such, the case it died in fails, and every case it never started is printed by name as not run
and counted as failed. A test that is not GoogleTest counts as one case by its ctest result; a
program whose cases all passed but which still failed (a sanitizer report at exit, a crash in
teardown) adds one failure. The last line printed is the lane convention of scripts/test-all.sh:

    RESULT passed=N failed=N skipped=N

With --jobs N up to N test programs run at once (default 1): the most costly first (the ctest
property COST, higher first, then the listed order), never two that share a RESOURCE_LOCK at
once, a RUN_SERIAL test alone after the others. With --shard NAME=K the GoogleTest program of the
ctest test NAME runs as K processes, each given every K-th case (GoogleTest's GTEST_TOTAL_SHARDS
and GTEST_SHARD_INDEX), so one long program no longer holds a lane's end while the other cores
idle; its shards count as that one program. Each program's lines are printed when it (all its
shards) ends.

usage: ctest_lane.py BUILD_DIR [--timeout S] [--label NAME] [--xml-prefix P] [--exclude REGEX]
                     [--jobs N] [--shard NAME=K ...]
  --xml-prefix  put before the result path in GTEST_OUTPUT (e.g. "Z:" for programs under Wine)
  --exclude     skip ctest tests whose name matches (they are not counted)
  --shard       run the ctest test NAME as K shards (the timeout holds for each shard)
"""
import argparse
import json
import os
import re
import queue
import subprocess
import sys
import tempfile
import threading
import time
import xml.etree.ElementTree as ET


class Test:
    def __init__(self, entry, index):
        self.name = entry["name"]
        properties = {p.get("name"): p.get("value") for p in entry.get("properties", [])}
        serial = properties.get("RUN_SERIAL", False)
        self.serial = serial is True or str(serial).upper() in ("1", "ON", "TRUE", "YES", "Y")
        try:
            self.cost = float(properties.get("COST", 0))
        except (TypeError, ValueError):
            self.cost = 0.0
        self.index = index
        self.command = entry.get("command") or []
        locks = properties.get("RESOURCE_LOCK") or []
        self.locks = frozenset([locks] if isinstance(locks, str) else locks)
        self.shards = 1


def list_tests(build_dir):
    out = subprocess.run(["ctest", "--test-dir", build_dir, "--show-only=json-v1"],
                         check=True, capture_output=True, text=True).stdout
    return [Test(t, i) for i, t in enumerate(json.loads(out).get("tests", []))]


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


def list_cases(command):
    """The GoogleTest cases `command` runs, in order, or None when it does not list them."""
    if not command:
        return None
    try:
        listing = subprocess.run(command + ["--gtest_list_tests"], capture_output=True, text=True,
                                 errors="replace", stdin=subprocess.DEVNULL, timeout=300)
    except (OSError, subprocess.SubprocessError):
        return None
    if listing.returncode != 0:
        return None
    return parse_case_list(listing.stdout)


def parse_case_list(text):
    """The cases of a --gtest_list_tests listing, in order, or None when it names none."""
    cases, suite = [], None
    for line in text.splitlines():
        text = line.split("#", 1)[0].rstrip()
        if not text.strip():
            continue
        if not line.startswith(" "):
            suite = text.strip()
        elif suite is not None and "DISABLED_" not in suite + text:
            cases.append(suite + text.strip())
    return cases or None


def judge_output(cases, output):
    """(passed, failed, skipped, lines) of an aborted GoogleTest run from its output."""
    def named(pattern):
        return set(re.findall(pattern, output, re.M))
    ok = named(r"^\[       OK \] (\S+)")
    failed = named(r"^\[  FAILED  \] (\S+) \(")
    skipped = named(r"^\[  SKIPPED \] (\S+)")
    started = named(r"^\[ RUN      \] (\S+)")
    lines, counts = [], [0, 0, 0]
    for case in cases:
        if case in failed:
            counts[1] += 1
            lines.append("FAILED " + case)
        elif case in skipped:
            counts[2] += 1
        elif case in ok:
            counts[0] += 1
        elif case in started:
            counts[1] += 1
            lines.append("ABORTED IN " + case)
        else:
            counts[1] += 1
            lines.append("NOT RUN " + case)
    return counts[0], counts[1], counts[2], lines


def shard_cases(cases, shard, shards):
    """The cases GoogleTest runs in shard `shard` of `shards`: every shards-th enabled case."""
    return cases[shard::shards] if cases is not None and shards > 1 else cases


def run_one(args, label, work, name, command=None, shard=0, shards=1):
    """Runs one ctest test (or one shard of it); returns ((passed, failed, skipped), the lines to
    print, the seconds it took, whether it passed)."""
    stem = re.sub(r"[^A-Za-z0-9_.-]", "_", name) + (f".shard{shard}" if shards > 1 else "")
    xml_path = os.path.join(work, stem + ".xml")
    env = dict(os.environ, GTEST_OUTPUT="xml:" + args.xml_prefix + xml_path)
    env.pop("GTEST_TOTAL_SHARDS", None)
    env.pop("GTEST_SHARD_INDEX", None)
    if shards > 1:
        env.update(GTEST_TOTAL_SHARDS=str(shards), GTEST_SHARD_INDEX=str(shard))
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
    elif not ok and (cases := shard_cases(list_cases(command), shard, shards)):
        # Listed only now, when needed: the program is the same, and a healthy run (under Wine a
        # listing costs seconds) pays nothing.
        passed, failed, skipped, judged = judge_output(cases, run.stdout)
        failures = judged or ["FAILED " + name + " (exit status)"]
        failed = max(failed, 1)
    else:
        passed, failed, skipped, failures = (1, 0, 0, []) if ok else (0, 1, 0, [name])
    text = ""
    if not ok:
        text = run.stdout
        if text and not text.endswith("\n"):
            text += "\n"
        for failure in failures:
            if not failure.startswith(("FAILED ", "ABORTED IN ", "NOT RUN ")):
                failure = "FAILED " + failure
            text += f"{label}:   {failure}\n"
    return (passed, failed, skipped), text, seconds, ok


def summary(label, name, counts, details, seconds, shards):
    """The lines of one ctest test: its counts, then (when it failed) its output and failures."""
    passed, failed, skipped = counts
    not_run = details.count(f"{label}:   NOT RUN ")
    of_them = f" ({not_run} of them not run)" if not_run else ""
    took = f"{seconds:.0f} s" + (f" in {shards} shards" if shards > 1 else "")
    return (f"{label}: {name}: {passed} passed, {failed} failed{of_them}, {skipped} skipped "
            f"({took})\n") + details


def run_tests(args, label, work, tests, jobs, report):
    """Runs `tests` (their shards), up to `jobs` at once, in the given order as far as their
    resource locks allow; calls report(counts, text) once per test when all its shards ended."""
    pending = [(t, shard) for t in tests for shard in range(t.shards)]
    pending.sort(key=lambda job: (-job[0].cost / job[0].shards, tests.index(job[0]), job[1]))
    results = {t.name: [] for t in tests}
    held = set()
    done = queue.Queue()
    running = 0

    def work_on(test, shard):
        try:
            done.put((test, run_one(args, label, work, test.name, test.command, shard,
                                    test.shards)))
        except Exception as error:  # noqa: BLE001 - counted as a failure, never a hung lane
            done.put((test, ((0, 1, 0), f"{label}:   FAILED {test.name} ({error})\n", 0.0,
                             False)))

    while pending or running:
        while running < jobs:
            job = next((j for j in pending if not (j[0].locks & held)), None)
            if job is None:
                break
            pending.remove(job)
            held.update(job[0].locks)
            running += 1
            threading.Thread(target=work_on, args=job, daemon=True).start()
        test, result = done.get()
        running -= 1
        held.difference_update(test.locks)
        results[test.name].append(result)
        if len(results[test.name]) == test.shards:
            parts = results[test.name]
            counts = tuple(sum(part[0][i] for part in parts) for i in range(3))
            details = "".join(part[1] for part in parts)
            seconds = sum(part[2] for part in parts)
            report(counts, summary(label, test.name, counts, details, seconds, test.shards))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--timeout", type=int, default=900)
    parser.add_argument("--label", default="")
    parser.add_argument("--xml-prefix", default="")
    parser.add_argument("--exclude", default="")
    parser.add_argument("--jobs", type=int, default=1)
    parser.add_argument("--shard", action="append", default=[], metavar="NAME=K")
    args = parser.parse_args()
    shards = {}
    for option in args.shard:
        name, _, count = option.partition("=")
        if not name or not count.isdigit() or int(count) < 1:
            parser.error(f"--shard {option}: NAME=K with K at least 1")
        shards[name] = int(count)

    label = args.label or os.path.basename(os.path.normpath(args.build_dir))
    try:
        tests = list_tests(args.build_dir)
    except (subprocess.CalledProcessError, ValueError, KeyError) as error:
        print(f"{label}: cannot list the tests of {args.build_dir}: {error}", flush=True)
        print("RESULT passed=0 failed=1 skipped=0")
        return 1
    if args.exclude:
        tests = [t for t in tests if not re.search(args.exclude, t.name)]
    if not tests:
        print(f"{label}: no tests in {args.build_dir}", flush=True)
        print("RESULT passed=0 failed=1 skipped=0")
        return 1

    for test in tests:
        test.shards = shards.get(test.name, 1)
    total = [0, 0, 0]

    def report(counts, text):
        for i in range(3):
            total[i] += counts[i]
        sys.stdout.write(text)
        sys.stdout.flush()

    jobs = max(1, args.jobs)
    together = [t for t in tests if not t.serial]
    alone = [t for t in tests if t.serial]
    with tempfile.TemporaryDirectory(prefix="orvex-ctest-") as work:
        run_tests(args, label, work, together, jobs, report)
        for test in alone:
            run_tests(args, label, work, [test], 1, report)
    print(f"RESULT passed={total[0]} failed={total[1]} skipped={total[2]}")
    return 1 if total[1] else 0


if __name__ == "__main__":
    sys.exit(main())
