#!/usr/bin/env python3
"""The longest wait of a Python thread that wakes every 10 ms while corvane makes addresses or
records on the main thread: how long a call holds the GIL at a stretch.

    PYTHONPATH=build/release/python python3 bench/python_gaps.py [RUNS]
"""
import pathlib
import sys
import threading
import time

import corvane

NAMES = str(pathlib.Path(__file__).resolve().parents[1] / "data" / "names-en.txt")


def longest_gap(call):
    stop = threading.Event()
    gaps = []

    def tick():
        last = time.perf_counter()
        while not stop.is_set():
            time.sleep(0.01)
            now = time.perf_counter()
            gaps.append(now - last)
            last = now

    ticker = threading.Thread(target=tick)
    ticker.start()
    start = time.perf_counter()
    result = call()
    took = time.perf_counter() - start
    stop.set()
    ticker.join()
    # Freeing the result (ten million strings) holds the GIL too, but that is the caller's.
    del result
    return max(gaps), len(gaps), took


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    calls = {
        "emails(10_000_000, names=names-en)": lambda: corvane.emails(10_000_000, names=NAMES),
        "records(5_000_000, names=names-en)": lambda: corvane.records(5_000_000, names=NAMES),
    }
    for name, call in calls.items():
        results = [longest_gap(call) for _ in range(runs)]
        worst = max(r[0] for r in results)
        print(f"{name}: longest gap {worst * 1000:.0f} ms over {runs} runs "
              f"(ticks per run {min(r[1] for r in results)}-{max(r[1] for r in results)}, "
              f"call {min(r[2] for r in results):.2f}-{max(r[2] for r in results):.2f} s)")


if __name__ == "__main__":
    main()
