# SPDX-License-Identifier: MIT
"""crlink.RunFile: a run's events and facts in HDF5, appended in SWMR mode,
and what a killed run leaves."""

from __future__ import annotations

import os
import signal
import subprocess
import time
from pathlib import Path

import numpy as np
import pytest

h5py = pytest.importorskip("h5py")

import crlink  # noqa: E402
from crlink import presets  # noqa: E402
from conftest import VARIABLES, run_python  # noqa: E402

EVENT_WORDS = 13


def check_2249_events(events: np.ndarray) -> None:
    """Whole 2249 events in order, numbered from 0 (modulo 65536)."""
    assert events.ndim == 2 and events.shape[1] == EVENT_WORDS and len(events) > 0
    assert np.array_equal(events[:, 0] & 0xFFFF, np.full(len(events), 12))
    numbers = (events[:, 0] >> 16).astype(np.int64)
    assert np.array_equal(numbers, np.arange(len(events)) % 65536)


def test_a_run_file_holds_the_runs_events_and_facts(tmp_path):
    path = tmp_path / "run.h5"
    crlink.configure(emulate="korven")
    with crlink.open() as controller:
        with crlink.Acquisition(controller, presets.adc2249()) as run:
            with crlink.RunFile(path, run) as out:
                for block in run:
                    out.write(block)
                    if run.delivered >= 1000:
                        run.stop()
    data = crlink.read_run(path)
    check_2249_events(data.events)
    facts = data.facts
    assert len(data.events) == facts["delivered"] == 1000
    expected = {
        "serial": "CC0001", "firmware_id": 0x4B4F0101, "backend": "emulated",
        "version": crlink.__version__, "layout": "counted", "complete": True, "error": "",
        "dropped": 0, "lost": -1, "ran": -1,  # the emulation without a trigger does not tell
        "stack": list(presets.adc2249().stack),
        "setup": "[[25, 9, 16, 0], [25, 2, 16, 6553600], [3, 0, 26], [25, 1, 16, 0], [3, 0, 9]]",
        "start": '[{"register": 1, "value": 1}]',
        "stop": '[{"register": 1, "value": 0}, [3, 0, 24]]',
    }
    assert {name: facts[name] for name in expected} == expected
    start = np.datetime64(facts["start_time"].replace("+00:00", ""))
    stop = np.datetime64(facts["stop_time"].replace("+00:00", ""))
    assert facts["start_time"].endswith("+00:00") and start <= stop


def test_blocks_at_a_rate_are_appended_and_the_counts_add_up(tmp_path):
    path = tmp_path / "run.h5"
    os.environ["CRLINK_TIMING"] = "trigger=20000"
    try:
        crlink.configure(emulate="korven")
        with crlink.open() as controller, \
                crlink.Acquisition(controller, presets.adc2249()) as run, \
                crlink.RunFile(path, run, flush_seconds=0) as out:
            seen = []
            for block in run:
                out.write(block)
                seen.append(len(block))
                # Each block is in the file at once, for a reader in SWMR mode.
                with h5py.File(path, "r", swmr=True) as reader:
                    assert reader["events"].shape == (sum(seen), EVENT_WORDS)
                    assert not reader.attrs["complete"]
                if run.delivered >= 5000:
                    break  # the file's close stops the run and writes the rest
    finally:
        del os.environ["CRLINK_TIMING"]
    assert len(seen) > 1
    data = crlink.read_run(path)
    facts = data.facts
    check_2249_events(data.events)
    assert len(data.events) == facts["delivered"] >= 5000
    assert facts["delivered"] + facts["dropped"] + facts["lost"] == facts["ran"]
    assert facts["complete"]
    # Chunked and extendable: appended to, not rewritten.
    with h5py.File(path, "r") as file:
        assert file["events"].maxshape == (None, EVENT_WORDS) and file["events"].chunks


class FakeRun(crlink.Acquisition):
    """An Acquisition's facts without a controller, for blocks written by hand."""

    def __init__(self, layout="counted"):  # noqa: D107 - no run is started
        self.readout = crlink.Readout([1], layout=layout)
        self.serial, self.firmware_id, self.backend = "CC0009", None, "emulated"


def rows(count: int, width: int, first: int = 0) -> np.ndarray:
    return np.arange(first, first + count * width, dtype=np.uint32).reshape(count, width)


def ragged(*lengths: int, first: int = 0) -> crlink.RaggedEvents:
    offsets = np.concatenate([[0], np.cumsum(lengths)]).astype(np.uint64)
    return crlink.RaggedEvents(np.arange(first, first + int(offsets[-1]), dtype=np.uint32),
                               offsets)


def events_of(blocks) -> list[list[int]]:
    out = []
    for block in blocks:
        if isinstance(block, crlink.RaggedEvents):
            out += [block.words[int(a):int(b)].tolist()
                    for a, b in zip(block.offsets[:-1], block.offsets[1:])]
        else:
            out += block.tolist()
    return out


@pytest.mark.parametrize("blocks, form", [
    ([rows(3, 4), rows(2, 4, 12)], "rows"),
    ([rows(3, 4), ragged(1, 5, first=12), rows(2, 4, 18)], "ragged"),  # a length differs
    ([rows(2, 4), rows(2, 6, 8)], "ragged"),  # another length in a later block
    ([ragged(2, 3), rows(2, 2, 5)], "ragged"),  # lengths differ from the first block
], ids=["one length", "ragged later", "another width", "ragged first"])
def test_events_of_different_lengths_become_words_and_offsets(tmp_path, blocks, form):
    path = tmp_path / "run.h5"
    out = crlink.RunFile(path, FakeRun(), flush_seconds=0)
    for block in blocks:
        out.write(block)
    out.close_unfinished()
    data = crlink.read_run(path)
    assert isinstance(data.events, crlink.RaggedEvents) == (form == "ragged")
    assert events_of([data.events]) == events_of(blocks)
    assert data.facts["complete"] is False and data.facts["firmware_id"] == -1


