#!/usr/bin/python3
"""Loads corvane's records into a real MariaDB server and reads them back byte for byte.

Usage: check_mariadb.py CORVANE README FIXTURE_FOLDER HOSTILE_NAMES NAMES_INTL

For each case, the JSON Lines output gives the records; the CSV output is loaded with the
README's `LOAD DATA` statement (taken from the README itself, so the two cannot drift apart) and
must leave no warning; the `--format sql --sql-dialect mysql` output is run by the client as
`mariadb < file`, with no character set option (the file's `SET NAMES` must be enough). Each
table must read back (as hex, so that nothing in between converts) as exactly the records in
their order. The server runs with its default sql_mode. FIXTURE_FOLDER holds records.jsonl,
records.csv and records.sql, written by the formats themselves with bytes no names list can
hold (line breaks, NUL, Control-Z). Prints one line per case; exits 1 on a problem.
"""
import json
import os
import re
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from mariadb_server import MariaDbServer  # noqa: E402

CREATE = ("drop table if exists people; create table people (id bigint auto_increment primary key,"
          " email text not null, first_name text not null, last_name text not null)"
          " character set utf8mb4 collate utf8mb4_bin")


def load_data_statement(readme):
    """The README's LOAD DATA statement, as one line with its file name as a %s."""
    with open(readme, encoding="utf-8") as f:
        text = f.read()
    found = re.search(r"LOAD DATA LOCAL INFILE '([^']*)'[^;]*;", text)
    if found is None:
        raise RuntimeError("no LOAD DATA statement in %s" % readme)
    statement = " ".join(found.group(0).split())
    return statement.replace("'%s'" % found.group(1), "'%s'", 1)


def run(corvane, args, path):
    r = subprocess.run([corvane] + args + ["-o", path], capture_output=True)
    if r.returncode != 0:
        raise RuntimeError("corvane %s failed: %s" % (args, r.stderr.decode()))


def read_jsonl(path):
    with open(path, encoding="utf-8") as f:
        objects = [json.loads(line) for line in f]
    return [tuple(o[k].encode("utf-8") for k in ("email", "first_name", "last_name"))
            for o in objects]


def table_rows(db):
    out = db.sql("select hex(email), hex(first_name), hex(last_name) from people order by id",
                 "corvane")
    return [tuple(bytes.fromhex(h) for h in line.split("\t")) for line in out.splitlines()]


def check_case(db, load_data, label, paths):
    problems = []
    records = read_jsonl(paths["jsonl"])
    loaded = {}

    db.sql(CREATE, "corvane")
    warnings = db.sql(load_data % paths["csv"] + " show warnings;", "corvane")
    if warnings:
        problems.append("LOAD DATA warned: %s" % warnings[:300])
    loaded["CSV by LOAD DATA"] = table_rows(db)

    db.sql(CREATE, "corvane")
    with open(paths["sql"], "rb") as f:
        r = subprocess.run(db.client("corvane", charset=None), stdin=f, capture_output=True)
    if r.returncode != 0:
        problems.append("mariadb < SQL: %s" % r.stderr.decode("utf-8", "replace")[-300:])
    loaded["SQL by mariadb <"] = table_rows(db)

    for how, back in loaded.items():
        if back != records:
            diff = next((i for i, (a, b) in enumerate(zip(back, records)) if a != b), None)
            where = "" if diff is None else ": %r, not %r" % (back[diff], records[diff])
            problems.append("%s reads back %d rows, not the %d records (first difference at %s%s)"
                            % (how, len(back), len(records), diff, where))
    print("%s: %d records, %d loads: %s" %
          (label, len(records), len(loaded), "; ".join(problems) or "ok"))
    return not problems


def main():
    corvane, readme, fixture, hostile, intl = sys.argv[1:6]
    # A test runner's SIGTERM still stops the server and removes its folder.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    load_data = load_data_statement(readme)
    cases = [
        # Quotes, commas, backslashes, NULL and \N in any case, SQL look-alikes, emoji; far more
        # than they can form, so that numbered fallbacks and userN forms with empty names come too.
        ("hostile names", ["-n", hostile, "-c", "3000", "--seed", "7", "-q"]),
        ("hostile names, ASCII", ["-n", hostile, "-c", "3000", "--seed", "8", "-q", "--ascii"]),
        # Many statements, one header.
        ("names-intl, in parts", ["-n", intl, "-c", "30000", "--seed", "9", "-q", "--memory",
                                  "12M", "--capacity", "10000"]),
    ]
    ok = True
    with MariaDbServer() as db, tempfile.TemporaryDirectory() as work:
        modes = db.sql("select @@sql_mode")
        if "ANSI_QUOTES" in modes or "NO_BACKSLASH_ESCAPES" in modes:
            print("the server does not run with the default sql_mode: %s" % modes.strip())
            return 1
        db.sql("create database corvane")
        ok = check_case(db, load_data, "records no names list holds", {
            fmt: os.path.join(fixture, "records." + fmt) for fmt in ("jsonl", "csv", "sql")})
        for label, args in cases:
            paths = {fmt: os.path.join(work, "out." + fmt) for fmt in ("jsonl", "csv", "sql")}
            run(corvane, args + ["--format", "jsonl"], paths["jsonl"])
            run(corvane, args + ["--format", "csv"], paths["csv"])
            run(corvane, args + ["--format", "sql", "--sql-dialect", "mysql"], paths["sql"])
            ok = check_case(db, load_data, label, paths) and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
