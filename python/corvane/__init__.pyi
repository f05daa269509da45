import os
from collections.abc import Iterable, Iterator
from typing import Literal, TypedDict, Unpack, overload

import pandas

from . import dask as dask
from . import faker as faker

__version__: str

_Lines = str | os.PathLike[str] | bytes | Iterable[str]

# The options of every call: the library's option table (corvane._corvane.options()) and the
# forms of their own here (lists as paths or lines, the shard as a pair); a test holds the two
# together.
class _Options(TypedDict, total=False):
    names: _Lines | None
    domains: _Lines | None
    exclude: _Lines | None
    shard: tuple[int, int] | None
    min_length: int
    max_length: int
    capacity: int
    fpr: float
    fast: bool
    wordlist_percent: int | None
    cache_percent: int | None
    markov_percent: int | None
    seed: int | None
    threads: int | None
    memory: int | None
    name_model: Literal["words", "letters"]
    reserved_domains: bool
    ascii: bool
    distinct: Literal["case", "accents"]

class _WriteOptions(_Options, total=False):
    format: Literal["text", "csv", "jsonl", "sql", "parquet"]
    compression: Literal["snappy", "zstd", "none"]
    table: str
    sql_dialect: Literal["standard", "mysql"]

def emails(count: int, **options: Unpack[_Options]) -> list[str]: ...
def pseudonymize(
    values: Iterable[str],
    key: bytes | str,
    *,
    names: _Lines | None = ...,
    domains: _Lines | None = ...,
    ascii: bool = ...,
    min_length: int = ...,
    max_length: int = ...,
    exclude: _Lines | None = ...,
    reserved_domains: bool = ...,
    distinct: Literal["case", "accents"] = ...,
    threads: int | None = ...,
    memory: int | None = ...,
) -> pandas.DataFrame: ...
def records(count: int, **options: Unpack[_Options]) -> pandas.DataFrame: ...
@overload
def iter_records(
    count: int, *, block: int = ..., as_frame: Literal[False] = ..., **options: Unpack[_Options]
) -> Iterator[list[tuple[str, str, str]]]: ...
@overload
def iter_records(
    count: int, *, block: int = ..., as_frame: Literal[True], **options: Unpack[_Options]
) -> Iterator[pandas.DataFrame]: ...
def write(path: str | os.PathLike[str], count: int, **options: Unpack[_WriteOptions]) -> None: ...
def write_parquet(path: str | os.PathLike[str], count: int, **options: Unpack[_Options]) -> None: ...
