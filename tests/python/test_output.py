"""The module makes what the command line makes: the same addresses and records for a seed and
the same options, in the same order, whole."""

import csv
import io
import json
import os
from pathlib import Path

import pandas
import pytest

import corvane
from conftest import DATA, run_cli

NAMES_EN = str(DATA / "names-en.txt")
NAMES_INTL = str(DATA / "names-intl.txt")
DOMAINS = str(DATA / "domains.txt")

# (keyword arguments, the same as command-line options)
CASES = [
    pytest.param({"seed": 1}, [], id="built-in lists"),
    pytest.param({"seed": 7, "names": NAMES_EN, "domains": DOMAINS},
                 ["-n", NAMES_EN, "-d", DOMAINS], id="names and domains files"),
    pytest.param({"seed": 3, "names": NAMES_INTL, "ascii": True, "min_length": 8,
                  "max_length": 12},
                 ["-n", NAMES_INTL, "--ascii", "--min-length", "8", "--max-length", "12"],
                 id="ascii and lengths"),
    pytest.param({"seed": 5, "reserved_domains": True}, ["--reserved-domains"],
                 id="reserved domains"),
    pytest.param({"seed": 2, "shard": (1, 3)}, ["--shard", "1/3"], id="a shard"),
    pytest.param({"seed": 4, "memory": 10 << 20}, ["--memory", str(10 << 20)],
                 id="in parts within a memory budget"),
]


@pytest.mark.parametrize("kwargs, options", CASES)
def test_emails_are_the_command_lines(kwargs, options):
    # Over several blocks of the library (a few ten thousand each).
    count = 70_000
    expected = run_cli("-c", count, "--seed", kwargs["seed"], *options).splitlines()
    assert corvane.emails(count, **kwargs) == expected


@pytest.mark.parametrize("kwargs, options", [
    pytest.param({"seed": 9, "name_model": "letters"}, ["--name-model", "letters"],
                 id="letter model"),
    pytest.param({"seed": 6, "threads": 1}, ["--threads", "1"], id="one thread"),
    pytest.param({"seed": 8, "names": NAMES_INTL, "distinct": "accents"},
                 ["-n", NAMES_INTL, "--distinct", "accents"], id="distinct by accents"),
])
def test_emails_are_the_command_lines_with_other_generation_settings(kwargs, options):
    expected = run_cli("-c", 20_000, "--seed", kwargs["seed"], *options).splitlines()
    assert corvane.emails(20_000, **kwargs) == expected


@pytest.mark.parametrize("kwargs, options", CASES[:3] + [
    pytest.param({"seed": 9, "name_model": "letters", "memory": 10 << 20},
                 ["--name-model", "letters", "--memory", str(10 << 20)],
                 id="letter model in parts"),
])
def test_records_are_the_command_lines_csv_rows(kwargs, options):
    count = 50_000
    frame = corvane.records(count, **kwargs)
    assert list(frame.columns) == ["email", "first_name", "last_name"]
    assert all(dtype == object for dtype in frame.dtypes)
    text = run_cli("-c", count, "--seed", kwargs["seed"], "--format", "csv", *options)
    rows = list(csv.reader(io.StringIO(text)))
    assert rows[0] == ["email", "first_name", "last_name"]
    assert list(frame.itertuples(index=False, name=None)) == [tuple(r) for r in rows[1:]]


def test_records_are_the_command_lines_jsonl_rows():
    # Names from many scripts, with whatever JSON has to escape.
    count = 30_000
    frame = corvane.records(count, seed=8, names=NAMES_INTL)
    lines = run_cli("-c", count, "--seed", 8, "--format", "jsonl", "-n", NAMES_INTL).splitlines()
    expected = [(r["email"], r["first_name"], r["last_name"]) for r in map(json.loads, lines)]
    assert list(frame.itertuples(index=False, name=None)) == expected


@pytest.mark.parametrize("block", [1, 999, 100_000])
def test_record_blocks_join_into_the_records(block):
    count = 45_000
    whole = corvane.records(count, seed=11)
    blocks = list(corvane.iter_records(count, seed=11, block=block))
    assert all(len(b) == block for b in blocks[:-1])
    assert 0 < len(blocks[-1]) <= block
    assert [row for b in blocks for row in b] == list(whole.itertuples(index=False, name=None))


def test_record_blocks_as_frames():
    whole = corvane.records(25_000, seed=12)
    frames = list(corvane.iter_records(25_000, seed=12, block=10_000, as_frame=True))
    assert [len(f) for f in frames] == [10_000, 10_000, 5_000]
    joined = pandas.concat(frames, ignore_index=True)
    pandas.testing.assert_frame_equal(joined, whole)


