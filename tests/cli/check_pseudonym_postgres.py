#!/usr/bin/python3
"""Masks a PostgreSQL table with corvane --pseudonymize and an UPDATE ... FROM the map.

Usage: check_pseudonym_postgres.py CORVANE NAMES

A table of 100,000 real-looking customers (email UNIQUE, ignoring case, as such tables have it)
is exported, mapped with --with-original --format csv at the domains reserved for testing (so that
no fake is the real address of a row not updated yet, which an index checked row by row would
refuse), the map loaded with COPY, and the table updated from it in one statement: the UNIQUE index must hold, every row must be masked, no real
address may remain, and a second mapping of the same export must give the same map. Prints one
line per check; exits 1 on a problem.
"""
import os
import random
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pg_server import PgServer  # noqa: E402

problems = []


def check(what, ok, detail=""):
    print("%s: %s%s" % (what, "ok" if ok else "FAILED", "" if ok else " " + detail))
    if not ok:
        problems.append(what)


def main():
    corvane, names = sys.argv[1], sys.argv[2]
    rng = random.Random(11)
    firsts = ["james", "mary", "john", "patricia", "robert", "jennifer", "michael", "linda"]
    lasts = ["smith", "johnson", "williams", "brown", "jones", "garcia", "miller", "davis"]
    hosts = ["gmail.com", "yahoo.com", "outlook.com", "acme-corp.com", "corp-mail.net"]
    with tempfile.TemporaryDirectory() as folder, PgServer(port=54331) as pg:
        os.chmod(folder, 0o755)
        key = os.path.join(folder, "key")
        with open(key, "wb") as f:
            f.write(os.urandom(32))
        pg.psql("CREATE TABLE customers (id serial PRIMARY KEY, email text NOT NULL, "
                "first_name text, last_name text, note text); "
                "CREATE UNIQUE INDEX customers_email ON customers (lower(email))")
        real = set()
        while len(real) < 100000:
            f, l = rng.choice(firsts), rng.choice(lasts)
            form = rng.randrange(3)
            user = (f + "." + l, f[0] + l + str(rng.randrange(10000)), f + str(rng.randrange(100000)))[form]
            address = user + "@" + rng.choice(hosts)
            if rng.randrange(10) == 0:
                address = address.capitalize()
            real.add(address)
        # Case twins are one customer to a case-blind UNIQUE index: keep one of each.
        seen, rows = set(), []
        for address in sorted(real):
            if address.lower() not in seen:
                seen.add(address.lower())
                rows.append(address)
        data = os.path.join(folder, "customers.csv")
        with open(data, "w", encoding="utf-8") as f:
            for address in rows:
                f.write("%s,Real,Person,keep me\n" % address)
        pg.psql("\\copy customers (email, first_name, last_name, note) FROM '%s' (FORMAT csv)" % data)
        export = os.path.join(folder, "emails.txt")
        with open(export, "w", encoding="utf-8") as f:
            f.write(pg.psql("COPY customers (email) TO STDOUT"))
        mapping = os.path.join(folder, "map.csv")
        run = subprocess.run([corvane, "--pseudonymize", export, "--key-file", key, "-n", names,
                              "--reserved-domains", "--with-original", "--format", "csv",
                              "-o", mapping],
                             capture_output=True, text=True, check=False)
        check("the mapping runs", run.returncode == 0, run.stderr)
        again = subprocess.run([corvane, "--pseudonymize", export, "--key-file", key, "-n", names,
                                "--reserved-domains", "--with-original", "--format", "csv", "-q"],
                               capture_output=True, text=True, check=False)
        with open(mapping, encoding="utf-8") as f:
            check("a second mapping gives the same map", again.stdout == f.read())
        pg.psql("CREATE TABLE map (original text, email text, first_name text, last_name text)")
        pg.psql("\\copy map FROM '%s' (FORMAT csv, HEADER true)" % mapping)
        try:
            pg.psql("UPDATE customers c SET email = m.email, first_name = m.first_name, "
                    "last_name = m.last_name FROM map m WHERE c.email = m.original")
            updated = True
        except RuntimeError as e:
            updated = False
            check("the UPDATE keeps the UNIQUE index", False, str(e))
        if updated:
            check("the UPDATE keeps the UNIQUE index", True)
        out = pg.psql("SELECT count(*), count(DISTINCT lower(email)), "
                      "count(*) FILTER (WHERE first_name = 'Real'), "
                      "count(*) FILTER (WHERE note = 'keep me') FROM customers", csv=True)
        total, distinct, unmasked, kept = (int(x) for x in out.splitlines()[1].split(","))
        check("every row is masked", (total, distinct, unmasked) == (len(rows), len(rows), 0),
              "%d rows, %d distinct, %d unmasked" % (total, distinct, unmasked))
        check("the other columns stay", kept == len(rows))
        left = pg.psql("SELECT count(*) FROM customers c JOIN map m ON lower(c.email) = "
                       "lower(m.original)", csv=True).splitlines()[1]
        check("no real address remains", left == "0", left)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
