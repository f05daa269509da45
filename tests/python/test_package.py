"""The module as installed: `cmake --install` into a prefix and the python3-corvane Debian
package, unpacked into a throw-away root (nothing is installed on this machine)."""

import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

from conftest import BUILD, run_cli

pytestmark = pytest.mark.system

CMAKE = os.environ.get("CORVANE_CMAKE", "cmake")
CPACK = os.environ.get("CORVANE_CPACK", "cpack")
PACKAGE_FILES = {"__init__.py", "__init__.pyi", "faker.py", "faker.pyi", "dask.py", "dask.pyi",
                 "py.typed"}


def run(*args, **kwargs):
    result = subprocess.run([str(a) for a in args], capture_output=True, text=True,
                            check=False, **kwargs)
    assert result.returncode == 0, result.stdout + result.stderr
    return result.stdout


def import_from(folder):
    """What a fresh interpreter that finds the package only in `folder` makes of it."""
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    env["PYTHONPATH"] = str(folder)
    env["PYTHONDONTWRITEBYTECODE"] = "1"
    return run(sys.executable, "-c",
               "import corvane; print(corvane.__file__); print(corvane.emails(2, seed=1))",
               env=env, cwd="/")


def package_files(folder):
    files = {p.name for p in (folder / "corvane").iterdir()}
    extensions = {f for f in files if re.fullmatch(r"_corvane\.cpython-.*\.so", f)}
    assert len(extensions) == 1, files
    assert files - extensions == PACKAGE_FILES


def test_cmake_install_puts_the_package_where_the_interpreter_looks(tmp_path):
    run(CMAKE, "--install", BUILD, "--prefix", tmp_path, "--component", "python")
    # Debian's layout under any prefix: P/lib/python3/dist-packages.
    site = tmp_path / "lib" / "python3" / "dist-packages"
    package_files(site)
    out = import_from(site)
    assert out.startswith(str(site))
    assert out.splitlines()[1] == repr(run_cli("-c", 2, "--seed", 1).splitlines())


def test_debian_package_declares_what_it_needs_and_imports_from_an_unpacked_root(tmp_path):
    out = tmp_path / "packages"
    run(CPACK, "-G", "DEB", "-B", out, "-D", "CPACK_COMPONENTS_ALL=python",
        "--config", BUILD / "CPackConfig.cmake")
    debs = list(out.glob("*.deb"))
    assert [d.name.split("_")[0] for d in debs] == ["python3-corvane"]
    deb = debs[0]
    fields = run("dpkg-deb", "--field", deb, "Package", "Depends", "Recommends", "Section")
    assert "Package: python3-corvane\n" in fields
    assert "Recommends: python3-pandas\n" in fields
    assert "Section: python\n" in fields
    depends = re.search(r"^Depends: (.*)$", fields, re.M).group(1) + ","
    minor = f"{sys.version_info.major}.{sys.version_info.minor}"
    assert f"python3 (>= {minor})" in depends
    # It stands alone: every library the extension links comes from a package it depends on,
    # and libcorvane is not among them.
    root = tmp_path / "root"
    run("dpkg", "-x", deb, root)
    site = root / "usr" / "lib" / "python3" / "dist-packages"
    package_files(site)
    extension = next((site / "corvane").glob("_corvane.*.so"))
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]",
                        run("readelf", "--dynamic", extension))
    assert needed and not any("corvane" in n for n in needed), needed
    for library in needed:
        owners = run("dpkg", "--search", f"*/{library}")
        packages = {line.split(":")[0] for line in owners.splitlines()}
        assert any(f" {p} (" in " " + depends or f" {p}," in " " + depends
                   for p in packages), (library, packages, depends)
    assert import_from(site).startswith(str(site))


def test_the_stubs_name_the_options_the_calls_take():
    import ast

    import corvane

    stubs = ast.parse((Path(corvane.__file__).parent / "__init__.pyi").read_text())

    def keys(name):
        typed = next(node for node in stubs.body
                     if isinstance(node, ast.ClassDef) and node.name == name)
        return {item.target.id for item in typed.body if isinstance(item, ast.AnnAssign)}

    taken = set(corvane._OPTIONS) | set(corvane._OWN_FORMS)
    assert keys("_Options") | keys("_WriteOptions") == taken
    assert keys("_WriteOptions") == set(corvane._WRITE_ONLY)
