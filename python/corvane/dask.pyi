from typing import Any

import dask.dataframe

COLUMNS: tuple[str, str, str]
PARTITION_RECORDS: int

def records(
    count: int, npartitions: int | None = ..., *, seed: int | None = ..., **options: Any
) -> dask.dataframe.DataFrame: ...
def to_parquet(
    path: str, count: int, npartitions: int | None = ..., *, seed: int | None = ..., **options: Any
) -> list[str]: ...
