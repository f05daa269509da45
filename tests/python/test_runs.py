"""How a run behaves as a Python call: outside the GIL, stopped by Ctrl-C or by leaving a loop
early without anything half-made, and streaming in bounded memory."""

import json
import os
import signal
import subprocess
import sys
import textwrap
import threading
import time

import pytest

import corvane
from conftest import python_env, run_python


def test_the_gil_is_released_while_a_run_goes():
    ticks = []
    stop = threading.Event()

    def tick():
        while not stop.is_set():
            ticks.append(time.monotonic())
            time.sleep(0.005)

    ticker = threading.Thread(target=tick)
    ticker.start()
    time.sleep(0.05)
    start = time.monotonic()
    addresses = corvane.emails(3_000_000, seed=21)
    end = time.monotonic()
    stop.set()
    ticker.join()
    assert len(addresses) == 3_000_000
    during = [t for t in ticks if start <= t <= end]
    gaps = [b - a for a, b in zip([start] + during, during + [end])]
    # Holding the GIL through the call would leave one gap as long as the call. Between blocks
    # the other thread runs; only turning a block into strings holds it.
    assert end - start > 0.5, "too quick a call to tell"
    assert max(gaps) < min(1.0, (end - start) / 2), (max(gaps), end - start)


CHILD = textwrap.dedent("""
    import json, signal, sys, threading, time
    import corvane
    signal.signal(signal.SIGINT, signal.default_int_handler)  # also when started ignoring it
    result = None
    print("calling", flush=True)
    try:
        result = corvane.emails({count}, seed=22, memory={memory})
        outcome = "returned"
    except KeyboardInterrupt:
        outcome = "interrupted"
    raised = time.time()
    # The module goes on working after the interruption.
    after = corvane.emails(3, seed=1)
    print(json.dumps({{"outcome": outcome, "raised": raised, "result": result is not None,
                      "threads": threading.active_count(), "after": after}}), flush=True)
""")


def test_ctrl_c_stops_a_long_call_at_once_leaving_nothing():
    # Parts of under 400,000 addresses (in a 32 MiB budget), some 8 s of them: blocks keep
    # coming, so the run stops where it stands, or at the end of the small part being made.
    child = subprocess.Popen(
        [sys.executable, "-c", CHILD.format(count=15_000_000, memory=32 << 20)],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=python_env())
    try:
        assert child.stdout.readline() == "calling\n"
        time.sleep(3)
        sent = time.time()
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=120)
        ended = time.time()
    finally:
        child.kill()
    assert child.returncode == 0, err
    report = json.loads(out)
    assert report["outcome"] == "interrupted"
    assert not report["result"]
    assert report["threads"] == 1
    assert report["after"] == corvane.emails(3, seed=1)
    assert report["raised"] - sent < 1.5
    assert ended - sent < 5


@pytest.mark.parametrize("wait", [0.5, 1.5])
def test_ctrl_c_while_a_part_is_made_cuts_the_part_short(wait):
    # One part of 30M addresses from the built-in lists, which run out long before: the chunks,
    # then a top-up of numbered forms of some seconds. Ctrl-C in either returns at once, and the
    # run ends soon after (the interpreter, which waits for it at exit, is done within seconds).
    child = subprocess.Popen(
        [sys.executable, "-c", CHILD.format(count=30_000_000, memory=None)],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=python_env())
    try:
        assert child.stdout.readline() == "calling\n"
        time.sleep(wait)
        sent = time.time()
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=300)
        ended = time.time()
    finally:
        child.kill()
    assert child.returncode == 0, err
    report = json.loads(out)
    assert report["outcome"] == "interrupted"
    assert not report["result"]
    assert report["raised"] - sent < 1.5
    assert report["after"] == corvane.emails(3, seed=1)
    assert ended - sent < 5


def test_leaving_a_loop_early_stops_the_run():
    # One part of some fifteen blocks: once it is made, the run fills its queue and waits.
    blocks = corvane.iter_records(500_000, seed=23, block=1_000)
    first = next(blocks)
    time.sleep(0.5)
    start = time.monotonic()
    blocks.close()
    # What was being gathered is dropped, the rest never made.
    assert time.monotonic() - start < 5.0
    assert len(first) == 1_000
    assert list(blocks) == []
    # Stopped and joined: no run is left, so the pool may be resized.
    assert len(corvane.emails(10, seed=1, threads=os.cpu_count())) == 10


MEMORY_CHILD = textwrap.dedent("""
    import json, resource
    import corvane
    rows = blocks = 0
    last = None
    for block in corvane.iter_records({count}, seed=24, block=100_000, memory=256 << 20):
        rows += len(block)
        blocks += 1
        # Blocks follow each other in the run's order, none repeated.
        assert last is None or block[0][0] != last
        last = block[-1][0]
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
    print(json.dumps({{"rows": rows, "blocks": blocks, "peak": peak}}))
""")


def test_ten_million_records_stream_in_bounded_memory():
    count = 10_000_000
    start = time.monotonic()
    result = run_python(MEMORY_CHILD.format(count=count))
    assert result.returncode == 0, result.stderr
    report = json.loads(result.stdout)
    assert report["rows"] == count
    assert report["blocks"] == count // 100_000
    # The run holds at most its 256 MiB budget at once, the Python side a few blocks; the
    # whole as Python objects would take well over a gigabyte.
    assert report["peak"] < 600 << 20, report
    print(f"10M records in blocks: {time.monotonic() - start:.1f} s, "
          f"peak RSS {report['peak'] / 2**20:.0f} MiB")


FRAMES_CHILD = textwrap.dedent("""
    import json, resource
    import pandas
    import corvane
    def peak():
        return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
    corvane.emails(10, seed=1)
    before = peak()
    rows = 0
    for frame in corvane.iter_records({count}, seed=25, as_frame=True, memory=64 << 20,
                                      names="{names}"):
        rows += len(frame)
    print(json.dumps({{"rows": rows, "before": before, "peak": peak()}}))
""")


def test_frames_from_a_run_in_parts_hold_the_budget_and_a_few_frames():
    # 30M records in parts of a 64 MiB budget: the peak stays the interpreter's, the budget's
    # and a few frames', however many parts go by (what a part frees must go back to the
    # system, not stay in the heap for the next one to grow past).
    count = 30_000_000
    names = os.path.join(os.path.dirname(__file__), "..", "..", "data", "names-en.txt")
    result = run_python(FRAMES_CHILD.format(count=count, names=os.path.abspath(names)))
    assert result.returncode == 0, result.stderr
    report = json.loads(result.stdout)
    assert report["rows"] == count
    assert report["peak"] - report["before"] < (64 << 20) + (100 << 20), report
