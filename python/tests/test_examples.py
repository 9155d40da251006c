# SPDX-License-Identifier: MIT
"""The examples of python/examples/ run on the emulation as the README shows."""

from __future__ import annotations

import os
from pathlib import Path

import numpy as np

from conftest import run_python

EXAMPLES = Path(os.environ["CRTEST_EXAMPLES"])


def example(name, tmp_path, *args, **variables):
    result = run_python((EXAMPLES / name).read_text(), tmp_path, args, **variables)
    assert result.returncode == 0, result.stderr
    return result.stdout


def test_crate_scan(tmp_path):
    out = example("crate_scan.py", tmp_path, CRLINK_EMULATE="korven").splitlines()
    assert out[0].startswith(" N  A0  A1 ")
    assert out[1] == " 1  11  10  10  10  10  10  10  10  10  10  10  10  10  10  10  10 "
    assert [line[:2] for line in out[1:-1]] == [" 1", " 3"] + [str(n) for n in range(24, 32)]
    assert out[-1] == "10 of 31 stations answer with X=1"


def test_daq_2249_keeps_the_events(tmp_path):
    out = example("daq_2249.py", tmp_path, "events.npy", CRLINK_EMULATE="korven",
                  CRLINK_TRACE="events.npy")
    assert out.splitlines()[0] == "52000 bytes, 1000 events of 12 channels saved in events.npy"
    events = np.load(tmp_path / "events.npy")
    e, c = np.meshgrid(np.arange(1000), np.arange(12), indexing="ij")
    assert (events == (37 * e + 83 * c + 200) % 1024).all()


def test_firmware_upgrade(tmp_path):
    (tmp_path / "image.bin").write_bytes(b"\x5a" * 131072)
    out = example("firmware_upgrade.py", tmp_path, "image.bin", CRLINK_EMULATE="korven",
                  LD_PRELOAD=os.environ["CRTEST_FAST_CLOCK"])
    assert out.splitlines()[-1].startswith("New firmware ID: 0x")


def test_the_readme_session_runs_as_shown():
    import doctest

    readme = (EXAMPLES.parent.parent / "README.md").read_text()
    session = readme[readme.index(">>> import crlink"):]
    session = session[:session.index("```")]
    test = doctest.DocTestParser().get_doctest(session, {}, "README", "README.md", 0)
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS)
    runner.run(test)
    assert runner.summarize(verbose=False).failed == 0


def test_help_of_an_example_acts_on_nothing(tmp_path):
    # A script asked for its usage opens no controller and writes no file.
    for name in ("daq_2249.py", "crate_scan.py", "firmware_upgrade.py"):
        out = example(name, tmp_path, "--help", CRLINK_EMULATE="korven", CRLINK_TRACE="trace")
        assert out.startswith("usage:"), name
        assert sorted(p.name for p in tmp_path.iterdir()) == ["script.py"], name
