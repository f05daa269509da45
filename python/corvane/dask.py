"""corvane's records as a Dask DataFrame, one partition per shard.

    >>> import corvane.dask
    >>> frame = corvane.dask.records(1_000_000_000, npartitions=100, seed=7)
    >>> corvane.dask.to_parquet("people/", 1_000_000_000, npartitions=16, seed=7)

Partition K is shard K of `npartitions` of one seeded run (corvane --shard K/N --seed S):
partitions never share an address, together they hold `count` records, and each is a pure
function of the seed and its number, so any worker can make (or remake) any partition. The
module must be importable on the workers, and a names, domains or exclude file readable there
under the same path.
"""

import os
import random

import dask
import dask.dataframe
import pandas

import corvane

COLUMNS = ("email", "first_name", "last_name")
# Records per partition when npartitions is not given.
PARTITION_RECORDS = 10_000_000


def _partition(shard, count, shard_count, seed, options):
    return corvane.records(count, seed=seed, shard=(shard, shard_count), **options)


def _driver_options(count, npartitions, seed, options):
    """npartitions, seed and options as the workers will take them, checked here."""
    if npartitions is None:
        npartitions = max(1, -(-corvane._integer(count, "count", "--count <COUNT>")
                                // PARTITION_RECORDS))
    npartitions = corvane._integer(npartitions, "npartitions", "--shard <SHARD>", minimum=1)
    if seed is None:
        seed = random.SystemRandom().getrandbits(64)
    for key in ("names", "domains", "exclude"):
        value = options.get(key)
        if isinstance(value, (str, bytes, os.PathLike)):
            options[key] = os.path.abspath(os.fsdecode(value))
        elif value is not None and not isinstance(value, list):
            options[key] = list(value)
    if "shard" in options:
        raise TypeError("takes no shard: its partitions are the shards")
    # The shards' plan, made with no records, checks the options.
    corvane.records(0, seed=seed, shard=(0, npartitions),
                    **{k: v for k, v in options.items() if k not in corvane._WRITE_ONLY})
    return npartitions, seed, options


def _write_part(path, shard, count, shard_count, seed, options):
    corvane.write_parquet(path, count, seed=seed, shard=(shard, shard_count), **options)
    return path


def to_parquet(path, count, npartitions=None, *, seed=None, **options):
    """Writes `count` records as `npartitions` Parquet files, path/part-K.parquet holding shard
    K of npartitions, each written by a worker of the current Dask scheduler (a
    distributed.Client if one is set up); returns the files' paths. The files never share an
    address and together hold `count` records; each is whole or absent. Arguments as for
    records(), and `compression` ("snappy", "zstd" or "none").
    """
    npartitions, seed, options = _driver_options(count, npartitions, seed, options)
    folder = os.path.abspath(os.fsdecode(path))
    os.makedirs(folder, exist_ok=True)
    parts = [dask.delayed(_write_part, pure=True)(
                 os.path.join(folder, f"part-{k}.parquet"), k, count, npartitions, seed, options)
             for k in range(npartitions)]
    return list(dask.compute(*parts))


def records(count, npartitions=None, *, seed=None, **options):
    """A Dask DataFrame of `count` records (columns email, first_name and last_name, strings)
    in `npartitions` partitions: shard K of npartitions in partition K.

    npartitions  how many partitions (shards); None: one per 10 million records
    seed         the run's seed; None: one drawn now, so that the partitions still belong
                 to one run when they are remade
    options      those of corvane.records() (names, domains, ascii, min_length, ...);
                 relative paths are made absolute here

    Bad arguments raise here, not on the workers: the run's options are checked by making
    the first shard's plan (with no records).
    """
    npartitions, seed, options = _driver_options(count, npartitions, seed, options)
    meta = pandas.DataFrame({name: pandas.Series([], dtype=object) for name in COLUMNS})
    return dask.dataframe.from_map(
        _partition, range(npartitions), args=(count, npartitions, seed, options), meta=meta,
        label="corvane-records",
        token=dask.base.tokenize(count, npartitions, seed, options, corvane.__version__))
