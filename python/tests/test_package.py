# SPDX-License-Identifier: MIT
"""The package as a user meets it: its namespace, and an import that cannot
work said plainly (another Python than the extension's, no numpy)."""

from __future__ import annotations

import glob
import os
import platform
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

import crlink
from conftest import STAGE, run_python


def test_dir_shows_the_api():
    public = [name for name in dir(crlink) if not name.startswith("_")]
    assert public == sorted(crlink.__all__)
    assert all(hasattr(crlink, name) for name in crlink.__all__)


def staged_copy(tmp_path: Path, suffix: str, python: str) -> Path:
    """The staged package copied to tmp_path, its extension and _build.py
    saying that it was built for `python` with the extension suffix `suffix`."""
    copy = tmp_path / "site"
    shutil.copytree(STAGE / "crlink", copy / "crlink")
    (extension,) = (copy / "crlink").glob("_crlink.*.so")
    extension.rename(copy / "crlink" / f"_crlink{suffix}")
    build = (copy / "crlink" / "_build.py").read_text().splitlines()
    build = [line for line in build if not line.startswith(("PYTHON", "EXTENSION_SUFFIX"))]
    build += [f'PYTHON = "{python}"', 'PYTHON_VERSION = "3.99"', f'EXTENSION_SUFFIX = "{suffix}"']
    (copy / "crlink" / "_build.py").write_text("\n".join(build) + "\n")
    return copy


def test_another_python_is_named(tmp_path):
    site = staged_copy(tmp_path, ".cpython-399-x86_64-linux-gnu.so", "/opt/python3.99/bin/python3")
    result = run_python("import crlink\n", tmp_path, PYTHONPATH=str(site))
    assert result.returncode == 1
    message = result.stderr.splitlines()[-1]
    assert message == (
        "ImportError: crlink's extension was built for /opt/python3.99/bin/python3 (Python 3.99), "
        f"but this is {sys.executable} (Python {platform.python_version()}), which cannot load "
        "it: run the script with /opt/python3.99/bin/python3, or build crlink for this Python "
        f"(cmake -DCRLINK_PYTHON={sys.executable})")
    assert "circular import" not in result.stderr


def other_pythons() -> list[str]:
    """Interpreters of Python 3.7 or later on this machine (as pyenv installs
    them) whose extensions are not this one's."""
    candidates = {shutil.which(f"python3.{minor}") for minor in range(7, 16)}
    candidates |= set(glob.glob(os.path.expanduser("~/.pyenv/versions/3.*/bin/python3")))
    found = []
    for python in sorted(c for c in candidates if c):
        suffix = subprocess.run(
            [python, "-I", "-c", "import sys, sysconfig\n"
             "if sys.version_info >= (3, 7): print(sysconfig.get_config_var('EXT_SUFFIX'))"],
            capture_output=True, text=True).stdout.strip()
        if suffix and suffix != crlink._build.EXTENSION_SUFFIX:
            found.append(python)
    return found


@pytest.mark.parametrize("python", other_pythons() or [pytest.param(None, marks=pytest.mark.skip(
    reason="no other Python on this machine"))])
def test_a_real_other_python_is_named(tmp_path, python):
    # The package's folder on PYTHONPATH, another interpreter first on PATH.
    result = subprocess.run([python, "-c", "import crlink"], cwd=tmp_path,
                            env={**os.environ, "PYTHONPATH": str(STAGE)},
                            capture_output=True, text=True, timeout=120)
    assert result.returncode == 1
    assert f"crlink's extension was built for {crlink._build.PYTHON} (Python " in result.stderr
    assert "circular import" not in result.stderr


def test_the_source_folder_is_named(tmp_path):
    # PYTHONPATH naming python/ of the sources instead of a build.
    shutil.copytree(Path(os.environ["CRTEST_EXAMPLES"]).parent / "crlink", tmp_path / "crlink")
    result = run_python("import crlink\n", tmp_path, PYTHONPATH=str(tmp_path))
    assert result.returncode == 1
    assert result.stderr.splitlines()[-1] == (
        f"ImportError: {tmp_path / 'crlink'} holds crlink's sources without the built extension: "
        "import crlink from a build (PYTHONPATH=BUILD/python) or from an install")


def test_a_missing_numpy_is_said_at_import(tmp_path):
    # numpy made unimportable, as on a Python that has none.
    result = run_python("import sys\nsys.modules['numpy'] = None\nimport crlink\n", tmp_path)
    assert result.returncode == 1
    assert result.stderr.splitlines()[-1] == (
        f"ImportError: crlink needs numpy, which {sys.executable} does not find: install it for "
        "this Python (for Debian's /usr/bin/python3, the package python3-numpy)")
