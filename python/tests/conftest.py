# SPDX-License-Identifier: MIT
"""What every test of the crlink package shares.  The package is the staged
install (CRTEST_STAGE), never the source folder; no crlink variable of the
caller's environment leaks into a test."""

from __future__ import annotations

import os
import subprocess
import sys
from pathlib import Path

import pytest

VARIABLES = ("CRLINK_EMULATE", "CRLINK_REPLAY", "CRLINK_TRACE", "CRLINK_FAULTS", "CRLINK_TIMING")
for name in VARIABLES:
    os.environ.pop(name, None)

STAGE = Path(os.environ["CRTEST_STAGE"]).resolve()

import crlink  # noqa: E402

assert Path(crlink.__file__).resolve().is_relative_to(STAGE), crlink.__file__


def run_python(code: str, cwd: Path | None = None, args: tuple[str, ...] = (),
               **variables: str) -> subprocess.CompletedProcess[str]:
    """Runs `code` as a script file of its own (script.py in `cwd`) with the
    staged package and only the crlink variables given."""
    environment = {k: v for k, v in os.environ.items() if k not in VARIABLES}
    environment.update(variables)
    folder = Path(cwd) if cwd else Path.cwd()
    script = folder / "script.py"
    script.write_text(code)
    return subprocess.run([os.environ["CRTEST_PYTHON"], "-P", str(script), *args], cwd=folder,
                          env=environment, capture_output=True, text=True, timeout=240)


def trace_calls(path: Path) -> list[str]:
    """The call lines of a trace (its header and comments left out)."""
    return [line for line in path.read_text().splitlines() if not line.startswith("#")]


@pytest.fixture(autouse=True)
def unconfigured():
    """Each test starts with none of the variables set, whatever the test
    before it set (configure() changes only what it is given).  A trace of
    an earlier test ends at this test's first discovery."""
    crlink.configure(clear=True)


@pytest.fixture
def korven():
    """An emulated KORVEN, opened with CRLINK_EMULATE=korven alone."""
    crlink.configure(emulate="korven")
    with crlink.open() as controller:
        yield controller


