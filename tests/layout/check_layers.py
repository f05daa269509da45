#!/usr/bin/env python3
"""The generator library's folders, lowest first: a file may include its own folder's headers
and those of the folders below it, never those above, and no generator file includes the
program's (src/main). Prints every include that breaks this and exits 1 if there is one."""
import pathlib
import re
import sys

LEVELS = ["base", "names", "addresses", "generation", "planning"]
INCLUDE = re.compile(r'^#include "(generator|main)/(?:([a-z_]+)/)?[a-z_]+\.hpp"', re.M)

root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parents[2])
generator = root / "src" / "generator"
faults = []
folders = sorted(p.name for p in generator.iterdir() if p.is_dir())
if folders != sorted(LEVELS):
    faults.append(f"src/generator holds the folders {folders}, not {LEVELS}")
stray = sorted(p.name for p in generator.iterdir() if p.is_file())
if stray:
    faults.append(f"files outside the folders of src/generator: {stray}")
for path in sorted(generator.rglob("*.[ch]pp")):
    own = path.parent.name
    for match in INCLUDE.finditer(path.read_text()):
        where, folder = match.group(1), match.group(2)
        name = path.relative_to(root)
        if where == "main":
            faults.append(f"{name}: includes the program's {match.group(0)}")
        elif folder not in LEVELS:
            faults.append(f"{name}: {match.group(0)} is in no folder")
        elif own in LEVELS and LEVELS.index(folder) > LEVELS.index(own):
            faults.append(f"{name}: {own}/ includes {folder}/, a folder above it")
for fault in faults:
    print(fault)
sys.exit(1 if faults else 0)
