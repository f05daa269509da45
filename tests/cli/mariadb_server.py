"""A throw-away MariaDB server for the tests: a data folder made by mariadb-install-db in a
temporary folder, a server reachable only on a Unix socket in that folder (no network), stopped
and removed with the folder at the end, and killed by the kernel should the test die first.

    with MariaDbServer() as db:
        db.sql("select 1")              # the client's output (tab-separated, no column names)
        db.client()                     # the client's command line, for a script on its input

Every program runs with --no-defaults, so the machine's option files change nothing: the server
keeps its compiled-in settings (sql_mode without ANSI_QUOTES or NO_BACKSLASH_ESCAPES, latin1 as
the server's character set) and the client states its own character set when it needs one.
"""
import ctypes
import os
import shutil
import signal
import subprocess
import tempfile
import time

INSTALL_DB = "/usr/bin/mariadb-install-db"
SERVER = "/usr/sbin/mariadbd"
CLIENT = "/usr/bin/mariadb"
ADMIN = "/usr/bin/mariadb-admin"
PR_SET_PDEATHSIG = 1


def _die_with_parent():
    # A test killed by a timeout leaves no server behind.
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


class MariaDbServer:
    def __init__(self, start_seconds=120):
        self.start_seconds = start_seconds
        self.folder = None
        self.process = None

    def __enter__(self):
        self.folder = tempfile.mkdtemp(prefix="corvane-mariadb-")
        try:
            self._start()
        except BaseException:
            self.__exit__()
            raise
        return self

    def _start(self):
        data = os.path.join(self.folder, "data")
        # The server refuses to run as root unless told to.
        user = ["--user=root"] if os.geteuid() == 0 else []
        r = subprocess.run([INSTALL_DB, "--no-defaults", "--datadir=" + data, *user,
                            "--auth-root-authentication-method=normal", "--skip-test-db"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        if r.returncode != 0:
            raise RuntimeError("mariadb-install-db failed: %s" % r.stderr[-2000:])
        self.log = os.path.join(self.folder, "log")
        self.process = subprocess.Popen(
            [SERVER, "--no-defaults", "--datadir=" + data, *user, "--socket=" + self.socket,
             "--skip-networking", "--local-infile=1", "--pid-file=" + self.folder + "/pid",
             "--log-error=" + self.log, "--innodb-flush-log-at-trx-commit=0"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, preexec_fn=_die_with_parent)
        deadline = time.monotonic() + self.start_seconds
        while True:
            if self.process.poll() is not None:
                raise RuntimeError("mariadbd ended with status %d: %s" %
                                   (self.process.returncode, self._log_tail()))
            ping = subprocess.run([ADMIN, "--no-defaults", "--socket=" + self.socket, "-uroot",
                                   "ping"], capture_output=True)
            if ping.returncode == 0:
                return
            if time.monotonic() > deadline:
                raise RuntimeError("mariadbd did not answer within %d s: %s" %
                                   (self.start_seconds, self._log_tail()))
            time.sleep(0.2)

    def _log_tail(self):
        try:
            with open(self.log, encoding="utf-8", errors="replace") as f:
                return f.read()[-2000:]
        except OSError:
            return "(no log)"

    def __exit__(self, *exc):
        if self.process is not None and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=60)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        shutil.rmtree(self.folder, ignore_errors=True)

    @property
    def socket(self):
        return os.path.join(self.folder, "sock")

    def client(self, database=None, charset="utf8mb4"):
        """The client's command line; `charset` None leaves the character set to the input."""
        args = [CLIENT, "--no-defaults", "--socket=" + self.socket, "-uroot", "--local-infile=1",
                "--batch", "--skip-column-names"]
        if charset is not None:
            args.append("--default-character-set=" + charset)
        if database is not None:
            args.append(database)
        return args

    def sql(self, statements, database=None):
        r = subprocess.run(self.client(database) + ["-e", statements], capture_output=True)
        if r.returncode != 0:
            raise RuntimeError("mariadb failed: %s" % r.stderr.decode("utf-8", "replace"))
        return r.stdout.decode("utf-8")
