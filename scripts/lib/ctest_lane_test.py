#!/usr/bin/env python3
"""Checks how ctest_lane.py judges a GoogleTest program that was aborted before its report."""
import os
import sys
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


if __name__ == "__main__":
    unittest.main()
