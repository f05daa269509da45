"""Large numbers of unique e-mail addresses and person records, made on all cores.

    >>> import corvane
    >>> corvane.emails(3, seed=7)                       # a list of 3 addresses
    >>> corvane.records(1_000_000, seed=7)              # a pandas DataFrame
    >>> for rows in corvane.iter_records(100_000_000, seed=7, block=100_000):
    ...     load(rows)                                  # lists of (email, first, last)

No address repeats within a call (compared ignoring case), and the same seed and options give
the same addresses as the command line (`corvane --seed ...`), in the same order, on any
machine and thread count. Generation runs outside the GIL, and Ctrl-C stops it.

Also here: corvane.faker.Provider (a Faker provider whose addresses never repeat within the
Faker instance) and corvane.dask.records (a Dask DataFrame of disjoint shards).
"""

import atexit as _atexit
import importlib as _importlib
import operator as _operator
import os as _os
from collections.abc import Iterable as _Iterable

from . import _corvane

__version__ = _corvane.__version__
__all__ = ["emails", "records", "iter_records", "write", "write_parquet", "pseudonymize", "faker",
           "dask"]

_UINT64_MAX = (1 << 64) - 1

# A run stopped in the middle of a part (by Ctrl-C, or by leaving iter_records early) may take
# a moment to end, in the background; the interpreter stops every run and waits for them
# before it goes.
_atexit.register(_corvane.stop_all)


def __getattr__(name):
    # corvane.faker and corvane.dask import Faker and Dask only when first used.
    if name in ("faker", "dask"):
        return _importlib.import_module(f".{name}", __name__)
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


def _type_name(value):
    return type(value).__name__


def _integer(value, name, option, minimum=0):
    """`value` as an int for the command line's `option`, refused in its words."""
    if isinstance(value, bool) or not hasattr(type(value), "__index__"):
        raise TypeError(f"{name} must be an integer, not {_type_name(value)!r}")
    number = _operator.index(value)
    if number < 0:
        raise ValueError(f"invalid value '{number}' for '{option}': "
                         "not an unsigned decimal integer")
    if number > _UINT64_MAX:
        raise ValueError(f"invalid value '{number}' for '{option}': "
                         f"number too large (at most {_UINT64_MAX})")
    if number < minimum:
        raise ValueError(f"invalid value '{number}' for '{option}': must be at least {minimum}")
    return number


def _flag(value, name):
    if not isinstance(value, bool):
        raise TypeError(f"{name} must be True or False, not {_type_name(value)!r}")
    return value


def _lines_or_path(value, name):
    """([lines], None) for an iterable of strings, ([], path) for a path, ([], None) for None."""
    if value is None:
        return [], None
    if isinstance(value, (str, bytes, _os.PathLike)):
        return [], _os.fsdecode(value)
    if not isinstance(value, _Iterable):
        raise TypeError(f"{name} must be a path or an iterable of strings, "
                        f"not {_type_name(value)!r}")
    lines = list(value)
    for line in lines:
        if not isinstance(line, str):
            raise TypeError(f"{name} must hold strings, not {_type_name(line)!r}")
    return lines, None


def _excluded(value):
    """The addresses to leave out: an iterable of strings, or a file of one a line."""
    lines, path = _lines_or_path(value, "exclude")
    if path is None:
        return lines
    # Read as --exclude reads it: a line that is not an address is skipped.
    with open(path, "rb") as file:
        return file.read().decode("utf-8", "replace").splitlines()


# The options taken by name, as the library's option table gives them: {name: (type, the
# command line's name)}. Those with a form of their own here (lists as paths or lines, the shard
# as a pair) are taken apart.
_OPTIONS = _corvane.options()
_OWN_FORMS = ("names", "domains", "exclude", "shard")
# What only write() means something with.
_WRITE_ONLY = ("format", "table", "sql_dialect", "compression")


def _checked(name, value):
    """`value` for the option `name`, refused in the command line's words where it is bad."""
    kind, display = _OPTIONS[name]
    if value is None and kind.startswith("optional") or value is None and kind == "percent":
        return None
    if kind == "flag":
        return _flag(value, name)
    if kind in ("count", "optional count"):
        return _integer(value, name, display)
    if kind == "percent":
        number = _integer(value, name, display)
        if number > 255:
            raise ValueError(f"invalid value '{number}' for '{display}': "
                             "the percentage must lie between 0 and 255")
        return number
    if kind == "rate":
        if isinstance(value, bool) or not isinstance(value, (int, float)):
            raise TypeError(f"{name} must be a number, not {_type_name(value)!r}")
        return float(value)
    if isinstance(value, _os.PathLike):
        value = _os.fspath(value)
    if not isinstance(value, str):
        raise TypeError(f"{name} must be a string, not {_type_name(value)!r}")
    return value


