#!/usr/bin/env python3
"""Runs the transaction benchmark in rounds and prints each channel's ratio to its floor.

    python3 scripts/bench-ratios.py [--bench PATH] [--rounds N] [--min-time S]

A round runs every floor and channel benchmark once (medians of 3 repetitions); each ratio is
taken within its round, so a load that changes between rounds moves both sides alike. The table
gives the median of the rounds' ratios and, in brackets, the lowest and highest, for real time
and for the client's CPU time:

    pipe / FloorLocated             the pipe channel against its bare fixed algorithm
    shared memory / FloorSharedMemory   the shared-memory channel against its bare exchange

Build first: cmake --preset linux && cmake --build build/linux --target orvex_bench agentsim
"""
import argparse
import json
import os
import statistics
import subprocess
import sys

PAIRS = [("pipe", "BM_TransactPipe", "BM_FloorLocated"),
         ("shared memory", "BM_TransactSharedMemory", "BM_FloorSharedMemory")]
SIZES = [64, 4096, 65536, 262144]


def one_round(bench, min_time):
    names = "|".join(name for pair in PAIRS for name in pair[1:])
    out = subprocess.run(
        [bench, f"--benchmark_filter=^({names})/", "--benchmark_repetitions=3",
         "--benchmark_report_aggregates_only=true", f"--benchmark_min_time={min_time}",
         "--benchmark_format=json"],
        check=True, capture_output=True, text=True).stdout
    times = {}
    for row in json.loads(out)["benchmarks"]:
        if row.get("aggregate_name") != "median":
            continue
        name, size = row["run_name"].split("/")[:2]
        times[(name, int(size))] = (row["real_time"], row["cpu_time"])
    return times


def spread(values):
    return f"{statistics.median(values):.2f} ({min(values):.2f}-{max(values):.2f})"


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bench", default=os.path.join(here, "..", "build/linux/bench/orvex_bench"))
    parser.add_argument("--rounds", type=int, default=6)
    parser.add_argument("--min-time", default="0.2")
    args = parser.parse_args()

    rounds = []
    for index in range(args.rounds):
        rounds.append(one_round(args.bench, args.min_time))
        print(f"round {index + 1} of {args.rounds} done", file=sys.stderr)

    print("| Size | Channel | real time / floor | CPU time / floor | channel real, floor real (us) |")
    print("|---|---|---|---|---|")
    for size in SIZES:
        for label, channel, floor in PAIRS:
            real = [r[(channel, size)][0] / r[(floor, size)][0] for r in rounds]
            cpu = [r[(channel, size)][1] / r[(floor, size)][1] for r in rounds]
            channel_us = statistics.median(r[(channel, size)][0] for r in rounds) / 1000
            floor_us = statistics.median(r[(floor, size)][0] for r in rounds) / 1000
            print(f"| {size} | {label} | {spread(real)} | {spread(cpu)} | "
                  f"{channel_us:.0f}, {floor_us:.0f} |")


if __name__ == "__main__":
    main()
