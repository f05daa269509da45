#!/usr/bin/env python3
"""The source tree's layers, lowest first: the generator (itself in folders that include one way:
base, names, addresses, generation, planning), the output, the library core, then its faces: the
command line (src/main) and the Python binding (python/), which sees the public header only. A
file may include headers of its own layer and of those below it, never of one above. Prints every
include that breaks this and exits 1 if there is one."""
import pathlib
import re
import sys

LEVELS = ["base", "names", "addresses", "generation", "planning"]
LAYERS = ["generator", "output", "library", "main"]
INCLUDE = re.compile(r'^#include "([a-z_]+)/(?:([a-z_]+)/)?[a-z_]+\.(?:hpp|inc)"', re.M)

root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parents[2])
src = root / "src"
generator = src / "generator"
faults = []
folders = sorted(p.name for p in generator.iterdir() if p.is_dir())
if folders != sorted(LEVELS):
    faults.append(f"src/generator holds the folders {folders}, not {LEVELS}")
stray = sorted(p.name for p in generator.iterdir() if p.is_file())
if stray:
    faults.append(f"files outside the folders of src/generator: {stray}")
layers = sorted(p.name for p in src.iterdir() if p.is_dir())
if layers != sorted(LAYERS):
    faults.append(f"src holds the folders {layers}, not {LAYERS}")

for path in sorted(src.rglob("*.[ch]pp")):
    name = path.relative_to(root)
    layer = path.relative_to(src).parts[0]
    for match in INCLUDE.finditer(path.read_text()):
        where, folder = match.group(1), match.group(2)
        if where == "corvane":
            if layer not in ("library", "main"):
                faults.append(f"{name}: {layer}/ includes the public header")
            continue
        if where not in LAYERS:
            faults.append(f"{name}: {match.group(0)} is in no layer")
            continue
        if LAYERS.index(where) > LAYERS.index(layer):
            faults.append(f"{name}: {layer}/ includes {where}/, a layer above it")
        if layer == "generator" and where == "generator":
            own = path.parent.name
            if folder not in LEVELS:
                faults.append(f"{name}: {match.group(0)} is in no folder")
            elif LEVELS.index(folder) > LEVELS.index(own):
                faults.append(f"{name}: {own}/ includes {folder}/, a folder above it")

# The binding is a client of the public face only.
for path in sorted((root / "python").rglob("*.[ch]pp")):
    for match in re.finditer(r'^#include "([^"]+)"', path.read_text(), re.M):
        if match.group(1) != "corvane/corvane.hpp":
            faults.append(f"{path.relative_to(root)}: includes {match.group(1)}, not the public face")

for fault in faults:
    print(fault)
sys.exit(1 if faults else 0)
