#!/usr/bin/python3
"""Runs corvane --postgres against a real PostgreSQL 15 server started for the test.

Usage: check_postgres.py CORVANE NAMES

Checks: a first run creates the table and a second grows it, never repeating an address (ignoring
case) and keeping the first run's rows; SIGINT, SIGTERM and a server that goes away during the
COPY leave the table as it was; a table of the wrong shape (a column missing or of another type, or
another column that needs a value), a missing privilege, a missing database and a server that
cannot be reached each fail with one error line and status 1 before any work, and no message shows
the password; what a run says, and when; by accents (--distinct accents) a run adds no twin of the
table's rows; names a letter model made load as the CSV shows them. Prints one line per check; exits 1 on a problem.
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unicodedata

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pg_server import PgServer  # noqa: E402

PASSWORD = "s3cr3t-Pa55"
problems = []


def check(what, ok, detail=""):
    print("%s: %s%s" % (what, "ok" if ok else "FAILED", "" if ok else " " + detail))
    if not ok:
        problems.append(what)


def rows(pg, table="people"):
    out = pg.psql("select count(*), count(distinct lower(email)) from %s" % table, csv=True)
    return tuple(int(x) for x in out.splitlines()[1].split(","))


def copy_running(pg):
    out = pg.psql("select count(*) from pg_stat_activity where query like 'COPY %FROM STDIN%'",
                  csv=True)
    return int(out.splitlines()[1]) > 0


def interrupted_run(corvane, pg, names, conninfo, stop):
    """Starts a large load, waits for its COPY, then calls stop(process); returns the status and
    standard error."""
    p = subprocess.Popen([corvane, "-c", "3000000", "-n", names, "-q", "--postgres", conninfo],
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    for _ in range(3000):
        if p.poll() is not None or copy_running(pg):
            break
        time.sleep(0.01)
    time.sleep(0.3)
    stop(p)
    _, err = p.communicate(timeout=300)
    return p.returncode, err


def main():
    corvane, names = sys.argv[1:3]
    with PgServer(port=54330) as pg:
        ci = pg.conninfo
        first = subprocess.run([corvane, "-c", "50000", "-n", names, "-q", "--seed", "1",
                                "--postgres", ci], capture_output=True, text=True)
        check("first run creates the table", first.returncode == 0 and rows(pg) == (50000, 50000),
              first.stderr)
        kept = pg.psql("select email, first_name, last_name from people order by email", csv=True)
        # The same seed again: every address it would make is in the table already.
        second = subprocess.run([corvane, "-c", "50000", "-n", names, "-q", "--seed", "1",
                                 "--postgres", ci], capture_output=True, text=True)
        after = pg.psql("select email, first_name, last_name from people order by email", csv=True)
        check("second run grows the table without repeats",
              second.returncode == 0 and rows(pg) == (100000, 100000) and
              set(kept.splitlines()) <= set(after.splitlines()), second.stderr)
        index = pg.psql("select indexdef from pg_indexes where tablename = 'people'", csv=True)
        check("the table is unique ignoring case", "lower(email)" in index and "UNIQUE" in index,
              index)

        # Names a letter model made (in the chunks and the top-up) load as the CSV of the same
        # run shows them, and a second run grows the table without repeats.
        letters = ["-c", "30000", "-n", names, "-q", "--name-model", "letters",
                   "--markov-percent", "60"]
        csv_run = subprocess.run([corvane, "--seed", "3", "--format", "csv"] + letters,
                                 capture_output=True, text=True)
        loads = [subprocess.run([corvane, "--seed", seed, "--table", "letters", "--postgres", ci]
                                + letters, capture_output=True, text=True) for seed in ("3", "4")]
        loaded = pg.psql("select email, first_name, last_name from letters", csv=True)
        first_load = set(csv_run.stdout.splitlines()[1:])
        check("letter-made names load as the CSV shows them, and grow the table",
              csv_run.returncode == 0 and all(r.returncode == 0 for r in loads) and
              rows(pg, "letters") == (60000, 60000) and
              first_load <= set(loaded.splitlines()[1:]) and len(first_load) == 30000,
              "%r; %s%s" % (rows(pg, "letters"), csv_run.stderr, "".join(r.stderr for r in loads)))

        # By accents: a table of ASCII addresses grows by addresses with accents, and none of
        # them is one of the table's with its accents taken off.
        twins = os.path.join(tempfile.mkdtemp(), "accent-twins.txt")
        with open(twins, "w", encoding="utf-8") as f:
            f.write("\u00c5ngstr\u00f6m M\u00fcller\nAngstrom Muller\nJos\u00e9 \u00c9mile\n"
                    "Jose Emile\nAna\u00efs Zo\u00eb\nAnais Zoe\n")
        common = ["-c", "2000", "-n", twins, "-q", "--seed", "5", "--table", "accents",
                  "--postgres", ci]
        ascii_run = subprocess.run([corvane, "--ascii"] + common, capture_output=True, text=True)
        accents_run = subprocess.run([corvane, "--distinct", "accents"] + common,
                                     capture_output=True, text=True)
        shutil.rmtree(os.path.dirname(twins))
        emails = pg.psql("select email from accents", csv=True).splitlines()[1:]
        bare = {"".join(c for c in unicodedata.normalize("NFD", e.lower())
                        if not unicodedata.combining(c)) for e in emails}
        check("by accents a run adds no twin of the table's rows",
              ascii_run.returncode == 0 and accents_run.returncode == 0 and len(emails) == 4000
              and len(bare) == 4000 and any(not e.isascii() for e in emails),
              "%d rows, %d without accents; %s%s" % (len(emails), len(bare), ascii_run.stderr,
                                                     accents_run.stderr))

        for name, sig, status in (("SIGINT", signal.SIGINT, 130), ("SIGTERM", signal.SIGTERM, 143)):
            code, err = interrupted_run(corvane, pg, names, ci, lambda p, s=sig: p.send_signal(s))
            check("%s during the COPY rolls back" % name,
                  code == status and rows(pg) == (100000, 100000) and err == "",
                  "status %s, %r, %s" % (code, rows(pg), err))

        def lose_server(p):
            pg.stop("immediate")
        code, err = interrupted_run(corvane, pg, names, ci, lose_server)
        pg.start()
        lines = err.splitlines()
        check("a lost server fails the run and keeps the table",
              code == 1 and rows(pg) == (100000, 100000) and len(lines) == 1 and
              lines[0].startswith("Error: "), "status %s, %r, %r" % (code, rows(pg), err))
        again = subprocess.run([corvane, "-c", "1000", "--postgres", ci],
                               capture_output=True, text=True)
        said = again.stderr.splitlines()
        check("a load after the failures works and says what it committed",
              again.returncode == 0 and rows(pg) == (101000, 101000) and
              said[:2] == ["Reading the addresses of table people...",
                           "Table people holds 100000 rows"] and
              said[-1] == "Committed 1000 rows to table people", again.stderr)
        no_server = ci.replace("port=54330", "port=1")
        away = subprocess.run([corvane, "-c", "10", "--postgres", no_server],
                              capture_output=True, text=True)
        check("a server that cannot be reached is the only line",
              away.returncode == 1 and len(away.stderr.splitlines()) == 1 and
              "kind: ConnectionRefused" in away.stderr and
              "No such file or directory. Is the server running locally" in away.stderr,
              away.stderr)

        # A row the table refuses fails the run at the COPY, with the server's detail.
        pg.psql("create table checked (email text check (email like 'z%'), first_name text, "
                "last_name text)")
        refused = subprocess.run([corvane, "-c", "100", "-q", "--postgres", ci, "--table",
                                  "checked"], capture_output=True, text=True)
        check("a refused row shows the server's detail",
              refused.returncode == 1 and len(refused.stderr.splitlines()) == 1 and
              'violates check constraint \\"checked_email_check\\" (detail: Failing row contains ('
              in refused.stderr and rows(pg, "checked") == (0, 0), refused.stderr)

        # Columns that fill themselves need no value from the records.
        pg.psql("create table filled (id bigint generated always as identity, email text not null, "
                "first_name varchar(200), last_name text, serial_no serial, "
                "created timestamptz not null default now(), "
                "size integer not null generated always as (length(email)) stored)")
        filled = subprocess.run([corvane, "-c", "100", "-q", "--postgres", ci, "--table", "filled"],
                                capture_output=True, text=True)
        check("NOT NULL columns with defaults, identities and generated columns load",
              filled.returncode == 0 and rows(pg, "filled") == (100, 100), filled.stderr)

        pg.psql("create table no_names (email text not null); "
                "create table numbers (email text, first_name integer, last_name text); "
                "create role reader login password '%s'; grant select on people to reader; "
                "create table kept (email text, first_name text, last_name text);"
                "create table needs_value (email text, first_name text, last_name text, "
                "id integer, created_by text not null);" % PASSWORD)
        pg.psql("insert into kept values ('a@example.com', 'A', 'B')")
        with_password = ci.replace("user=corvane", "user=reader") + " password=" + PASSWORD
        failures = [
            ("a table without the name columns", ["--table", "no_names"], ci, "no column"),
            ("a name column of another type", ["--table", "numbers"], ci, "integer"),
            ("another column that needs a value", ["--table", "needs_value"], ci,
             "column created_by of table needs_value is NOT NULL without a default"),
            ("a missing database", [], ci.replace("dbname=postgres", "dbname=nowhere"),
             ["kind: NotFound", 'FATAL: database \\"nowhere\\" does not exist" }']),
            ("no privilege to insert", ["--table", "people"], with_password, "permission denied"),
            ("no server", [], ci.replace("port=54330", "port=1") + " password=" + PASSWORD,
             "cannot connect"),
            ("a bad connection string", [], "host=x password=%s oops" % PASSWORD,
             "cannot be read"),
            ("a URI with a password", [],
             "postgresql://corvane:%s@/postgres?host=/nonexistent" % PASSWORD, "cannot connect"),
        ]
        for what, args, conninfo, expected in failures:
            # A names file that cannot be read would add a warning once the lists are loaded.
            r = subprocess.run([corvane, "-c", "10", "-q", "-n", "/nonexistent/names.txt",
                                "--postgres", conninfo] + args, capture_output=True, text=True)
            lines = r.stderr.splitlines()
            expected = [expected] if isinstance(expected, str) else expected
            check(what, r.returncode == 1 and len(lines) == 1 and
                  all(part in r.stderr for part in expected) and
                  PASSWORD not in r.stderr and r.stdout == "", "%s %r" % (r.returncode, r.stderr))
        check("failed runs leave tables as they were",
              rows(pg, "kept") == (1, 1) and rows(pg, "no_names") == (0, 0) and
              rows(pg, "needs_value") == (0, 0) and rows(pg) == (101000, 101000))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
