"""Bad arguments raise ValueError or TypeError in the command line's words; a list that cannot
be read raises OSError; nothing is made."""

import errno
import re

import pytest

import corvane
from conftest import DATA, cli_error

# (keyword arguments, the same as command-line options): the message is the command line's.
CLI_REFUSES = [
    pytest.param({"count": -1}, ["-c", "-1"], id="negative count"),
    pytest.param({"count": 5, "min_length": -1}, ["-c", "5", "--min-length", "-1"],
                 id="negative length"),
    pytest.param({"count": 5, "seed": -3}, ["-c", "5", "--seed", "-3"], id="negative seed"),
    pytest.param({"count": 5, "seed": 1 << 64}, ["-c", "5", "--seed", str(1 << 64)],
                 id="seed beyond 64 bits"),
    pytest.param({"count": 5, "threads": 0}, ["-c", "5", "--threads", "0"], id="no threads"),
    pytest.param({"count": 5, "memory": 0}, ["-c", "5", "--memory", "0"], id="no memory"),
    pytest.param({"count": 5, "shard": (3, 2)}, ["-c", "5", "--shard", "3/2"],
                 id="shard beyond the count"),
    pytest.param({"count": 5, "shard": (0, 100_000)}, ["-c", "5", "--shard", "0/100000"],
                 id="more shards than the lists allow"),
    pytest.param({"count": 5, "name_model": "x"}, ["-c", "5", "--name-model", "x"],
                 id="unknown name model"),
    pytest.param({"count": 5, "distinct": "accent"}, ["-c", "5", "--distinct", "accent"],
                 id="unknown distinct rule"),
]


@pytest.mark.parametrize("kwargs, options", CLI_REFUSES)
def test_bad_values_raise_value_error_in_the_command_lines_words(kwargs, options):
    with pytest.raises(ValueError) as raised:
        corvane.emails(**kwargs)
    assert str(raised.value) == cli_error(*options)


@pytest.mark.parametrize("kwargs, message", [
    ({"count": "5"}, "count must be an integer, not 'str'"),
    ({"count": 5.0}, "count must be an integer, not 'float'"),
    ({"count": True}, "count must be an integer, not 'bool'"),
    ({"count": 5, "ascii": "yes"}, "ascii must be True or False, not 'str'"),
    ({"count": 5, "min_length": None}, "min_length must be an integer, not 'NoneType'"),
    ({"count": 5, "names": 5}, "names must be a path or an iterable of strings, not 'int'"),
    ({"count": 5, "domains": [b"example.com"]}, "domains must hold strings, not 'bytes'"),
    ({"count": 5, "name_model": 1}, "name_model must be a string, not 'int'"),
    ({"count": 5, "shard": [0, 2]}, "shard must be a tuple (index, count), not 'list'"),
])
def test_wrong_types_raise_type_error(kwargs, message):
    with pytest.raises(TypeError, match=re.escape(message)):
        corvane.emails(**kwargs)




def test_an_empty_domains_list_is_refused():
    with pytest.raises(ValueError, match="no line of the domains list is a host name"):
        corvane.emails(5, domains=[])
    with pytest.raises(ValueError, match="no line of the domains list is a host name"):
        corvane.emails(5, domains=["# only a comment", "not a host!"])


@pytest.mark.parametrize("argument", ["names", "domains", "exclude"])
def test_a_missing_list_is_file_not_found(tmp_path, argument):
    missing = tmp_path / "missing.txt"
    with pytest.raises(FileNotFoundError) as raised:
        corvane.emails(5, **{argument: missing})
    assert raised.value.errno == errno.ENOENT
    assert raised.value.filename == str(missing)


def test_a_folder_as_a_list_is_an_os_error(tmp_path):
    with pytest.raises(OSError) as raised:
        corvane.records(5, names=DATA / "names-en.txt", domains=tmp_path)
    assert raised.value.errno == errno.EISDIR
    assert raised.value.filename == str(tmp_path)


def test_iter_records_checks_its_own_arguments_at_the_call():
    with pytest.raises(ValueError, match="'block'"):
        corvane.iter_records(10, block=0)
    with pytest.raises(TypeError, match="as_frame must be True or False"):
        corvane.iter_records(10, as_frame=1)
    # The library's own checks too, before any block is made.
    with pytest.raises(ValueError, match="expected 'words' or 'letters'"):
        corvane.iter_records(10, max_length=0, min_length=0, name_model="nope")


@pytest.mark.parametrize("call", [corvane.emails, corvane.records])
def test_a_run_beyond_its_memory_budget_raises_memory_error(call):
    with pytest.raises(MemoryError, match="cannot be made within a memory budget of 1 KiB"):
        call(100_000_000, memory=1024)
