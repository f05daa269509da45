"""A throw-away PostgreSQL 15 server for the tests: a cluster made by initdb in a temporary
folder, run by an unprivileged user (initdb refuses root), reachable only on a Unix socket in that
folder, and removed with the folder at the end.

    with PgServer() as pg:
        pg.psql("select 1")            # psql's output, or an exception with its error
        pg.conninfo                    # "host=/tmp/... port=54329 user=corvane dbname=postgres"
"""
import os
import pwd
import shutil
import subprocess
import tempfile

BIN = "/usr/lib/postgresql/15/bin"
PSQL = "/usr/bin/psql"


class PgServer:
    def __init__(self, port=54329):
        self.port = port
        self.folder = None

    def _as_owner(self, args):
        if os.geteuid() == 0:
            return ["runuser", "-u", "nobody", "--"] + args
        return args

    def __enter__(self):
        self.folder = tempfile.mkdtemp(prefix="corvane-pg-")
        if os.geteuid() == 0:
            nobody = pwd.getpwnam("nobody")
            os.chown(self.folder, nobody.pw_uid, nobody.pw_gid)
        data = os.path.join(self.folder, "data")
        subprocess.run(self._as_owner([BIN + "/initdb", "-D", data, "-A", "trust", "-U", "corvane",
                                       "--no-sync", "-E", "UTF8", "--locale", "C.UTF-8"]),
                       check=True, stdout=subprocess.DEVNULL)
        self.start()
        return self

    def start(self):
        data = os.path.join(self.folder, "data")
        subprocess.run(self._as_owner([BIN + "/pg_ctl", "-D", data, "-w", "-l",
                                       os.path.join(self.folder, "log"), "-o",
                                       "-k %s -c listen_addresses='' -p %d -c fsync=off"
                                       % (self.folder, self.port), "start"]),
                       check=True, stdout=subprocess.DEVNULL)

    def stop(self, mode="fast"):
        data = os.path.join(self.folder, "data")
        subprocess.run(self._as_owner([BIN + "/pg_ctl", "-D", data, "-m", mode, "-w", "stop"]),
                       check=False, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def __exit__(self, *exc):
        self.stop("immediate")
        shutil.rmtree(self.folder, ignore_errors=True)

    @property
    def conninfo(self):
        return "host=%s port=%d user=corvane dbname=postgres" % (self.folder, self.port)

    def psql(self, sql=None, file=None, csv=False, user="corvane"):
        args = [PSQL, "-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", self.folder, "-p", str(self.port),
                "-U", user, "-d", "postgres"]
        if csv:
            args.append("--csv")
        if sql is not None:
            args += ["-c", sql]
        if file is not None:
            args += ["-f", file]
        r = subprocess.run(args, capture_output=True, text=True, encoding="utf-8")
        if r.returncode != 0:
            raise RuntimeError("psql failed: %s" % r.stderr)
        return r.stdout
