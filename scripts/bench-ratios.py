#!/usr/bin/env python3
"""Runs the transaction benchmark in rounds and prints each channel's ratio to its floor.

    python3 scripts/bench-ratios.py [--bench PATH] [--rounds N] [--min-time S]
    python3 scripts/bench-ratios.py --syscalls [--bench PATH]
    python3 scripts/bench-ratios.py --time [--bench PATH] [--rounds N] [--min-time S]
    python3 scripts/bench-ratios.py --format [--cases REGEX] [--bench PATH] [--rounds N]

A round runs every floor and channel benchmark once (medians of 3 repetitions); each ratio is
taken within its round, so a load that changes between rounds moves both sides alike. The table
gives the median of the rounds' ratios and, in brackets, the lowest and highest, for real time
and for the client's CPU time:

    pipe / FloorLocated             the pipe channel against its bare fixed algorithm
    shared memory / FloorSharedMemory   the shared-memory channel against its bare exchange

With --syscalls it instead runs each floor and channel once under strace and prints the system
calls the benchmark's own thread makes per iteration, by name: unlike times, these counts do not
depend on the machine's load. They are taken from the last timed batch of a 0.5 s run (between
the benchmark library's last two reads of the thread's CPU clock) and divided by its iterations,
which the table shows.

With --time it runs the date and time benchmarks (bench/time_bench.cpp) the same way, each of
ours against the C library's calls that an application would make instead (TIME_PAIRS).

With --format it runs the formatting cases instead (BM_Format_<case>_<implementation>): in each
round every case's four implementations run three times each, all runs of the round in a random
order so that a change of the machine's load falls on all alike, and each takes the median of its
three; CPU time is compared (the machine is shared). The table gives, per case,
the engine's time over the fastest rival of that round ({fmt}, stb_sprintf or snprintf), as the
median of the rounds and their lowest and highest, with the rival that was fastest most often.

Build first: cmake --preset linux && cmake --build build/linux --target orvex_bench agentsim
"""
import argparse
import collections
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

PAIRS = [("pipe", "BM_TransactPipe", "BM_FloorLocated"),
         ("shared memory", "BM_TransactSharedMemory", "BM_FloorSharedMemory")]
SIZES = [64, 4096, 65536, 262144]
# (what, ours, the C library's)
TIME_PAIRS = [
    ("utc_to_local / localtime_r, 2000-2033", "BM_UtcToLocalWarm", "BM_LocaltimeR"),
    ('"%+" / strftime, one instant', "BM_FormatTimeRfc", "BM_StrftimeRfc"),
    ('"%+" / strftime, 2000-2033', "BM_FormatTimeRfcYears", "BM_StrftimeRfcYears"),
    ('"%+" / localtime_r + strftime, 2000-2033', "BM_FormatTimeRfcYears",
     "BM_LocaltimeStrftimeRfcYears"),
    ('"%Z{::#+}" / localtime_r + strftime, 2000-2033', "BM_FormatIntoUniversalRfcYears",
     "BM_LocaltimeStrftimeRfcYears"),
    ('"%#D" / localtime_r + strftime, 2000-2033', "BM_FormatIntoCompactYears",
     "BM_LocaltimeStrftimeCompactYears"),
]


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


def syscalls_per_iteration(bench, name, size, workdir):
    """System calls per iteration of one benchmark, as ({name: count}, iterations), from its last
    timed batch."""
    trace = os.path.join(workdir, f"{name}-{size}.strace")
    # Long enough under strace for the last batch to hold many iterations: a batch of one is the
    # first transaction after setup, which maps pages that later ones find kept.
    out = subprocess.run(
        ["strace", "-f", "-qq", "-o", trace, bench, f"--benchmark_filter=^{name}/{size}/",
         "--benchmark_min_time=0.5", "--benchmark_format=json"],
        check=True, capture_output=True, text=True).stdout
    iterations = json.loads(out)["benchmarks"][-1]["iterations"]
    with open(trace) as f:
        lines = f.read().splitlines()
    main = lines[0].split()[0]
    calls = []  # names of the calls the benchmark's own thread started
    clock_reads = []  # where it read its CPU clock: the benchmark library's timer
    for line in lines:
        pid, _, body = line.partition(" ")
        body = body.strip()
        if pid != main:
            continue
        match = re.match(r"(\w+)\(", body)
        if match is None:  # "<... resumed>", signals, exits
            continue
        if match.group(1) == "clock_gettime" and "CLOCK_THREAD_CPUTIME_ID" in body:
            clock_reads.append(len(calls))
        calls.append(match.group(1))
    start, stop = clock_reads[-2], clock_reads[-1]
    counts = collections.Counter(calls[start + 1:stop])
    return {call: count / iterations for call, count in counts.items()}, iterations


def print_syscalls(bench, sizes):
    names = [name for pair in PAIRS for name in pair[1:]]
    with tempfile.TemporaryDirectory(prefix="orvex-syscalls-") as workdir:
        for size in sizes:
            print(f"## {size} bytes")
            print()
            print("| Benchmark | calls per iteration | by name | iterations counted |")
            print("|---|---|---|---|")
            for name in names:
                counts, iterations = syscalls_per_iteration(bench, name, size, workdir)
                shown = {call: round(count, 1) for call, count in counts.items() if count >= 0.05}
                detail = ", ".join(f"{call} {count:g}" for call, count in sorted(shown.items()))
                print(f"| {name} | {sum(counts.values()):.1f} | {detail} | {iterations} |")
            print()


