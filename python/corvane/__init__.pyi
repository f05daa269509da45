import os
from collections.abc import Iterable, Iterator
from typing import Literal, TypedDict, Unpack, overload

import pandas

from . import dask as dask
from . import faker as faker

__version__: str

_Lines = str | os.PathLike[str] | bytes | Iterable[str]

# The options of every call (corvane._run has their defaults).
class _Options(TypedDict, total=False):
    seed: int | None
    names: _Lines | None
    domains: _Lines | None
    ascii: bool
    min_length: int
    max_length: int
    exclude: _Lines | None
    reserved_domains: bool
    name_model: Literal["words", "letters"]
    distinct: Literal["case", "accents"]
    threads: int | None
    memory: int | None
    shard: tuple[int, int] | None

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
