#!/usr/bin/python3
"""Counts the records of hand-made shard files with scripts/dask-shards' own counting, read in
blocks of many sizes so that quoted strings, doubled quotes and line ends fall on every block
boundary. The names hold what the formats must keep as data: line feeds, commas, parentheses,
semicolons and quotes. Prints "ok" or what went wrong.

Usage: check_shard_counts.py DASK_SHARDS
"""
import importlib.machinery
import os
import sys
import tempfile
import types

# The script has no .py name, so it is loaded by hand, as a module that is not __main__.
loader = importlib.machinery.SourceFileLoader("dask_shards", sys.argv[1])
driver = types.ModuleType("dask_shards")
driver.__file__ = sys.argv[1]
loader.exec_module(driver)

CSV = (
    'email,first_name,last_name\n'
    'ann.obrien@example.com,Ann,"O\'Brien,\nJr."\n'
    'bo@example.com,"Bo ""the\n(first)""",Ray\n'
    'user7@example.com,"",""\n'
    'cy@example.com,Cy,"x"",""\n""y"\n'
)
SQL = (
    'INSERT INTO "app"."people" (email, first_name, last_name) VALUES\n'
    "('ann@example.com', 'Ann', 'O''Brien), (x'),\n"
    "('bo@example.com', '(Bo;', ''),\n"
    "('user7@example.com', '', '');\n"
    'INSERT INTO "app"."people" (email, first_name, last_name) VALUES\n'
    "('cy@example.com', 'Cy\n(line)', '''');\n"
)
JSONL = (
    '{"email":"ann@example.com","first_name":"Ann\\n(","last_name":"\\"O\'Brien\\""}\n'
    '{"email":"bo@example.com","first_name":"","last_name":""}\n'
)
CASES = [
    ("csv", CSV, 4),
    ("csv", "email,first_name,last_name\n", 0),
    ("sql", SQL, 4),
    ("sql", "", 0),
    ("jsonl", JSONL, 2),
    ("text", "ann@example.com\nbo@example.com\n", 2),
]

problems = []
with tempfile.TemporaryDirectory() as folder:
    path = os.path.join(folder, "shard")
    for file_format, text, expected in CASES:
        with open(path, "w", encoding="utf-8", newline="") as f:
            f.write(text)
        for size in (1, 2, 3, 5, 7, 16, 1 << 20):
            driver.BLOCK_SIZE = size
            counted = driver.count_records(path, file_format)
            if counted != expected:
                problems.append("%s in blocks of %d: %d records, not %d"
                                % (file_format, size, counted, expected))
    formats = [(["-c", "5"], "text"), (["--format", "csv"], "csv"), (["--format=sql"], "sql"),
               (["--seed", "1", "--format", "jsonl", "-q"], "jsonl")]
    for args, expected in formats:
        if driver.output_format(args) != expected:
            problems.append("%s is not read as %s" % (args, expected))

print("\n".join(problems) if problems else "ok")
sys.exit(1 if problems else 0)
