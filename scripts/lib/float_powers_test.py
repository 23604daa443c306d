#!/usr/bin/env python3
"""Checks the table of powers of ten in format/float_powers.h against exact integer arithmetic."""
import os
import re
import subprocess
import sys
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
HEADER = os.path.join(ROOT, "format", "float_powers.h")
ENTRY = re.compile(r"\{0x([0-9A-F]{16})u, 0x([0-9A-F]{16})u, (-?\d+)\},  // 1e(-?\d+)")


def entries():
    with open(HEADER) as f:
        for match in ENTRY.finditer(f.read()):
            high, low, shift, k = match.groups()
            yield int(k), (int(high, 16) << 64) | int(low, 16), int(shift)


class FloatPowersTest(unittest.TestCase):
    def test_file_is_what_the_generator_writes(self):
        result = subprocess.run(
            [sys.executable, os.path.join(ROOT, "scripts", "gen-float-powers.py"), "--check"],
            capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_each_entry_is_the_power_cut_to_128_bits(self):
        seen = []
        for k, p, s in entries():
            seen.append(k)
            self.assertTrue((1 << 127) <= p < (1 << 128), k)
            # 10^k = (P + d) * 2^s with 0 <= d < 1, in integers: P * 2^s <= 10^k < (P + 1) * 2^s.
            if s >= 0:
                lo, hi, ten = p << s, (p + 1) << s, 10**k if k >= 0 else None
                self.assertIsNotNone(ten, k)
                self.assertTrue(lo <= ten < hi, k)
            else:
                # Multiply through by 2^-s (and by 10^-k for negative k).
                scale = 1 << -s
                if k >= 0:
                    self.assertTrue(p <= 10**k * scale < p + 1, k)
                else:
                    d = 10**-k
                    self.assertTrue(p * d <= scale < (p + 1) * d, k)
            exact = k >= 0 and (p << s if s >= 0 else p >> -s) == 10**k and \
                (s >= 0 or p % (1 << -s) == 0)
            self.assertEqual(exact, 0 <= k <= 55, k)
        self.assertEqual(seen, list(range(seen[0], seen[-1] + 1)))
        self.assertLessEqual(seen[0], -309)  # 17 digits of the smallest subnormal
        self.assertGreaterEqual(seen[-1], 340)


if __name__ == "__main__":
    unittest.main()
