"""Runs scripts/dask-shards on the local cluster it starts itself and lists, while its shards
run, the TCP sockets that the driver and its cluster's processes listen on: every one must be
on loopback. The shards are a stand-in for corvane that waits until the listing is done.
Prints "ok" or what went wrong."""

import os
import shutil
import subprocess
import sys
import tempfile
import time

driver = sys.argv[1]
root = tempfile.mkdtemp()
release = os.path.join(root, "release")
started = os.path.join(root, "started")
os.mkdir(started)
# Answers --help with nothing (no options of files to learn); as a shard, says it has started,
# waits for the release (bounded, so that nothing is left behind) and writes one address.
fake = os.path.join(root, "corvane")
with open(fake, "w") as f:
    f.write("""#!/bin/sh
[ "$1" = --help ] && exit 0
touch %s/$$
for i in $(seq 600); do [ -e %s ] && break; sleep 0.1; done
while [ $# -gt 1 ]; do [ "$1" = -o ] && echo a@example.org > "$2"; shift; done
""" % (started, release))
os.chmod(fake, 0o755)


def descendants(pid):
    """pid and every process below it."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as stat:
                parent = int(stat.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(parent, []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        found.append(p)
        todo.extend(children.get(p, []))
    return found


def socket_inodes(pids):
    inodes = set()
    for pid in pids:
        folder = "/proc/%d/fd" % pid
        try:
            for fd in os.listdir(folder):
                target = os.readlink(os.path.join(folder, fd))
                if target.startswith("socket:["):
                    inodes.add(target[8:-1])
        except OSError:
            pass
    return inodes


def loopback(hex_address):
    """Whether a /proc/net/tcp{,6} local address (hex, the words in host order) is loopback."""
    if len(hex_address) == 8:
        return bytes.fromhex(hex_address)[::-1][0] == 127
    words = [bytes.fromhex(hex_address[i:i + 8])[::-1] for i in range(0, 32, 8)]
    address = b"".join(words)
    return address == bytes(15) + b"\x01" or (address[:12] == bytes(10) + b"\xff\xff"
                                               and address[12] == 127)


def listening(pids):
    """(address, port) in hex of the listening TCP sockets of the processes."""
    inodes = socket_inodes(pids)
    found = []
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table) as f:
            for line in f.readlines()[1:]:
                fields = line.split()
                if fields[3] == "0A" and fields[9] in inodes:  # LISTEN
                    found.append(tuple(fields[1].split(":")))
    return found


run = subprocess.Popen(["/usr/bin/python3", driver, "--corvane", fake, "--shards", "2",
                        "--workers", "2", "--out-dir", os.path.join(root, "out"), "--",
                        "-c", "2"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
try:
    for _ in range(1200):
        if len(os.listdir(started)) == 2 or run.poll() is not None:
            break
        time.sleep(0.1)
    assert len(os.listdir(started)) == 2, "the shards did not start: %s" % (run.communicate(),)
    sockets = listening(descendants(run.pid))
    # The scheduler, the workers and their nannies all listen.
    assert len(sockets) >= 3, sockets
    wide = [s for s in sockets if not loopback(s[0])]
    assert not wide, "listening beyond loopback: %s" % wide
    open(release, "w").close()
    out, err = run.communicate(timeout=300)
    assert run.returncode == 0, (run.returncode, out, err)
    assert out.endswith("total: 2 addresses in 2 shards\n"), out
    print("ok")
finally:
    open(release, "w").close()
    if run.poll() is None:
        run.terminate()
        run.wait(timeout=60)
    shutil.rmtree(root, ignore_errors=True)
