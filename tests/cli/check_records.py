#!/usr/bin/python3
"""Loads corvane's records into real databases and reads them back.

Usage: check_records.py CORVANE HOSTILE_NAMES NAMES_INTL NAMES_EN

For each case (a names list and options), runs corvane with one seed in every format and checks:
the CSV (Python's csv module) and JSON Lines (json module) give the same records, whose addresses
are the text output line for line; each record's address is made from its two names in one of
the five patterns (a `userN` form carries empty names); the CSV, the JSON Lines and the SQL each
load into PostgreSQL 15 (COPY ... (FORMAT csv, HEADER), JSON parsed by the server, psql running the
SQL) and into SQLite (.import --csv, JSON parsed by SQLite, the sqlite3 shell running the SQL), and
every table reads back as exactly those records. Prints one line per case; exits 1 on a problem.
"""
import csv
import io
import json
import os
import re
import sqlite3
import subprocess
import sys
import tempfile
import unicodedata

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pg_server import PgServer  # noqa: E402

SQLITE = "/usr/bin/sqlite3"


def clean(name, ascii_mode):
    """A display name's address form: what corvane keeps of a name, lower-cased."""
    if ascii_mode:
        kept = "".join(c for c in name if c.isascii() and (c.isalnum() or c in "-'"))
    else:
        kept = "".join(c for c in name if c in "-'" or (c.isascii() and c.isalnum()) or
                       (not c.isascii() and unicodedata.category(c)[0] in "LM") or
                       unicodedata.category(c) == "Nd")
        kept = unicodedata.normalize("NFC", kept)
        while kept and unicodedata.category(kept[0]).startswith("M"):
            kept = kept[1:]
    return kept


def forms(name, ascii_mode, letters):
    """The lower-case forms a name may take in an address (full lower-casing, or case folding
    with compatibility normalisation), each with its initial. With the letter model, a name it
    made has the first code point of its lower-case form as its initial, without the marks after
    it (which a list name's initial keeps)."""
    kept = clean(name, ascii_mode)
    out = set()
    if kept:
        out.add((kept.lower(), kept[0].lower()))
        if letters:
            out.add((kept.lower(), kept.lower()[0]))
        # NFKC_Casefold: folded, then composed again; the initial is the folded form's first
        # character with the marks that belong to it.
        folded = unicodedata.normalize("NFKC", unicodedata.normalize("NFKC", kept).casefold())
        end = 1
        while end < len(folded) and unicodedata.category(folded[end]).startswith("M"):
            end += 1
        out.add((folded, folded[:end]))
    return out


def made_from_names(email, first, last, ascii_mode, letters):
    user = email.rsplit("@", 1)[0]
    if not first and not last:
        return re.fullmatch(r"user\d+", user) is not None
    for f, initial in forms(first, ascii_mode, letters):
        for l, _ in forms(last, ascii_mode, letters):
            F, L, I = re.escape(f), re.escape(l), re.escape(initial)
            # The five patterns; a numbered fallback appends digits to any of them.
            pattern = r"(?:%s\.%s|%s%s|%s%s\d*|%s_%s|%s\d+)\d*" % (F, L, F, L, I, L, F, L, F)
            if re.fullmatch(pattern, user):
                return True
    return False


def run(corvane, args):
    r = subprocess.run([corvane] + args, capture_output=True)
    if r.returncode != 0:
        raise RuntimeError("corvane %s failed: %s" % (args, r.stderr.decode()))
    return r.stdout


def sqlite_rows(db):
    with sqlite3.connect(db) as c:
        return [tuple(r) for r in c.execute(
            "select email, first_name, last_name from people order by rowid")]


