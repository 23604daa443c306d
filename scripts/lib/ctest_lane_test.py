#!/usr/bin/env python3
"""Checks ctest_lane.py: how it judges a GoogleTest program that was aborted before its report,
and how it runs test programs side by side (shards, resource locks, the number of jobs)."""
import os
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ctest_lane  # noqa: E402

LISTING = """\
Running main() from gtest_main.cc
Suite.
  Passes
  Fails
  Skips
  Aborts
  NeverRuns
  DISABLED_Off
Param/Typed.  # TypeParam = int
  Case/0  # GetParam() = 1
"""

OUTPUT = """\
[ RUN      ] Suite.Passes
[       OK ] Suite.Passes (0 ms)
[ RUN      ] Suite.Fails
x.cpp:3: Failure
[  FAILED  ] Suite.Fails (1 ms)
[ RUN      ] Suite.Skips
[  SKIPPED ] Suite.Skips (0 ms)
[ RUN      ] Suite.Aborts
==1==ERROR: AddressSanitizer: heap-buffer-overflow
"""


class AbortedProgram(unittest.TestCase):
    def test_listing_names_every_enabled_case_in_order(self):
        self.assertEqual(ctest_lane.parse_case_list(LISTING),
                         ["Suite.Passes", "Suite.Fails", "Suite.Skips", "Suite.Aborts",
                          "Suite.NeverRuns", "Param/Typed.Case/0"])
        self.assertIsNone(ctest_lane.parse_case_list("Running main()\n"))

    def test_cases_after_the_abort_are_named_as_not_run(self):
        cases = ctest_lane.parse_case_list(LISTING)
        passed, failed, skipped, lines = ctest_lane.judge_output(cases, OUTPUT)
        self.assertEqual((passed, failed, skipped), (1, 4, 1))
        self.assertEqual(lines, ["FAILED Suite.Fails", "ABORTED IN Suite.Aborts",
                                 "NOT RUN Suite.NeverRuns", "NOT RUN Param/Typed.Case/0"])

    def test_a_program_that_ended_before_its_first_case_ran_none(self):
        passed, failed, skipped, lines = ctest_lane.judge_output(["A.B", "A.C"], "")
        self.assertEqual((passed, failed, skipped), (0, 2, 0))
        self.assertEqual(lines, ["NOT RUN A.B", "NOT RUN A.C"])

    def test_an_aborted_shard_is_judged_on_its_own_cases(self):
        cases = ["A.0", "A.1", "A.2", "A.3", "A.4"]
        shards = [ctest_lane.shard_cases(cases, i, 3) for i in range(3)]
        self.assertEqual(shards, [["A.0", "A.3"], ["A.1", "A.4"], ["A.2"]])
        self.assertEqual(ctest_lane.shard_cases(cases, 0, 1), cases)
        passed, failed, _, lines = ctest_lane.judge_output(
            shards[1], "[ RUN      ] A.1\n[       OK ] A.1 (0 ms)\n[ RUN      ] A.4\n")
        self.assertEqual((passed, failed, lines), (1, 1, ["ABORTED IN A.4"]))


def fake_test(name, cost=0.0, locks=(), shards=1, index=0):
    properties = [{"name": "COST", "value": cost}]
    if locks:
        properties.append({"name": "RESOURCE_LOCK", "value": list(locks)})
    test = ctest_lane.Test({"name": name, "properties": properties}, index)
    test.shards = shards
    return test


class SideBySide(unittest.TestCase):
    """run_tests with run_one replaced: each job sleeps briefly and records what ran beside it."""

    def run_lane(self, tests, jobs):
        lock = threading.Lock()
        running, started, overlaps = set(), [], []
        peak = [0]

        def fake_run_one(args, label, work, name, command=None, shard=0, shards=1):
            with lock:
                started.append((name, shard))
                overlaps.extend((name, other) for other, _ in running)
                running.add((name, shard))
                peak[0] = max(peak[0], len(running))
            time.sleep(0.02)
            with lock:
                running.discard((name, shard))
            failed = int(name == "bad" and shard == 1)
            text = f"L:   FAILED {name} shard {shard}\n" if failed else ""
            return (shard + 1, failed, 0), text, 1.0, not failed

        reports = []
        real = ctest_lane.run_one
        ctest_lane.run_one = fake_run_one
        try:
            ctest_lane.run_tests(None, "L", "", tests, jobs,
                                 lambda counts, text: reports.append((counts, text)))
        finally:
            ctest_lane.run_one = real
        return started, overlaps, peak[0], reports

    def test_shards_count_as_one_program(self):
        tests = [fake_test("bad", shards=3, index=0), fake_test("one", index=1)]
        started, _, peak, reports = self.run_lane(tests, jobs=2)
        self.assertEqual(sorted(started), [("bad", 0), ("bad", 1), ("bad", 2), ("one", 0)])
        self.assertLessEqual(peak, 2)
        by_name = {text.split(":")[1].strip(): (counts, text) for counts, text in reports}
        self.assertEqual(sorted(by_name), ["bad", "one"])
        counts, text = by_name["bad"]
        self.assertEqual(counts, (1 + 2 + 3, 1, 0))
        self.assertTrue(text.startswith("L: bad: 6 passed, 1 failed, 0 skipped (3 s in 3 shards)"))
        self.assertIn("L:   FAILED bad shard 1\n", text)
        self.assertEqual(by_name["one"][1], "L: one: 1 passed, 0 failed, 0 skipped (1 s)\n")

    def test_programs_sharing_a_lock_never_run_at_once(self):
        tests = [fake_test("a", locks=["agent"], shards=2, index=0),
                 fake_test("b", locks=["agent"], index=1), fake_test("free", index=2)]
        started, overlaps, _, reports = self.run_lane(tests, jobs=3)
        self.assertEqual(len(started), 4)
        self.assertEqual(len(reports), 3)
        locked = {"a", "b"}
        self.assertFalse([pair for pair in overlaps if set(pair) <= locked], overlaps)
        self.assertIn(("free", "a"), overlaps + [(y, x) for x, y in overlaps])

    def test_the_most_costly_shard_starts_first(self):
        tests = [fake_test("small", cost=1, index=0), fake_test("big", cost=6, shards=2, index=1),
                 fake_test("mid", cost=2, index=2)]
        started, _, _, _ = self.run_lane(tests, jobs=1)
        self.assertEqual(started, [("big", 0), ("big", 1), ("mid", 0), ("small", 0)])


if __name__ == "__main__":
    unittest.main()
