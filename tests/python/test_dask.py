"""corvane.dask.records on a real distributed cluster: a scheduler and two workers, each its
own process, importing this build's module."""

import os
import subprocess
import sys
import time

import pandas
import pytest

import corvane
import corvane.dask
from conftest import python_env, run_cli

pytestmark = pytest.mark.system

distributed = pytest.importorskip("distributed")


@pytest.fixture(scope="module")
def client(tmp_path_factory):
    folder = tmp_path_factory.mktemp("cluster")
    scheduler_file = folder / "scheduler.json"
    env = python_env()
    cli = [sys.executable, "-m"]
    processes = [subprocess.Popen(
        cli + ["distributed.cli.dask_scheduler", "--host", "127.0.0.1", "--port", "0",
               "--dashboard-address", "127.0.0.1:0", "--scheduler-file", str(scheduler_file)],
        cwd=folder, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)]
    try:
        deadline = time.monotonic() + 120
        while not scheduler_file.exists():
            assert time.monotonic() < deadline, "the scheduler did not start"
            time.sleep(0.2)
        # Two worker processes; one has two threads, so two partitions run at once in it.
        for name, threads in (("one", 1), ("two", 2)):
            processes.append(subprocess.Popen(
                cli + ["distributed.cli.dask_worker", "--scheduler-file", str(scheduler_file),
                       "--nthreads", str(threads), "--name", name, "--no-nanny",
                       "--dashboard-address", "127.0.0.1:0", "--local-directory", str(folder)],
                cwd=folder, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        with distributed.Client(scheduler_file=str(scheduler_file), timeout=120) as c:
            c.wait_for_workers(2, timeout=120)
            yield c
    finally:
        for process in reversed(processes):
            process.terminate()
        for process in processes:
            try:
                process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                process.kill()


def test_partitions_are_the_shards_disjoint_and_whole(client):
    count, parts, seed = 120_000, 6, 31
    frame = corvane.dask.records(count, npartitions=parts, seed=seed)
    assert frame.npartitions == parts
    assert list(frame.columns) == ["email", "first_name", "last_name"]
    result = frame.compute()
    assert len(result) == count
    assert result["email"].str.lower().is_unique
    # Partition K is shard K of the run, made in this process or by the command line.
    shards = [corvane.records(count, seed=seed, shard=(k, parts)) for k in range(parts)]
    expected = pandas.concat(shards, ignore_index=True)
    pandas.testing.assert_frame_equal(result.reset_index(drop=True), expected)
    assert (list(shards[2]["email"]) ==
            run_cli("-c", count, "--seed", seed, "--shard", f"2/{parts}").splitlines())
    # The work was spread over the cluster's worker processes.
    assert len(client.run(os.getpid)) == 2


def test_a_partition_is_remade_alone_and_the_same(client):
    frame = corvane.dask.records(60_000, npartitions=3, seed=32, names=["Ann Lee", "Bo Chen"])
    again = frame.get_partition(1).compute()
    pandas.testing.assert_frame_equal(
        again, corvane.records(60_000, seed=32, shard=(1, 3), names=["Ann Lee", "Bo Chen"]))


def test_to_parquet_writes_the_shards_on_the_workers(client, tmp_path):
    count, parts, seed = 90_000, 3, 33
    files = corvane.dask.to_parquet(tmp_path / "people", count, npartitions=parts, seed=seed,
                                    compression="zstd")
    assert files == [str(tmp_path / "people" / f"part-{k}.parquet") for k in range(parts)]
    for k, file in enumerate(files):
        expected = tmp_path / f"cli-{k}.parquet"
        run_cli("-c", count, "--seed", seed, "--shard", f"{k}/{parts}", "--format", "parquet",
                "--compression", "zstd", "-o", expected)
        with open(file, "rb") as ours, open(expected, "rb") as theirs:
            assert ours.read() == theirs.read()


def test_bad_arguments_raise_on_the_driver():
    with pytest.raises(ValueError, match="--min-length"):
        corvane.dask.records(10, npartitions=2, seed=1, min_length=-1)
    with pytest.raises(ValueError, match="can be split into at most"):
        corvane.dask.records(10, npartitions=100_000, seed=1)
