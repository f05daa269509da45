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
hold (line breaks, NUL, Control-Z). Then the addresses of --distinct accents go into UNIQUE
columns under each accent-insensitive collation the server has (see check_accents). Prints one
line per case; exits 1 on a problem.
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


ACCENT_COLLATIONS = ["utf8mb4_general_ci", "utf8mb4_unicode_ci", "utf8mb4_unicode_520_ci",
                     "utf8mb4_uca1400_ai_ci"]


def rejected_by_collations(db, collations, paths):
    """Loads the addresses of `paths` (text output) into a table with a UNIQUE email column under
    each collation; returns the rows each refused, by collation."""
    refused = {}
    lines = 0
    for path in paths:
        with open(path, "rb") as f:
            lines += f.read().count(b"\n")
    for collation in collations:
        db.sql("drop table if exists emails; create table emails (email varchar(320) "
               "character set utf8mb4 collate %s not null unique)" % collation, "corvane")
        for path in paths:
            db.sql("load data local infile '%s' ignore into table emails character set utf8mb4 "
                   "fields terminated by '\\t' escaped by '' lines terminated by '\\n' (email)"
                   % path, "corvane")
        count = int(db.sql("select count(*) from emails", "corvane"))
        refused[collation] = lines - count
    return refused


def check_accents(db, corvane, hostile, intl, work):
    """--distinct accents: not one address refused by a UNIQUE index under any of the server's
    accent-insensitive collations, for hostile names, names of every script in parts and in
    shards, and a second run that grows the first with --exclude. By case alone the same lists
    give addresses the index refuses (so the check can see them)."""
    have = set(db.sql("select collation_name from information_schema.collations").split())
    collations = [c for c in ACCENT_COLLATIONS if c in have]
    out = lambda name: os.path.join(work, name.replace("/", " of "))
    runs = {
        "hostile": ["-n", hostile, "-c", "3000", "--seed", "11"],
        "intl in parts": ["-n", intl, "-c", "60000", "--seed", "12", "--memory", "12M",
                          "--capacity", "10000"],
        "intl shard 0/2": ["-n", intl, "-c", "40000", "--seed", "13", "--shard", "0/2"],
        "intl shard 1/2": ["-n", intl, "-c", "40000", "--seed", "13", "--shard", "1/2"],
    }
    for name, args in runs.items():
        run(corvane, ["-q", "--distinct", "accents"] + args, out(name))
    run(corvane, ["-q", "--distinct", "accents", "--exclude", out("hostile")] + runs["hostile"][:4]
        + ["--seed", "14"], out("hostile, grown"))
    run(corvane, ["-q"] + runs["intl in parts"], out("intl by case"))
    problems = []
    for label, paths in (("hostile names and a run grown from them",
                          [out("hostile"), out("hostile, grown")]),
                         ("names-intl in parts", [out("intl in parts")]),
                         ("names-intl in two shards", [out("intl shard 0/2"), out("intl shard 1/2")])):
        refused = rejected_by_collations(db, collations, paths)
        bad = {c: n for c, n in refused.items() if n}
        if bad:
            problems.append("%s: refused %s" % (label, bad))
    by_case = rejected_by_collations(db, collations[:1], [out("intl by case")])
    if not any(by_case.values()):
        problems.append("by case, names-intl gave no address the index refuses: %s" % by_case)
    print("--distinct accents under %s: %s" % (", ".join(collations), "; ".join(problems) or "ok"))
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
        ok = check_accents(db, corvane, hostile, intl, work) and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
