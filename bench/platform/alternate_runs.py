#!/usr/bin/env python3
"""Runs builds of one benchmark program in turn, several times each on one core, and sums up
their figures side by side: for each build and line of figures, the median of the runs' medians
with the lowest and highest of them ("runs lo", "runs hi"), and the median of the runs' 10th and
90th percentiles (the spread of the rounds within a run).
A build is named by the folder that holds its "build" folder (its worktree).

Made for platform_registry_bench, whose figure lines are a name and five numbers: median, p10,
p90, lowest and highest round.

Usage: alternate_runs.py [-n RUNS] [-c CPU] PROGRAM..."""
import argparse
import os
import re
import statistics
import subprocess
import sys

FIGURES = re.compile(r"^\s+(\S.*?)\s+([\d.]+)\s+([\d.]+)\s+([\d.]+)\s+([\d.]+)\s+([\d.]+)\s*$")


def build_name(program):
    parts = os.path.abspath(program).split(os.sep)
    return parts[parts.index("build") - 1] if "build" in parts[1:] else program


def main():
    parser = argparse.ArgumentParser(description="Runs builds of a benchmark in turn and sums up their figures.")
    parser.add_argument("-n", "--runs", type=int, default=5)
    parser.add_argument("-c", "--cpu", default="2", help="the core to run on (taskset -c)")
    parser.add_argument("programs", nargs="+")
    arguments = parser.parse_args()
    figures = {}  # (build, line) -> [(median, p10, p90), ...]
    for _ in range(arguments.runs):
        for program in arguments.programs:
            run = subprocess.run(["taskset", "-c", arguments.cpu, program], capture_output=True, text=True,
                                 timeout=300)
            if run.returncode != 0:
                print(f"{program}: exit {run.returncode}: {run.stderr.strip()}", file=sys.stderr)
                return 1
            for line in run.stdout.splitlines():
                if match := FIGURES.match(line):
                    numbers = [float(n) for n in match.groups()[1:4]]
                    figures.setdefault((build_name(program), match.group(1)), []).append(numbers)
    width = max(len(line) for _, line in figures)
    print(f"{'build':12} {'':{width}} {'median':>8} {'runs lo':>8} {'runs hi':>8} {'p10':>8} {'p90':>8}")
    for (build, line), runs in figures.items():
        medians = [run[0] for run in runs]
        low = statistics.median(run[1] for run in runs)
        high = statistics.median(run[2] for run in runs)
        print(f"{build:12} {line:{width}} {statistics.median(medians):8.2f} {min(medians):8.2f} {max(medians):8.2f} "
              f"{low:8.2f} {high:8.2f}")
    print(f"{arguments.runs} runs of each build, alternated, on core {arguments.cpu}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
