#!/usr/bin/env python3
"""Prints a Markdown table of hyperfine results (JSON files given as
arguments): median and spread of each command, and each median as a ratio
to the first command's."""
import json
import statistics
import sys

rows = []
for path in sys.argv[1:]:
    for r in json.load(open(path))["results"]:
        rows.append((r["command"], r["times"]))
base = statistics.median(rows[0][1])
print("| command | median (s) | min (s) | max (s) | runs | ratio to first |")
print("|---|---:|---:|---:|---:|---:|")
for command, times in rows:
    m = statistics.median(times)
    print(f"| `{command}` | {m:.3f} | {min(times):.3f} | {max(times):.3f} | {len(times)} "
          f"| {m / base:.2f} |")
