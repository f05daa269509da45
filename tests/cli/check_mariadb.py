#!/usr/bin/python3
"""Loads corvane's records into a real MariaDB server and reads them back byte for byte.

Usage: check_mariadb.py CORVANE RECIPE FIXTURE_FOLDER HOSTILE_NAMES NAMES_INTL

RECIPE is the documented MariaDB section (the README's section): its
statements are taken from it, so the two cannot drift apart. For each case, the JSON Lines
output gives the records; the CSV output is loaded by the recipe's statements, given to the
client on its standard input as written; the `--format sql --sql-dialect mysql` output is run by the client as
`mariadb < file`, with no character set option (the file's `SET NAMES` must be enough). Each
table must read back (as hex, so that nothing in between converts) as exactly the records in
their order. The server runs with its default sql_mode. FIXTURE_FOLDER holds records.jsonl,
records.csv and records.sql, written by the formats themselves with bytes no names list can
hold (line breaks, NUL, Control-Z). Then the addresses of --distinct accents go into UNIQUE
columns under each accent-insensitive collation the server has (see check_accents), and both
loads go into the recipe's own table, whose UNIQUE email column ignores accents: with
`--distinct accents` every row arrives, and without it a load stops with an error and keeps no
row, rather than skip rows (see check_repeats). Prints one line per case; exits 1 on a
problem.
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


def section(text, heading):
    """The text under `heading` up to the next heading of its level or above."""
    start = text.index(heading + "\n")
    level = heading.split(" ")[0]
    rest = text[start + len(heading):]
    ends = [m.start() for m in re.finditer(r"^#{1,%d} " % len(level), rest, re.M)]
    return rest[:ends[0]] if ends else rest


class Recipe:
    """The documented statements: the CSV load (the sql block, for the file 'people.csv') and
    the table it loads into."""

    def __init__(self, path):
        with open(path, encoding="utf-8") as f:
            text = section(f.read(), "### MySQL and MariaDB")
        blocks = re.findall(r"^ *```sql\n(.*?)^ *```", text, re.S | re.M)
        table = re.search(r"CREATE TABLE people \(.*?\) CHARACTER SET utf8mb4;", text, re.S)
        if len(blocks) != 1 or "'people.csv'" not in blocks[0] or table is None:
            raise RuntimeError("%s: no one sql block that loads 'people.csv', or no table" % path)
        self.load = blocks[0]
        self.table = table.group(0)

    def load_csv(self, db, path, database):
        """Runs the load of `path` as the client runs a file of the statements; returns the
        client's outcome."""
        script = self.load.replace("'people.csv'", "'%s'" % path)
        return subprocess.run(db.client(database), input=script.encode("utf-8"),
                              capture_output=True)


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


def check_case(db, recipe, label, paths):
    problems = []
    records = read_jsonl(paths["jsonl"])
    loaded = {}

    db.sql(CREATE, "corvane")
    r = recipe.load_csv(db, paths["csv"], "corvane")
    if r.returncode != 0 or r.stdout or r.stderr:
        problems.append("the CSV load: status %d, %s" % (
            r.returncode, (r.stdout + r.stderr).decode("utf-8", "replace")[-300:]))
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


def check_repeats(db, corvane, recipe, work):
    """The recipe's table: UNIQUE email under the server's default collation, which ignores
    accents. The same run by case alone (from names that differ only in accents) and with
    --distinct accents, as CSV by the recipe and as MySQL SQL: with accents
    distinct every row arrives; without, each load fails with a duplicate-key error and keeps
    nothing, rather than skip the rows the index refuses."""
    problems = []
    # Each name also with accents: by case alone, many addresses that the index takes as one.
    names = os.path.join(work, "accented.txt")
    with open(names, "w", encoding="utf-8") as f:
        f.write("Zoë Müller\nZoe Muller\nJosé Núñez\nJose Nunez\nRenée Lefèvre\n"
                "Renee Lefevre\nÅsa Ström\nAsa Strom\n")
    args = ["-q", "-n", names, "-c", "20000", "--seed", "15"]
    for distinct in ("case", "accents"):
        paths = {fmt: os.path.join(work, "%s.%s" % (distinct, fmt)) for fmt in ("csv", "sql")}
        run(corvane, args + ["--distinct", distinct, "--format", "csv"], paths["csv"])
        run(corvane, args + ["--distinct", distinct, "--format", "sql", "--sql-dialect", "mysql"],
            paths["sql"])
        for how in ("CSV", "SQL"):
            db.sql("drop table if exists people; " + recipe.table, "corvane")
            if how == "CSV":
                r = recipe.load_csv(db, paths["csv"], "corvane")
            else:
                with open(paths["sql"], "rb") as f:
                    r = subprocess.run(db.client("corvane", charset=None), stdin=f,
                                       capture_output=True)
            rows = int(db.sql("select count(*) from people", "corvane"))
            err = r.stderr.decode("utf-8", "replace")
            what = "%s by %s" % (how, distinct)
            if distinct == "accents" and (r.returncode != 0 or err or rows != 20000):
                problems.append("%s: status %d, %d rows, %s" % (what, r.returncode, rows, err[:200]))
            if distinct == "case" and (r.returncode == 0 or "Duplicate entry" not in err or rows):
                problems.append("%s: status %d and %d rows kept, not a duplicate-key error and "
                                "none: %s" % (what, r.returncode, rows, err[:200]))
    print("repeats under the recipe's UNIQUE column: %s" % ("; ".join(problems) or "ok"))
    return not problems


def main():
    corvane, recipe_path, fixture, hostile, intl = sys.argv[1:6]
    # A test runner's SIGTERM still stops the server and removes its folder.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    recipe = Recipe(recipe_path)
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
        ok = check_case(db, recipe, "records no names list holds", {
            fmt: os.path.join(fixture, "records." + fmt) for fmt in ("jsonl", "csv", "sql")})
        for label, args in cases:
            paths = {fmt: os.path.join(work, "out." + fmt) for fmt in ("jsonl", "csv", "sql")}
            run(corvane, args + ["--format", "jsonl"], paths["jsonl"])
            run(corvane, args + ["--format", "csv"], paths["csv"])
            run(corvane, args + ["--format", "sql", "--sql-dialect", "mysql"], paths["sql"])
            ok = check_case(db, recipe, label, paths) and ok
        ok = check_accents(db, corvane, hostile, intl, work) and ok
        ok = check_repeats(db, corvane, recipe, work) and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
