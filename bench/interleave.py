#!/usr/bin/env python3
"""Times shell commands side by side: every round runs each command once, in
turn, so that a shared machine's changing load falls on all of them alike.
Prints a Markdown table of medians and each median's ratio to the first.

Usage: interleave.py ROUNDS 'command one' 'command two' ...
Each command's standard output goes to /dev/null; one untimed warm-up round
comes first."""
import statistics
import subprocess
import sys
import time

rounds = int(sys.argv[1])
commands = sys.argv[2:]
times = {c: [] for c in commands}
for r in range(rounds + 1):
    for c in commands:
        start = time.perf_counter()
        subprocess.run(c, shell=True, check=True, stdout=subprocess.DEVNULL)
        if r > 0:
            times[c].append(time.perf_counter() - start)
base = statistics.median(times[commands[0]])
print("| command | median (s) | min (s) | max (s) | runs | ratio to first |")
print("|---|---:|---:|---:|---:|---:|")
for c in commands:
    t = times[c]
    m = statistics.median(t)
    print(f"| `{c}` | {m:.3f} | {min(t):.3f} | {max(t):.3f} | {len(t)} | {m / base:.2f} |")
