"""What the Python module's tests share: this build's program, the data folder, and a way to
run the program as the command line would."""

import os
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
DATA = ROOT / "data"
BUILD = Path(os.environ.get("CORVANE_BUILD_DIR", ROOT / "build" / "release"))
BINARY = os.environ.get("CORVANE_BINARY", str(BUILD / "corvane"))
# What a child Python process needs to import this build's module.
MODULE_DIR = str(BUILD / "python")


def pytest_configure(config):
    config.addinivalue_line(
        "markers", "system: starts a Dask cluster or builds and installs packages (slow)")
    # Said by the Dask client's tornado, not by anything here.
    config.addinivalue_line("filterwarnings",
                            "ignore:make_current is deprecated:DeprecationWarning")


def run_cli(*args):
    """The command line's standard output for these arguments (it must succeed)."""
    result = subprocess.run([BINARY, "-q", *map(str, args)], capture_output=True, check=False)
    assert result.returncode == 0, result.stderr.decode()
    return result.stdout.decode("utf-8")


def cli_error(*args):
    """The command line's usage error for these arguments, as the library words it."""
    result = subprocess.run([BINARY, "-q", *map(str, args), "-o", os.devnull],
                            capture_output=True, check=False)
    assert result.returncode != 0
    text = result.stderr.decode()
    return text.removeprefix("error: ").split("\n\n")[0].strip()


def python_env():
    """The environment for a child interpreter that imports this build's module."""
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [MODULE_DIR, env.get("PYTHONPATH")]))
    env["PYTHONDONTWRITEBYTECODE"] = "1"
    return env


def run_python(code, timeout=600):
    """Runs `code` in a fresh interpreter (this one's) with this build's module."""
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                          env=python_env(), timeout=timeout, check=False)


@pytest.fixture
def cli():
    return run_cli