def _settings(count, names, domains, exclude, shard, options, allowed=()):
    """The arguments of the compiled core's calls, checked as the command line checks them."""
    count = _integer(count, "count", "--count <COUNT>")
    settings = {}
    for name, value in options.items():
        if name not in _OPTIONS or name in _OWN_FORMS or (name in _WRITE_ONLY
                                                          and name not in allowed):
            raise TypeError(f"got an unexpected keyword argument {name!r}")
        settings[name] = _checked(name, value)
    name_lines, names_file = _lines_or_path(names, "names")
    domain_lines, domains_file = _lines_or_path(domains, "domains")
    if domains is not None and domains_file is None and not domain_lines:
        raise ValueError("no line of the domains list is a host name")
    if names_file is not None:
        settings["names"] = names_file
    if domains_file is not None:
        settings["domains"] = domains_file
    shard_index, shard_count = 0, 1
    if shard is not None:
        if not isinstance(shard, tuple) or len(shard) != 2:
            raise TypeError(f"shard must be a tuple (index, count), not {_type_name(shard)!r}")
        shard_index = _integer(shard[0], "shard index", "--shard <SHARD>")
        shard_count = _integer(shard[1], "shard count", "--shard <SHARD>")
    return count, dict(names=name_lines, domains=domain_lines, exclude=_excluded(exclude),
                       shard_index=shard_index, shard_count=shard_count, options=settings)


def _run(count, *, records, names=None, domains=None, exclude=None, shard=None, **options):
    """A run of the compiled core for these arguments."""
    count, arguments = _settings(count, names, domains, exclude, shard, options)
    return _corvane.Run(count, records=records, **arguments)


def write(path, count, *, names=None, domains=None, exclude=None, shard=None, **options):
    """Writes `count` addresses, or records, to the file at `path` in any format the command
    line writes (format="text", "csv", "jsonl", "sql" or "parquet"; table, sql_dialect and
    compression as --table, --sql-dialect and --compression). The file holds all of them or,
    after an error or Ctrl-C, is left as it was. The other arguments are those of emails().
    """
    count, arguments = _settings(count, names, domains, exclude, shard, options, _WRITE_ONLY)
    _corvane.write(_os.fsdecode(path), count, **arguments)


def write_parquet(path, count, **options):
    """write(path, count, format="parquet", **options): records as one Parquet file."""
    write(path, count, format="parquet", **options)


def emails(count, **options):
    """`count` unique e-mail addresses, as a list of strings.

    The same seed and options give the same addresses as the command line, in its order:
    ``corvane.emails(1000, seed=7, names="data/names-en.txt")`` is the list of lines of
    ``corvane -c 1000 --seed 7 -n data/names-en.txt``. No two differ only in case.

    count             how many addresses (0 or more)
    seed              the same seed and options give the same addresses; None: seeded by the
                      system
    names             the names: a path to a names file ("First Last", one a line, as
                      --names reads it) or an iterable of such lines; None: the built-in list
    domains           the domains: a path to a domains file, or an iterable of host names;
                      None: the built-in list
    ascii             plain ASCII addresses: names transliterated, domains in xn-- form
    min_length,       bytes of the user part (the numbered fallback forms aside)
    max_length
    exclude           addresses never to make (compared ignoring case): an iterable of
                      strings, or a path to a file of one a line, as --exclude reads it
    reserved_domains  the domains reserved for testing (example.com, ...) instead of the
                      built-in ones
    name_model        "words" or "letters" (new names spelt letter by letter)
    distinct          what makes two addresses the same: "case" (differing only in case), or
                      "accents" (also differing only in accents and other marks, as the
                      utf8mb4_general_ci and utf8mb4_unicode_ci collations of MySQL and
                      MariaDB compare them; `exclude` is compared so too)
    threads           worker threads (None: one per processor); the setting holds for later
                      calls too, and cannot change while another run is going
    memory            bytes of addresses held at once; a larger run is made in parts. None:
                      half of physical memory, or 4 GiB with a seed or a shard (which the
                      seeded output depends on, as with --memory)
    shard             (index, count): only shard `index` of `count`; shards never share an
                      address and together hold `count` addresses

    Raises ValueError or TypeError for bad arguments (in the command line's words, naming its
    options: "invalid value '0' for '--threads <THREADS>': at least one thread is needed"), OSError for a names or domains
    file that cannot be read (FileNotFoundError when it is missing), MemoryError when the run
    cannot be made within the memory budget, and KeyboardInterrupt on Ctrl-C (then nothing is
    returned). The GIL is released while the addresses are made.
    """
    run = _run(count, records=False, **options)
    try:
        return run.emails()
    finally:
        run.close()