def check_case(corvane, pg, work, label, args, ascii_mode):
    problems = []
    text = run(corvane, args + ["--format", "text"]).decode("utf-8")
    emails = text.split("\n")[:-1]
    paths = {}
    for fmt in ("csv", "jsonl", "sql"):
        paths[fmt] = os.path.join(work, "out." + fmt)
        run(corvane, args + ["--format", fmt, "-o", paths[fmt]])

    with open(paths["csv"], newline="", encoding="utf-8") as f:
        rows = list(csv.reader(f))
    if rows[0] != ["email", "first_name", "last_name"]:
        problems.append("CSV header %r" % rows[0])
    records = [tuple(r) for r in rows[1:]]
    if any(len(r) != 3 for r in records):
        problems.append("a CSV row without three fields")
    if [r[0] for r in records] != emails:
        problems.append("the CSV's addresses are not the text output")
    with open(paths["jsonl"], encoding="utf-8") as f:
        objects = [json.loads(line) for line in f]
    if any(list(o.keys()) != ["email", "first_name", "last_name"] for o in objects):
        problems.append("a JSON object without exactly the three keys in order")
    if [(o["email"], o["first_name"], o["last_name"]) for o in objects] != records:
        problems.append("JSON Lines and CSV differ")
    if ascii_mode and not all(all(field.isascii() for field in r) for r in records):
        problems.append("a field is not ASCII with --ascii")
    letters = "letters" in args
    strangers = [r for r in records
                 if not made_from_names(r[0], r[1], r[2], ascii_mode, letters)]
    if strangers:
        problems.append("%d addresses not made from their names, e.g. %r" %
                        (len(strangers), strangers[:3]))

    # PostgreSQL: one table per format, unique ignoring case, names NOT NULL (an empty name is
    # an empty string).
    loaded = {}
    for fmt in ("csv", "jsonl", "sql"):
        pg.psql("drop table if exists people; drop table if exists raw;"
                "create table people (id bigserial, email text not null, first_name text not null,"
                " last_name text not null); create unique index on people (lower(email));")
        if fmt == "csv":
            pg.psql("\\copy people (email, first_name, last_name) from '%s' (format csv, header)"
                    % paths["csv"])
        elif fmt == "jsonl":
            # One line a row, read whole: quote and delimiter bytes that JSON text never holds.
            pg.psql("create table raw (id bigserial, line text)")
            pg.psql("\\copy raw (line) from '%s' (format csv, quote e'\\x01', delimiter e'\\x02')"
                    % paths["jsonl"])
            pg.psql("insert into people (email, first_name, last_name) select line::jsonb->>'email',"
                    " line::jsonb->>'first_name', line::jsonb->>'last_name' from raw order by id")
        else:
            pg.psql(file=paths["sql"])
        out = pg.psql("select email, first_name, last_name from people order by id", csv=True)
        loaded["PostgreSQL " + fmt] = [tuple(r) for r in list(csv.reader(io.StringIO(out)))[1:]]

    for fmt in ("csv", "jsonl", "sql"):
        db = os.path.join(work, "%s.sqlite" % fmt)
        if os.path.exists(db):
            os.remove(db)
        create = "create table people (email text not null unique collate nocase, " \
                 "first_name text not null, last_name text not null);"
        if fmt == "csv":
            script = create + "\n.import --csv --skip 1 %s people\n" % paths["csv"]
        elif fmt == "jsonl":
            script = "create table raw (line text);\n" + create + \
                     "\n.import --csv %s raw\n" % paths["jsonl"].replace(".jsonl", ".lines")
            # The shell's CSV reader would take quotes in the JSON as its own: one field a line,
            # quoted for it.
            with open(paths["jsonl"], encoding="utf-8") as src, \
                    open(paths["jsonl"].replace(".jsonl", ".lines"), "w", encoding="utf-8",
                         newline="") as dst:
                w = csv.writer(dst, lineterminator="\n")
                for line in src:
                    w.writerow([line.rstrip("\n")])
            script += ("insert into people select json_extract(line, '$.email'), "
                       "json_extract(line, '$.first_name'), json_extract(line, '$.last_name') "
                       "from raw order by rowid;\n")
        else:
            script = create + "\n.read %s\n" % paths["sql"]
        r = subprocess.run([SQLITE, "-bail", db], input=script, capture_output=True, text=True)
        if r.returncode != 0 or r.stderr:
            problems.append("SQLite %s: %s" % (fmt, r.stderr.strip()[:300]))
            continue
        loaded["SQLite " + fmt] = sqlite_rows(db)

    for where, back in loaded.items():
        if back != records:
            diff = next((i for i, (a, b) in enumerate(zip(back, records)) if a != b), None)
            problems.append("%s reads back %d rows, not the %d records (first difference at %s)" %
                            (where, len(back), len(records), diff))
    empty = sum(1 for r in records if not r[1])
    print("%s: %d records (%d without names), %d loads: %s" %
          (label, len(records), empty, len(loaded), "; ".join(problems) or "ok"))
    return not problems


def main():
    corvane, hostile, intl, english = sys.argv[1:5]
    cases = [
        ("names-en", ["-n", english, "-c", "20000", "--seed", "7", "-q"], False),
        # Quotes, commas, backslashes, apostrophes, SQL and JSON look-alikes, control characters;
        # far more than they can form, so that numbered fallbacks come too.
        ("hostile names", ["-n", hostile, "-c", "3000", "--seed", "7", "-q"], False),
        ("hostile names, ASCII", ["-n", hostile, "-c", "3000", "--seed", "8", "-q", "--ascii"],
         True),
        # In parts: 9M holds about half of the count (12M would hold it whole).
        ("names-intl, ASCII, in parts", ["-n", intl, "-c", "30000", "--seed", "9", "-q", "--ascii",
                                        "--memory", "9M", "--capacity", "10000"], True),
        ("names-intl, progress path", ["-n", intl, "-c", "5000", "--seed", "9"], False),
        # Names a letter model made, in the chunks and (hostile names form few addresses) in
        # the top-up, in parts and on the progress path.
        ("names-en, letters", ["-n", english, "-c", "20000", "--seed", "7", "-q",
                               "--name-model", "letters", "--markov-percent", "60"], False),
        ("hostile names, letters", ["-n", hostile, "-c", "3000", "--seed", "7", "-q",
                                    "--name-model", "letters", "--markov-percent", "50"], False),
        ("names-intl, letters, in parts", ["-n", intl, "-c", "30000", "--seed", "9", "-q",
                                           "--name-model", "letters", "--markov-percent", "50",
                                           "--memory", "9M", "--capacity", "10000"], False),
        ("names-intl, letters, ASCII, progress path",
         ["-n", intl, "-c", "5000", "--seed", "9", "--ascii", "--name-model", "letters",
          "--markov-percent", "100"], True),
        # No user part fits: every address is a `userN` form.
        ("user forms", ["-c", "50", "--seed", "1", "-q", "--min-length", "40",
                        "--max-length", "50"], False),
    ]
    ok = True
    with PgServer() as pg, tempfile.TemporaryDirectory() as work:
        os.chmod(work, 0o755)
        for label, args, ascii_mode in cases:
            ok = check_case(corvane, pg, work, label, args, ascii_mode) and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