def test_a_fixed_and_a_raw_layout(tmp_path):
    out = crlink.RunFile(tmp_path / "fixed.h5", FakeRun(("fixed", 4)))
    out.write(rows(3, 4))
    out.close_unfinished()
    assert crlink.read_run(tmp_path / "fixed.h5").events.tolist() == rows(3, 4).tolist()
    out = crlink.RunFile(tmp_path / "raw.h5", FakeRun("raw"))
    out.write(np.arange(5, dtype=np.uint32))
    out.write(np.arange(5, 7, dtype=np.uint32))
    with pytest.raises(ValueError, match="raw"):
        out.write(rows(1, 4))
    out.close_unfinished()
    data = crlink.read_run(tmp_path / "raw.h5")
    assert data.events.tolist() == list(range(7)) and data.facts["layout"] == "raw"
    empty = crlink.RunFile(tmp_path / "empty.h5", FakeRun(("fixed", 4)))
    empty.close_unfinished()
    assert crlink.read_run(tmp_path / "empty.h5").events.shape == (0, 4)


def test_an_existing_file_is_never_overwritten_unless_asked(tmp_path):
    path = tmp_path / "run.h5"
    path.write_bytes(b"earlier run")
    with pytest.raises(FileExistsError):
        crlink.RunFile(path, FakeRun())
    assert path.read_bytes() == b"earlier run"
    link = tmp_path / "link.h5"
    link.symlink_to(tmp_path / "elsewhere.h5")
    with pytest.raises(FileExistsError):
        crlink.RunFile(link, FakeRun())
    assert not (tmp_path / "elsewhere.h5").exists()
    crlink.RunFile(path, FakeRun(), overwrite=True).close_unfinished()
    assert crlink.read_run(path).facts["serial"] == "CC0009"


def clean_environment(**variables: str) -> dict[str, str]:
    environment = {k: v for k, v in os.environ.items() if k not in VARIABLES}
    environment.update(variables)
    return environment


def test_a_run_killed_by_sigkill_leaves_a_file_that_opens(tmp_path):
    path = tmp_path / "run.h5"
    daq = subprocess.Popen(
        [os.environ["CRTEST_CRLINK_DAQ"], "run", "--preset", "adc2249", "--out", str(path)],
        env=clean_environment(CRLINK_EMULATE="korven", CRLINK_TIMING="trigger=20000"),
        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, cwd=tmp_path)
    try:
        deadline = time.monotonic() + 120
        seen = 0
        while seen < 20000:  # a second's events and more, flushed
            assert time.monotonic() < deadline and daq.poll() is None, daq.stderr.read()
            time.sleep(0.2)
            try:
                with h5py.File(path, "r", swmr=True) as reader:
                    seen = reader["events"].shape[0] if "events" in reader else 0
            except OSError:
                pass  # not yet in SWMR mode
        daq.send_signal(signal.SIGKILL)
        daq.wait(60)
    finally:
        if daq.poll() is None:
            daq.kill()
            daq.wait()
        daq.stderr.close()
    # Opened in SWMR mode as it is; plainly after h5clear.
    killed = crlink.read_run(path)
    check_2249_events(killed.events)
    assert len(killed.events) >= seen
    assert killed.facts["complete"] is False and killed.facts["delivered"] == -1
    assert killed.facts["stop_time"] == "" and killed.facts["serial"] == "CC0001"
    with pytest.raises(OSError, match="h5clear"):
        h5py.File(path, "r")
    subprocess.run(["h5clear", "-s", str(path)], check=True)
    with h5py.File(path, "r") as file:
        assert file["events"].shape[0] == len(killed.events)


def test_a_failed_read_keeps_the_events_before_it_and_says_so(tmp_path):
    # Calls 1 to 10: discovery, open, register 0, the stack, five set-up
    # calls, the start; the reads 11 and 12 hold 315 whole events; 13 fails.
    path = tmp_path / "run.h5"
    done = subprocess.run(
        [os.environ["CRTEST_CRLINK_DAQ"], "run", "--preset", "adc2249", "--out", str(path)],
        env=clean_environment(CRLINK_EMULATE="korven", CRLINK_FAULTS="fail@13"),
        capture_output=True, text=True, cwd=tmp_path, timeout=120)
    assert done.returncode == 1, done.stderr
    assert "crlink-daq: crlink_bulk_read failed (result -1)" in done.stderr
    assert "315 events kept" in done.stderr and "complete false" in done.stderr
    data = crlink.read_run(path)
    check_2249_events(data.events)
    assert len(data.events) == data.facts["delivered"] == 315
    assert data.facts["complete"] is False
    assert data.facts["error"].startswith("crlink_bulk_read failed (result -1)")


def test_the_run_file_example(tmp_path):
    example = Path(os.environ["CRTEST_EXAMPLES"]) / "run_file.py"
    done = run_python(example.read_text(), tmp_path, CRLINK_EMULATE="korven",
                      CRLINK_TIMING="trigger=max")
    assert done.returncode == 0, done.stderr
    data = crlink.read_run(tmp_path / "run.h5")
    check_2249_events(data.events)
    facts = data.facts
    assert done.stdout == (f"{len(data.events)} events in run.h5 (dropped {facts['dropped']}, "
                           f"lost {facts['lost']}, ran {facts['ran']})\n")
    assert len(data.events) >= 100_000 and facts["complete"]
