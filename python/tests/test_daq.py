# SPDX-License-Identifier: MIT
"""crlink-daq: usage, --help without a side effect, failures, show and its
picture, and a run at a terminal (tmux): the status line and Ctrl-C."""

from __future__ import annotations

import gzip
import logging
import os
import re
import shlex
import shutil
import struct
import subprocess
import time
from pathlib import Path

import numpy as np
import pytest

h5py = pytest.importorskip("h5py")

import crlink  # noqa: E402
from crlink import daq  # noqa: E402
from conftest import STAGE, VARIABLES  # noqa: E402

DAQ = os.environ["CRTEST_CRLINK_DAQ"]


def crlink_daq(*args: str, cwd: Path, **variables: str) -> subprocess.CompletedProcess[str]:
    environment = {k: v for k, v in os.environ.items() if k not in VARIABLES}
    environment.update(variables)
    return subprocess.run([DAQ, *args], cwd=cwd, env=environment, capture_output=True,
                          text=True, timeout=180)


@pytest.mark.parametrize("args", [["--help"], ["run", "--help"], ["show", "--help"],
                                  ["run", "--preset", "adc2249", "--out", "x.h5", "--help"]])
def test_help_touches_nothing(tmp_path, args):
    trace = tmp_path / "elsewhere" / "help.trace"
    trace.parent.mkdir()
    done = crlink_daq(*args, cwd=tmp_path, CRLINK_EMULATE="korven", CRLINK_TRACE=str(trace))
    assert done.returncode == 0 and done.stderr == ""
    assert done.stdout.startswith("usage: crlink-daq")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["elsewhere"]
    assert not trace.exists()  # no library call was made


@pytest.mark.parametrize("args, message", [
    ([], "a command is needed"),
    (["bogus"], "invalid choice: 'bogus'"),
    (["run", "--out", "a.h5"], "the following arguments are required: --preset"),
    (["run", "--preset", "adc2249"], "the following arguments are required: --out"),
    (["run", "--preset", "adc9999", "--out", "a.h5"], "invalid choice: 'adc9999'"),
    (["run", "--preset", "adc2249", "--out", "a.h5", "--events", "0"], "above 0"),
    (["run", "--preset", "adc2249", "--out", "a.h5", "--seconds", "nan"], "above 0"),
    (["run", "--preset", "adc2249", "--out", "a.h5", "--station", "25"], "1 to 23"),
    (["run", "--preset", "adc2249", "--out", "a.h5", "--serial", ""], "--serial needs a value"),
    (["run", "--preset", "adc2249", "--out", "a.h5", "--device", "x"], "index"),
    (["run", "--preset", "adc2249", "--out", "a.h5", "--serial", "CC0001", "--device", "0"],
     "not allowed with argument"),
    (["run", "--preset", "adc2249", "--out", "a.h5", "--events", "1", "--events", "2"],
     "--events given more than once"),
    (["run", "--preset", "adc2249", "--out", "a.h5", "--out", "b.h5"],
     "--out given more than once"),
    (["show"], "the following arguments are required: FILE"),
    (["--frobnicate"], "unrecognized arguments: --frobnicate"),
])
def test_usage_errors(tmp_path, args, message):
    trace = tmp_path / "elsewhere" / "usage.trace"
    trace.parent.mkdir()
    done = crlink_daq(*args, cwd=tmp_path, CRLINK_EMULATE="korven", CRLINK_TRACE=str(trace))
    assert done.returncode == 2 and done.stdout == ""
    first, usage = done.stderr.split("\n", 1)
    assert first.startswith("crlink-daq: ") and message in first, done.stderr
    assert usage.startswith("usage: crlink-daq")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["elsewhere"] and not trace.exists()


def test_list_and_version(tmp_path):
    listed = crlink_daq("--list", cwd=tmp_path, CRLINK_EMULATE="korven,taslin:AB\x01")
    assert (listed.returncode, listed.stdout) == (0, "0  CC0001\n1  AB\\x01\n")
    nothing = crlink_daq("--list", cwd=tmp_path, CRLINK_EMULATE="")
    assert (nothing.returncode, nothing.stdout) == (0, "No controller attached\n")
    version = crlink_daq("--version", cwd=tmp_path)
    assert version.stdout == f"crlink-daq {crlink.__version__}\ncontroller library: the emulation\n"


