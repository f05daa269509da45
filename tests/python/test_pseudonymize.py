"""corvane.pseudonymize: the command line's mapping, as a DataFrame that keeps a Series' index."""

import io

import pandas
import pytest

import corvane
from conftest import DATA, run_cli

KEY = b"a key of thirty-two bytes, 0123!"


def test_equals_the_command_line_and_keeps_the_index(tmp_path):
    values = ["Ann@Example.com", " ann@example.com", "bob@example.org", "Zoë@example.net"] + [
        f"user{i}@corp.example" for i in range(2000)]
    series = pandas.Series(values, index=[f"row{i}" for i in range(len(values))])
    frame = corvane.pseudonymize(series, KEY, names=DATA / "names-en.txt")
    assert list(frame.columns) == ["email", "first_name", "last_name"]
    assert list(frame.index) == list(series.index)
    (tmp_path / "key").write_bytes(KEY)
    (tmp_path / "in.txt").write_text("".join(v + "\n" for v in values), encoding="utf-8")
    csv = run_cli("--pseudonymize", tmp_path / "in.txt", "--key-file", tmp_path / "key",
                  "--format", "csv", "-n", DATA / "names-en.txt")
    expected = pandas.read_csv(io.StringIO(csv), dtype=str, keep_default_na=False)
    assert frame.reset_index(drop=True).equals(expected)
    assert frame.email.iloc[0] == frame.email.iloc[1]
    assert frame.email.nunique() == len(values) - 1


def test_short_key_and_bad_values_are_refused():
    with pytest.raises(ValueError, match="at least 16 bytes"):
        corvane.pseudonymize(["a@b.c"], b"short")
    with pytest.raises(TypeError):
        corvane.pseudonymize([1, 2], KEY)
    with pytest.raises(ValueError, match="can give about"):
        corvane.pseudonymize([f"u{i}" for i in range(3000)], KEY, names=["Ann Lee"],
                             domains=["a.test"])


@pytest.mark.parametrize("options, error, says", [
    ({"seed": 1}, ValueError, "'--seed <SEED>' cannot be used"),
    ({"name_model": "letters"}, ValueError, "'--name-model letters' cannot be used"),
    ({"min_length": "5"}, TypeError, "min_length must be an integer"),
    ({"threads": 0}, ValueError, "--threads <THREADS>"),
    ({"distinct": "bytes"}, ValueError, "--distinct <DISTINCT>"),
    ({"shard": (0, 2)}, TypeError, "unexpected keyword argument 'shard'"),
    ({"format": "csv"}, TypeError, "unexpected keyword argument 'format'"),
    ({"count": 5}, TypeError, "unexpected keyword argument 'count'"),
])
def test_options_are_checked_as_the_other_calls_check_them(options, error, says):
    with pytest.raises(error, match=says):
        corvane.pseudonymize(["a@b.c"], KEY, **options)
