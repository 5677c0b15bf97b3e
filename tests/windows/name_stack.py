#!/usr/bin/env python3
"""Names the frames of the stacks a Windows test program printed when it stopped in a test.

Reads the test output on stdin (lines such as "    #3 Z:\\...\\tests\\x_test.exe+0x1efb"), looks
each offset up in the symbol table of that program in the folder given, and writes the lines
back with the function's name after them.
Usage: name_stack.py PROGRAM_FOLDER < output
"""
import bisect
import os
import re
import subprocess
import sys

FRAME = re.compile(r"^\s+#\d+ .*\\([^\\]+\.exe)\+0x([0-9a-f]+)\s*$")
tables = {}


def table(program):
    if program not in tables:
        path = os.path.join(sys.argv[1], program)
        symbols = []
        if os.path.exists(path):
            base = 0x140000000
            for line in subprocess.run(["x86_64-w64-mingw32-objdump", "-p", path],
                                       capture_output=True, text=True).stdout.splitlines():
                if line.startswith("ImageBase"):
                    base = int(line.split()[1], 16)
            out = subprocess.run(["x86_64-w64-mingw32-nm", "--defined-only", "-C", path],
                                 capture_output=True, text=True).stdout
            for line in out.splitlines():
                parts = line.split(" ", 2)
                if len(parts) == 3 and parts[1] in "tT":
                    symbols.append((int(parts[0], 16) - base, parts[2]))
        symbols.sort()
        tables[program] = ([s[0] for s in symbols], [s[1] for s in symbols])
    return tables[program]


for line in sys.stdin:
    line = line.rstrip("\n")
    match = FRAME.match(line)
    if match:
        offsets, names = table(match.group(1))
        i = bisect.bisect_right(offsets, int(match.group(2), 16)) - 1
        if i >= 0:
            line += "  " + names[i][:200]
    print(line)