def test_failures_say_what_and_touch_no_file(tmp_path):
    existing = tmp_path / "run.h5"
    existing.write_bytes(b"an earlier run")
    cases = [
        (["run", "--preset", "adc2249", "--out", "run.h5"], {"CRLINK_EMULATE": "korven"},
         "run.h5 exists: a run file is never overwritten"),
        (["run", "--preset", "adc2249", "--out", "new.h5"], {"CRLINK_EMULATE": ""},
         "No controller attached"),
        (["run", "--preset", "adc2249", "--out", "new.h5", "--serial", "XX0000"],
         {"CRLINK_EMULATE": "korven"}, "No controller with serial XX0000"),
        (["run", "--preset", "adc2249", "--out", "no/such/folder.h5"], {"CRLINK_EMULATE": "korven"},
         "does not exist"),
        (["show", "missing.h5"], {}, "missing.h5: no such file"),
        (["show", "run.h5"], {}, "cannot open the run file run.h5"),
    ]
    for args, variables, message in cases:
        done = crlink_daq(*args, cwd=tmp_path, **variables)
        assert done.returncode == 1 and message in done.stderr, (args, done.stderr)
        assert done.stderr.startswith("crlink-daq: ") and done.stderr.count("\n") == 1
    assert existing.read_bytes() == b"an earlier run"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["run.h5"]


def test_a_controller_unplugged_during_the_run_ends_it_in_lines_not_a_traceback(tmp_path):
    done = crlink_daq("run", "--preset", "adc2249", "--out", "run.h5", cwd=tmp_path,
                      CRLINK_EMULATE="korven", CRLINK_TIMING="trigger=max",
                      CRLINK_FAULTS="unplug@300")
    assert done.returncode == 1, done.stderr
    assert "Traceback" not in done.stderr
    assert "crlink_bulk_read failed (result -1)" in done.stderr
    assert done.stderr.rstrip("\n").endswith("crlink-daq: crlink_device_close failed (result -1)")
    with h5py.File(tmp_path / "run.h5", "r") as run:
        assert not run.attrs["complete"]
        assert run.attrs["delivered"] == len(run["events"]) > 0


def test_messages_go_through_the_crlink_logger(tmp_path, caplog):
    with caplog.at_level(logging.INFO, logger="crlink"):
        assert daq.main(["show", str(tmp_path / "missing.h5")]) == 1
    assert [(r.name, r.levelname) for r in caplog.records] == [("crlink", "ERROR")]
    assert "missing.h5: no such file" in caplog.records[0].getMessage()


def png_size(path: Path) -> tuple[int, int]:
    header = path.read_bytes()[:24]
    assert header[:8] == b"\x89PNG\r\n\x1a\n" and header[12:16] == b"IHDR"
    return struct.unpack(">II", header[16:24])


def test_show_prints_the_facts_and_channels_and_plots_the_spectra(tmp_path):
    done = crlink_daq("run", "--preset", "adc2249", "--events", "1000", "--out", "run.h5",
                      cwd=tmp_path, CRLINK_EMULATE="korven")
    assert done.returncode == 0, done.stderr
    # Not a terminal: plain lines, and what was kept.
    assert done.stderr.endswith("run.h5: 1,000 events kept (dropped 0, lost not known, "
                                "ran not known), complete\n")
    assert "stopped at 1,000 events" in done.stderr
    (tmp_path / "spectra.png").write_bytes(b"\x89PNG\r\n\x1a\n an older picture")
    shown = crlink_daq("show", "run.h5", "--plot", "spectra.png", cwd=tmp_path)
    assert shown.returncode == 0, shown.stderr
    lines = shown.stdout.splitlines()
    assert lines[0] == "run.h5"
    facts = dict(re.match(r"  (\S+) +(.*)", line).groups() for line in lines[1:lines.index("")])
    assert facts["serial"] == "CC0001" and facts["firmware_id"] == "0x4B4F0101"
    assert facts["complete"] == "yes" and facts["events"] == "1,000 in the file"
    assert facts["lost"] == facts["ran"] == "not known"
    table = lines[lines.index("") + 1:]
    assert table[0].split() == ["channel", "events", "X=1", "Q=1", "mean", "rms", "min", "max"]
    channels = [line.split() for line in table[1:]]
    assert [c[0] for c in channels] == [str(c) for c in range(12)]
    # Channel c of event e is (37e + 83c + 200) mod 1024 in the emulation.
    values = (37 * np.arange(1000)[:, None] + 83 * np.arange(12) + 200) % 1024
    for c, row in enumerate(channels):
        assert row[1:4] == ["1,000"] * 3
        assert float(row[4]) == pytest.approx(values[:, c].mean(), abs=0.01)
        assert (int(row[6]), int(row[7])) == (values[:, c].min(), values[:, c].max())
    picture = tmp_path / "spectra.png"
    assert png_size(picture) == (1200, 800)
    import matplotlib.image
    pixels = matplotlib.image.imread(str(picture))[..., :3]
    drawn = np.any(pixels < 0.9, axis=2).mean()  # not white: bars, axes, text
    assert 0.2 < drawn < 0.9 and len(np.unique(pixels.reshape(-1, 3), axis=0)) > 10
    # A file there that is not a picture is left alone.
    shown = crlink_daq("show", "run.h5", "--plot", "run.h5", cwd=tmp_path)
    assert shown.returncode == 1 and "is the run file itself" in shown.stderr
    (tmp_path / "notes.txt").write_text("mine")
    shown = crlink_daq("show", "run.h5", "--plot", "notes.txt", cwd=tmp_path)
    assert shown.returncode == 1 and "is not a PNG picture" in shown.stderr
    assert (tmp_path / "notes.txt").read_text() == "mine"


