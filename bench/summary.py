#!/usr/bin/env python3
"""Prints one hyperfine JSON export as medians, rates and ratios to its first row."""
import json
import re
import sys

name, nbytes, path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
results = json.load(open(path))["results"]
base = results[0]["median"]
print(f"\n{name}: {nbytes:,} bytes")
print(f"  {'median s':>9} {'GB/s':>7} {'ratio':>6}  command")
for r in results:
    med = r["median"]
    cmd = re.sub(r"\S*/floodout ", "floodout ", r["command"])
    cmd = re.sub(r"(-p |yes )(\S)\2{20,}", lambda m: f"{m.group(1)}<{len(m.group(0)) - len(m.group(1))} x {m.group(2)}>", cmd)
    cmd = cmd.replace(" 2>/dev/null", "")
    print(f"  {med:9.3f} {nbytes / med / 1e9:7.2f} {med / base:6.2f}  {cmd}")