# Records are taken from the run this many at a time and put in place in the frame's columns,
# so that the GIL is never held for long at a stretch (filling a column of millions at once
# would hold it for a tenth of a second).
_FILL_ROWS = 65536


def _frame(emails, first_names, last_names):
    import numpy
    import pandas

    columns = {}
    for name, values in (("email", emails), ("first_name", first_names),
                         ("last_name", last_names)):
        column = numpy.empty(len(values), dtype=object)
        column[:] = values
        columns[name] = column
    return pandas.DataFrame(columns, copy=False)


def _filled_frame(run, count):
    """A DataFrame of every record of `run` (at most `count`), its columns filled block by block."""
    import numpy
    import pandas

    # A shard holds only its share of `count`: the columns grow as the records come.
    columns = [numpy.empty(min(count, 1 << 20), dtype=object) for _ in range(3)]
    rows = 0
    while True:
        taken = run.columns(_FILL_ROWS)
        size = len(taken[0])
        if size == 0:
            break
        if rows + size > len(columns[0]):
            for column in columns:
                column.resize(min(count, max(rows + size, 2 * len(column))), refcheck=False)
        for column, values in zip(columns, taken):
            column[rows:rows + size] = values
        rows += size
    for column in columns:
        column.resize(rows, refcheck=False)
    return pandas.DataFrame(dict(zip(("email", "first_name", "last_name"), columns)), copy=False)


def records(count, **options):
    """`count` person records, as a pandas DataFrame with the columns email, first_name and
    last_name (strings).

    Each address is made from the first and last name beside it; the rows are the command
    line's ``--format csv`` rows for the same seed and options, in its order. The arguments
    are those of emails(). For more rows than memory holds, use iter_records().
    """
    run = _run(count, records=True, **options)
    try:
        return _filled_frame(run, count)
    finally:
        run.close()


def pseudonymize(values, key, *, names=None, domains=None, exclude=None, **options):
    """A fake person for each of `values` (any iterable of strings: a list, a pandas Series),
    as a pandas DataFrame with the columns email, first_name and last_name, one row per value
    in order (a Series' index is kept).

    The mapping is keyed and stateless: under the same `key`, lists and options, the same value
    (ignoring case and surrounding white space) always becomes the same person, in every call
    and as ``corvane --pseudonymize FILE --key-file KEY --format csv`` maps it; distinct values
    never share an address (by `distinct`). Adding values to the set leaves the others' fakes
    alone except where two values' candidates meet (the lower keyed value keeps the address).

    key               the secret: bytes (or a str, taken as UTF-8) of at least 16 bytes, e.g.
                      the contents of the key file; it is never shown or kept
    The other arguments are those of emails() (seeds, shards and the letter model do not go
    with a keyed mapping).

    Raises ValueError for a short key, bad arguments, or lists whose space cannot give every
    distinct value an address (the message says how many they can give).
    """
    if isinstance(key, str):
        key = key.encode("utf-8")
    if not isinstance(key, (bytes, bytearray, memoryview)):
        raise TypeError(f"key must be bytes, not {_type_name(key)!r}")
    key = bytes(key)
    index = getattr(values, "index", None) if hasattr(values, "iloc") else None
    lines = list(values)
    for value in lines:
        if not isinstance(value, str):
            raise TypeError(f"values must hold strings, not {_type_name(value)!r}")
    _, arguments = _settings(0, names, domains, exclude, None, options)
    emails, first_names, last_names = _corvane.pseudonymize(
        lines, key, names=arguments["names"], domains=arguments["domains"],
        exclude=arguments["exclude"], options=arguments["options"])
    frame = _frame(emails, first_names, last_names)
    if index is not None:
        frame.index = index
    return frame


def iter_records(count, *, block=100_000, as_frame=False, **options):
    """The records of records() in blocks of `block` rows (the last may be shorter): lists of
    (email, first_name, last_name) tuples, or DataFrames with `as_frame=True`.

    The records are made on a background thread while the blocks are taken, a few blocks
    ahead, so that 100 million rows stream in bounded memory: what the run holds at once
    (see `memory`) and a few blocks. Leaving the loop early (break, an exception, close())
    stops the run. The arguments are those of emails(); bad ones raise here, before any block
    is made.
    """
    block = _integer(block, "block", "block", minimum=1)
    as_frame = _flag(as_frame, "as_frame")
    run = _run(count, records=True, **options)
    return _blocks(run, block, as_frame)


def _blocks(run, block, as_frame):
    try:
        while True:
            if as_frame:
                columns = run.columns(block)
                if not columns[0]:
                    return
                yield _frame(*columns)
            else:
                rows = run.rows(block)
                if not rows:
                    return
                yield rows
    finally:
        run.close()
