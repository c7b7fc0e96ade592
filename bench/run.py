#!/usr/bin/env python3
"""The one benchmark runner: times shell commands side by side in interleaved
rounds (each round runs every command once, in turn, so that a shared
machine's changing load falls on all of them alike), after one untimed
warm-up round, and prints a Markdown table of medians and ratios.

usage: bench/run.py [options] LABEL COMMAND [LABEL COMMAND ...]
  --rounds N      timed rounds (default 5)
  --bytes N       bytes each command moves: adds a GB/s column
  --files N       files each command goes through: adds a files/s column
  --prepare CMD   run untimed before every timed command (e.g. copy a file)
  --vs LABEL      add a ratio column against this row (repeatable; default:
                  the first row)
  --name NAME     also write the table, under its title, to bench/out/NAME.md,
                  from which bench/readme.py fills the README
  --title TEXT    the line printed above the table
  --cpu           add a column of the median CPU time (user + system, of the
                  command and all it waits for)

Each command's standard output goes to /dev/null unless it redirects it."""
import argparse
import os
import resource
import statistics
import subprocess
import sys
import time

parser = argparse.ArgumentParser(usage=__doc__)
parser.add_argument("--rounds", type=int, default=5)
parser.add_argument("--bytes", type=int)
parser.add_argument("--files", type=int)
parser.add_argument("--prepare")
parser.add_argument("--vs", action="append", default=[])
parser.add_argument("--name")
parser.add_argument("--title", default="")
parser.add_argument("--cpu", action="store_true")
parser.add_argument("pairs", nargs="+")
args = parser.parse_args()
if len(args.pairs) % 2:
    parser.error("commands come as LABEL COMMAND pairs")
labels, commands = args.pairs[0::2], args.pairs[1::2]
vs = args.vs or [labels[0]]
for label in vs:
    if label not in labels:
        parser.error(f"--vs {label}: no such label")

times = {label: [] for label in labels}
cpu = {label: [] for label in labels}


def childrenCpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


for round_ in range(args.rounds + 1):
    for label, command in zip(labels, commands):
        if args.prepare:
            subprocess.run(args.prepare, shell=True, check=True)
        startCpu = childrenCpu()
        start = time.perf_counter()
        subprocess.run(command, shell=True, check=True, stdout=subprocess.DEVNULL)
        if round_ > 0:
            times[label].append(time.perf_counter() - start)
            cpu[label].append(childrenCpu() - startCpu)

median = {label: statistics.median(t) for label, t in times.items()}
head = ["command", "median (s)", "min (s)", "max (s)"]
if args.bytes:
    head.append("GB/s")
if args.files:
    head.append("files/s")
if args.cpu:
    head.append("CPU (s)")
head += [f"vs {label}".replace("|", "\\|") for label in vs]
lines = ["| " + " | ".join(head) + " |", "|---" + "|---:" * (len(head) - 1) + "|"]
for label in labels:
    t = times[label]
    cell = label.replace("|", "\\|")  # a | would end the cell in Markdown
    row = [f"`{cell}`", f"{median[label]:.3f}", f"{min(t):.3f}", f"{max(t):.3f}"]
    if args.bytes:
        row.append(f"{args.bytes / median[label] / 1e9:.2f}")
    if args.files:
        row.append(f"{args.files / median[label]:,.0f}")
    if args.cpu:
        row.append(f"{statistics.median(cpu[label]):.3f}")
    row += [f"{median[label] / median[v]:.2f}" for v in vs]
    lines.append("| " + " | ".join(row) + " |")

title = args.title or ", ".join(labels)
text = f"{title} ({args.rounds} interleaved rounds, medians):\n\n" + "\n".join(lines) + "\n"
print(text)
if args.name:
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "out")
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, args.name + ".md"), "w") as f:
        f.write(text)
