"""Loads corvane's output, from names and domains that are twins to a case-insensitive
collation (width, ligatures, sharp s, final sigma, Kelvin sign), into a PostgreSQL 15 column
that is unique under the usual such collation, first a run and then a second run that grows it
with --exclude. Every line must load. Prints "ok" or what went wrong."""

import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pg_server import PgServer  # noqa: E402

corvane = sys.argv[1]
folder = tempfile.mkdtemp()
os.chmod(folder, 0o755)
names = os.path.join(folder, "names.txt")
domains = os.path.join(folder, "domains.txt")
with open(names, "w", encoding="utf-8") as f:
    f.write("John Smith\n\uFF2A\uFF4F\uFF48\uFF4E \uFF33\uFF4D\uFF49\uFF54\uFF48\n"
            "Fiona Gross\n\uFB01ona Gro\u00DF\nKim Lee\n\u212Aim Lee\n"
            "\u039F\u0394\u039F\u03A3 \u039D\u0399\u039A\u039F\u03A3\n"
            "\u03BF\u03B4\u03BF\u03C2 \u03BD\u03B9\u03BA\u03BF\u03C3\n")
with open(domains, "w", encoding="utf-8") as f:
    f.write("example.com\nstra\u00DFe.de\nstrasse.de\nEXAMPLE.org\n")
first = os.path.join(folder, "first.txt")
second = os.path.join(folder, "second.txt")
for out, extra in ((first, []), (second, ["--exclude", first])):
    subprocess.run([corvane, "-q", "-n", names, "-d", domains, "-c", "3000", "-o", out, *extra],
                   check=True)
    os.chmod(out, 0o644)

with PgServer(port=54331) as pg:
    pg.psql("CREATE COLLATION ci (provider = icu, locale = 'und-u-ks-level2', "
            "deterministic = false)")
    pg.psql("CREATE TABLE users (email text COLLATE ci PRIMARY KEY)")
    for path in (first, second):
        pg.psql("\\copy users (email) FROM '%s'" % path)
    count = pg.psql("SELECT count(*) FROM users", csv=True).split()[-1]
    assert count == "6000", count
print("ok")
