"""The command line's CSV read by pandas as the documented recipe reads it (the README's
pandas section): every field comes back as written, "NULL" and empty names too."""

import json
import re

import pandas

from conftest import ROOT, run_cli

HOSTILE_NAMES = str(ROOT / "tests" / "cli" / "hostile" / "record-names.txt")


def documented_read():
    """The recipe's python block, which reads "people.csv" into `people`."""
    text = (ROOT / "README.md").read_text(encoding="utf-8")
    text = text[text.index("### pandas\n"):]
    text = text[:re.search(r"^##", text[3:], re.M).start() + 3]
    blocks = re.findall(r"^```python\n(.*?)^```", text, re.S | re.M)
    assert len(blocks) == 1 and '"people.csv"' in blocks[0], blocks
    return blocks[0]


def test_the_documented_read_gives_back_every_field_as_written(tmp_path):
    # Names that read NULL, null or \N, quotes, commas, emoji.
    options = ["-n", HOSTILE_NAMES, "-c", "3000", "--seed", "7"]
    path = tmp_path / "people.csv"
    path.write_text(run_cli(*options, "--format", "csv"), encoding="utf-8")
    records = [json.loads(line) for line in run_cli(*options, "--format", "jsonl").splitlines()]
    scope = {}
    exec(documented_read().replace('"people.csv"', repr(str(path))), scope)
    people = scope["people"]
    expected = pandas.DataFrame(records, columns=["email", "first_name", "last_name"])
    pandas.testing.assert_frame_equal(people, expected)
    # The fixture does hold what the defaults would lose.
    assert (people["first_name"] == "NULL").sum() > 0
    assert pandas.read_csv(path)["first_name"].isna().sum() > 0
