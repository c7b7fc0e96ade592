#!/usr/bin/env python3
"""Writes SIZE MiB of source-like text to standard output: indented lines of
words separated by runs of 1 to 8 spaces, with no tabs and no quotes."""
import random
import sys

size = int(sys.argv[1]) * 1024 * 1024 if len(sys.argv) > 1 else 256 * 1024 * 1024
rng = random.Random(20261216)
words = ["int", "return", "value", "count", "if", "(x)", "{", "}", "for", "i", "=", "+",
         "buffer[i];", "while", "total", "name", "->", "next;", "0;", "static", "void",
         "result", "&&", "size_t", "length,", "data", "//", "checks", "the", "end"]
lines = []
block = 0
while block < 1 << 20:
    indent = " " * (4 * rng.randrange(0, 6))
    parts = [indent]
    for _ in range(rng.randrange(1, 9)):
        parts.append(rng.choice(words))
        parts.append(" " * rng.choice((1, 1, 1, 1, 2, 3, 4, 5, 6, 7, 8)))
    line = "".join(parts).rstrip(" ") + "\n"
    lines.append(line)
    block += len(line)
chunk = "".join(lines).encode()
out = sys.stdout.buffer
written = 0
while written + len(chunk) <= size:
    out.write(chunk)
    written += len(chunk)
out.write(chunk[: size - written])