def test_no_address_repeats_ignoring_case():
    addresses = corvane.emails(200_000, names=NAMES_INTL)
    assert len(addresses) == 200_000
    assert len({a.casefold() for a in addresses}) == len(addresses)
    assert all(a.count("@") == 1 for a in addresses)


@pytest.mark.parametrize("names", [
    pytest.param(Path(NAMES_EN), id="pathlib path"),
    pytest.param(os.fsencode(NAMES_EN), id="bytes path"),
    pytest.param("lines", id="iterable of lines"),
])
def test_names_as_a_path_or_as_lines(names):
    if names == "lines":
        names = (line.rstrip("\n") for line in open(NAMES_EN, encoding="utf-8"))
    assert (corvane.emails(5_000, seed=13, names=names) ==
            corvane.emails(5_000, seed=13, names=NAMES_EN))


def test_domains_as_lines():
    domains = ["example.org", "# a comment", "", "mail.example.net"]
    addresses = corvane.emails(2_000, seed=14, domains=domains)
    assert {a.split("@")[1] for a in addresses} == {"example.org", "mail.example.net"}


def test_excluded_addresses_are_never_made(tmp_path):
    first = corvane.emails(20_000, seed=15)
    excluded = [a.upper() for a in first[::2]]
    addresses = corvane.emails(20_000, seed=15, exclude=excluded)
    assert not {a.casefold() for a in addresses} & {a.casefold() for a in excluded}
    # A file of them is read as --exclude reads it.
    path = tmp_path / "excluded.txt"
    path.write_text("\n".join(excluded) + "\n", encoding="utf-8")
    assert corvane.emails(20_000, seed=15, exclude=path) == addresses
    assert addresses == run_cli("-c", 20_000, "--seed", 15, "--exclude", path).splitlines()


def test_nothing_asked_nothing_made():
    assert corvane.emails(0, seed=1) == []
    assert len(corvane.records(0, seed=1)) == 0
    assert list(corvane.iter_records(0, seed=1)) == []


def test_without_a_seed_runs_differ():
    assert corvane.emails(1_000) != corvane.emails(1_000)


# (keyword arguments of write(), the same as command-line options)
WRITES = [
    pytest.param({"format": "csv", "names": NAMES_INTL}, ["--format", "csv", "-n", NAMES_INTL],
                 id="csv"),
    pytest.param({"format": "sql", "table": "app.people", "sql_dialect": "mysql"},
                 ["--format", "sql", "--table", "app.people", "--sql-dialect", "mysql"],
                 id="mysql sql"),
    pytest.param({"format": "parquet", "compression": "zstd", "names": NAMES_EN,
                  "markov_percent": 50, "fpr": 0.001},
                 ["--format", "parquet", "--compression", "zstd", "-n", NAMES_EN,
                  "--markov-percent", "50", "--fpr", "0.001"], id="parquet"),
]


@pytest.mark.parametrize("kwargs, options", WRITES)
def test_write_writes_the_command_lines_bytes(tmp_path, kwargs, options):
    ours, theirs = tmp_path / "module", tmp_path / "cli"
    corvane.write(ours, 20_000, seed=11, **kwargs)
    run_cli("-c", "20000", "--seed", "11", *options, "-o", theirs)
    assert ours.read_bytes() == theirs.read_bytes()


def test_write_parquet_is_write_in_parquet(tmp_path):
    corvane.write_parquet(tmp_path / "a.parquet", 1000, seed=3)
    corvane.write(tmp_path / "b.parquet", 1000, seed=3, format="parquet")
    assert (tmp_path / "a.parquet").read_bytes() == (tmp_path / "b.parquet").read_bytes()
    assert (tmp_path / "a.parquet").read_bytes()[:4] == b"PAR1"


def test_a_failed_write_leaves_the_file_as_it_was(tmp_path):
    target = tmp_path / "kept.csv"
    target.write_text("kept\n")
    with pytest.raises(MemoryError):
        corvane.write(target, 100_000_000, format="csv", memory=1024)
    assert target.read_text() == "kept\n"


def test_write_only_options_are_refused_elsewhere():
    with pytest.raises(TypeError, match="unexpected keyword argument 'format'"):
        corvane.emails(3, format="csv")
    with pytest.raises(TypeError, match="unexpected keyword argument 'bogus'"):
        corvane.records(3, bogus=1)
