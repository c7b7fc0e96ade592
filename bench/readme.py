#!/usr/bin/env python3
"""Fills the README's benchmark tables from the runner's latest output: the
text between "<!-- bench NAME -->" and "<!-- /bench -->" becomes
bench/out/NAME.md. Tables with no output yet are left as they are.

usage: bench/readme.py [README]"""
import os
import re
import sys

here = os.path.dirname(os.path.abspath(__file__))
readme = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "README.md")
text = open(readme).read()


def fill(match):
    path = os.path.join(here, "out", match.group(1) + ".md")
    if not os.path.exists(path):
        return match.group(0)
    return f"<!-- bench {match.group(1)} -->\n{open(path).read()}<!-- /bench -->"


new = re.sub(r"<!-- bench (\S+) -->\n.*?<!-- /bench -->", fill, text, flags=re.S)
if new != text:
    open(readme, "w").write(new)
    print(f"updated {readme}")