RIVALS = ("snprintf", "fmt", "stb")


def format_round(bench, min_time, cases):
    out = subprocess.run(
        [bench, f"--benchmark_filter=^BM_Format_({cases})_", "--benchmark_repetitions=3",
         "--benchmark_enable_random_interleaving=true", "--benchmark_report_aggregates_only=true",
         f"--benchmark_min_time={min_time}", "--benchmark_format=json"],
        check=True, capture_output=True, text=True).stdout
    times = {}
    for row in json.loads(out)["benchmarks"]:
        if row.get("aggregate_name") != "median":
            continue
        match = re.match(r"BM_Format_(\w+)_(orvex|snprintf|fmt|stb)$", row["run_name"])
        if match is not None:
            times[(match.group(1), match.group(2))] = row["cpu_time"]
    return times


def print_format(bench, rounds, min_time, cases):
    results = []
    for index in range(rounds):
        results.append(format_round(bench, min_time, cases))
        print(f"round {index + 1} of {rounds} done", file=sys.stderr)
    listed = subprocess.run([bench, f"--benchmark_filter=^BM_Format_({cases})_orvex$",
                             "--benchmark_list_tests=true"],
                            check=True, capture_output=True, text=True).stdout.split()
    names = [name[len("BM_Format_"):-len("_orvex")] for name in listed]
    print("| Case | ours (ns) | fastest rival (ns) | ours / fastest | fastest |")
    print("|---|---|---|---|---|")
    for case in names:
        ratios, ours, best, winners = [], [], [], collections.Counter()
        for r in results:
            rivals = {impl: r[(case, impl)] for impl in RIVALS if (case, impl) in r}
            if (case, "orvex") not in r or not rivals:
                continue
            winner = min(rivals, key=rivals.get)
            winners[winner] += 1
            ours.append(r[(case, "orvex")])
            best.append(rivals[winner])
            ratios.append(r[(case, "orvex")] / rivals[winner])
        if not ratios:
            continue
        print(f"| {case} | {statistics.median(ours):.0f} | {statistics.median(best):.0f} | "
              f"{spread(ratios)} | {winners.most_common(1)[0][0]} |")


def spread(values):
    return f"{statistics.median(values):.2f} ({min(values):.2f}-{max(values):.2f})"


def one_time_round(bench, min_time):
    names = sorted({name for pair in TIME_PAIRS for name in pair[1:]})
    out = subprocess.run(
        [bench, f"--benchmark_filter=^({'|'.join(names)})$", "--benchmark_repetitions=3",
         "--benchmark_report_aggregates_only=true", f"--benchmark_min_time={min_time}",
         "--benchmark_format=json"],
        check=True, capture_output=True, text=True).stdout
    return {row["run_name"]: (row["real_time"], row["cpu_time"])
            for row in json.loads(out)["benchmarks"] if row.get("aggregate_name") == "median"}


def print_time_ratios(bench, rounds, min_time):
    results = []
    for index in range(rounds):
        results.append(one_time_round(bench, min_time))
        print(f"round {index + 1} of {rounds} done", file=sys.stderr)
    print("| Ours / the C library's | real time | CPU time | ours, theirs (CPU ns) |")
    print("|---|---|---|---|")
    for label, ours, theirs in TIME_PAIRS:
        real = [r[ours][0] / r[theirs][0] for r in results]
        cpu = [r[ours][1] / r[theirs][1] for r in results]
        ours_ns = statistics.median(r[ours][1] for r in results)
        theirs_ns = statistics.median(r[theirs][1] for r in results)
        print(f"| {label} | {spread(real)} | {spread(cpu)} | {ours_ns:.1f}, {theirs_ns:.1f} |")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bench", default=os.path.join(here, "..", "build/linux/bench/orvex_bench"))
    parser.add_argument("--rounds", type=int, default=6)
    parser.add_argument("--min-time", default="0.2")
    parser.add_argument("--syscalls", action="store_true",
                        help="count system calls per iteration under strace instead of timing")
    parser.add_argument("--time", action="store_true",
                        help="the date and time benchmarks against the C library instead")
    parser.add_argument("--format", action="store_true",
                        help="the formatting cases against their rivals instead of the transactions")
    parser.add_argument("--cases", default="[A-Za-z0-9]+",
                        help="with --format: a regular expression of the case names to run")
    args = parser.parse_args()
    if args.time:
        print_time_ratios(args.bench, args.rounds, args.min_time)
        return
    if args.format:
        print_format(args.bench, args.rounds, args.min_time, args.cases)
        return
    if args.syscalls:
        if shutil.which("strace") is None:
            sys.exit("--syscalls needs strace (scripts/install-deps.sh installs it)")
        print_syscalls(args.bench, [SIZES[0], SIZES[-1]])
        return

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