def test_the_man_page_names_every_option():
    page = gzip.decompress((STAGE.parents[2] / "share/man/man1/crlink-daq.1.gz").read_bytes())
    text = page.decode().replace("\\-", "-")
    parser = daq.make_parser()
    options = {o for a in parser._actions for o in a.option_strings}
    for sub in parser._subparsers._group_actions[0].choices.values():
        options |= {o for a in sub._actions for o in a.option_strings}
    assert options and not [o for o in options if o not in text]


# At a terminal: tmux.
tmux = shutil.which("tmux")


@pytest.fixture
def terminal(tmp_path):
    """A tmux server of its own, and a function that runs a command in a
    window of 100 x 30 and returns the window's name."""
    if tmux is None:
        pytest.skip("no tmux (Debian package tmux)")
    socket = tmp_path / "tmux.socket"

    def tmux_command(*args: str) -> str:
        return subprocess.run([tmux, "-S", str(socket), *args], check=True, capture_output=True,
                              text=True, timeout=60).stdout

    def start(command: str, **variables: str) -> None:
        environment = {k: v for k, v in os.environ.items() if k not in VARIABLES}
        environment.update(variables)
        exports = " ".join(f"{k}={shlex.quote(v)}" for k, v in environment.items()
                           if k.startswith(("CRLINK_", "PYTHON", "PATH", "HOME")))
        tmux_command("new-session", "-d", "-x", "100", "-y", "30", "-c", str(tmp_path),
                     f"env {exports} {command}; echo EXIT=$?; sleep 600")

    try:
        yield start, tmux_command
    finally:
        subprocess.run([tmux, "-S", str(socket), "kill-server"], capture_output=True)


def wait_for(tmux_command, pattern: str, seconds: float = 120) -> str:
    deadline = time.monotonic() + seconds
    while True:
        screen = tmux_command("capture-pane", "-p")
        if re.search(pattern, screen):
            return screen
        assert time.monotonic() < deadline, f"no {pattern!r} on the screen:\n{screen}"
        time.sleep(0.2)


@pytest.mark.parametrize("bar", ["tqdm", "own line"])
def test_at_a_terminal_a_status_line_and_ctrl_c_stops_cleanly(tmp_path, terminal, bar):
    start, tmux_command = terminal
    variables = {"CRLINK_EMULATE": "korven", "CRLINK_TIMING": "trigger=5000"}
    if bar == "own line":  # a tqdm that cannot be imported
        hidden = tmp_path / "no-tqdm" / "tqdm"
        hidden.mkdir(parents=True)
        (hidden / "__init__.py").write_text("raise ImportError('hidden', name='tqdm')\n")
        variables["PYTHONPATH"] = f"{hidden.parent}:{os.environ['PYTHONPATH']}"
    start(f"{DAQ} run --preset adc2249 --out run.h5", **variables)
    if bar == "tqdm":
        status = r"[\d.]+k? events .*events/s.*dropped 0, lost -, [\d.]+ MB"
    else:
        status = r"events [\d,]+, [\d,]+/s, dropped 0, lost -, [\d.]+ MB"
    screen = wait_for(tmux_command, status)
    assert screen.count("events") <= 2, screen  # one line, redrawn in place
    time.sleep(1)
    tmux_command("send-keys", "C-c")
    screen = wait_for(tmux_command, r"EXIT=\d+")
    assert "EXIT=0" in screen and "stopped by Ctrl-C." in screen, screen
    kept = int(re.search(r"run\.h5: ([\d,]+) events kept", screen).group(1).replace(",", ""))
    data = crlink.read_run(tmp_path / "run.h5")
    assert data.facts["complete"] and len(data.events) == data.facts["delivered"] == kept > 0
    assert data.facts["delivered"] + data.facts["dropped"] + data.facts["lost"] == \
        data.facts["ran"]
