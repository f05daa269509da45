"""Runs scripts/dask-shards against a scheduler and a worker started in folders of their own,
from a third folder, with relative list paths: the shards must use those lists, and a shard
whose list is missing must fail the run. Prints "ok" or what went wrong."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

driver, corvane = sys.argv[1], sys.argv[2]
root = tempfile.mkdtemp()
folders = {name: os.path.join(root, name) for name in ("scheduler", "worker", "user")}
for folder in folders.values():
    os.mkdir(folder)
scheduler_file = os.path.join(folders["scheduler"], "scheduler.json")
quiet = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}
scheduler = subprocess.Popen(["/usr/bin/dask-scheduler", "--no-dashboard", "--host", "127.0.0.1",
                              "--port", "0", "--scheduler-file", scheduler_file],
                             cwd=folders["scheduler"], **quiet)
worker = None
try:
    for _ in range(600):
        if os.path.exists(scheduler_file) and os.path.getsize(scheduler_file) > 0:
            break
        time.sleep(0.1)
    time.sleep(0.2)
    with open(scheduler_file) as f:
        address = json.load(f)["address"]
    worker = subprocess.Popen(["/usr/bin/dask-worker", address, "--nthreads", "1",
                               "--no-dashboard", "--host", "127.0.0.1"],
                              cwd=folders["worker"], **quiet)
    user = folders["user"]
    with open(os.path.join(user, "names.txt"), "w") as f:
        f.write("Zelda Quill\nYorick Vane\nXenia Pike\n")
    with open(os.path.join(user, "domains.txt"), "w") as f:
        f.write("relative-list.example\n")

    def drive(*corvane_args):
        return subprocess.run(["/usr/bin/python3", driver, "--scheduler", address, "--corvane",
                               corvane, "--shards", "2", "--out-dir", "out", "--", *corvane_args],
                              cwd=user, capture_output=True, text=True, timeout=300)

    good = drive("-n", "names.txt", "--domains=domains.txt", "-c", "300", "--seed", "7")
    assert good.returncode == 0, (good.returncode, good.stdout, good.stderr)
    assert good.stderr == "", good.stderr
    lines = []
    for k in range(2):
        with open(os.path.join(user, "out", "shard-%05d.txt" % k), encoding="utf-8") as f:
            lines += f.read().splitlines()
    assert len(lines) == 300, len(lines)
    for line in lines:
        user_part, domain = line.rsplit("@", 1)
        assert domain == "relative-list.example", line
        assert user_part[0] in "zyxu", line  # the list's names, or a numbered userN form

    shutil.rmtree(os.path.join(user, "out"))
    missing = drive("-n", "missing.txt", "-d", "domains.txt", "-c", "300")
    assert missing.returncode == 1, (missing.returncode, missing.stdout, missing.stderr)
    assert "failed with status 1: cannot read -n %s" % os.path.join(user, "missing.txt") \
        in missing.stderr, missing.stderr
    assert "total: 0 addresses in 0 shards" in missing.stdout, missing.stdout
    leftovers = os.listdir(os.path.join(user, "out"))
    assert leftovers == [], leftovers
    print("ok")
finally:
    for process in (worker, scheduler):
        if process is not None:
            process.terminate()
            try:
                process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                process.kill()
    shutil.rmtree(root, ignore_errors=True)
