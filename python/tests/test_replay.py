# SPDX-License-Identifier: MIT
"""Replay: a trace recorded from Python answers the same script the same way;
a call off the recording raises; a tool's trace replays from Python."""

from __future__ import annotations

import os
import subprocess

import numpy as np

import crlink
from conftest import run_python, trace_calls

SESSION = """
import sys
import numpy as np
import crlink
crlink.configure(**dict(arg.split("=", 1) for arg in sys.argv[1:]))
print(crlink.controllers())
with crlink.open() as c:
    print(c.z(), c.inhibit(True), c.inhibit(False))
    print(tuple(c.write(1, 0, 16, 0x123456)), tuple(c.read(1, 0, 0)), tuple(c.read(7, 3, 0)))
    r = c.execute(np.array([[1, 0, 0, 0], [3, 0, 26, 0], [1, 0, 16, 77], [1, 0, 0, 0]]))
    print(r.d.tolist(), r.q.tolist(), r.x.tolist(), r.result.tolist())
    print(c.load_stack([(3, a, 2) for a in range(12)] + [0x10, 0xFFFF]))
    print(c.write_register(1, 1), c.write_register(1, 0), c.camac_register(0))
    b = np.zeros(8192, np.uint8)
    print(c.bulk_read_into(b), int(b.astype(np.int64).sum()), len(c.bulk_read(100)))
    print(c.read(1, 0, FINAL_F).d)
"""


def test_a_recording_from_python_gives_the_same_answers(tmp_path):
    recording = tmp_path / "session.trace"
    session = SESSION.replace("FINAL_F", "0")
    recorded = run_python(session, tmp_path, ("emulate=korven", f"trace={recording}"))
    assert recorded.returncode == 0, recorded.stderr
    replayed = run_python(session, tmp_path, (f"replay={recording}",))
    assert replayed.returncode == 0, replayed.stderr
    assert replayed.stdout == recorded.stdout
    assert trace_calls(recording)[0] == "crlink_devices_find -> 1 SERIALS=CC0001"


def test_a_call_off_the_recording_raises(tmp_path):
    recording = tmp_path / "session.trace"
    assert run_python(SESSION.replace("FINAL_F", "0"), tmp_path,
                      ("emulate=korven", f"trace={recording}")).returncode == 0
    off = run_python(SESSION.replace("FINAL_F", "1"), tmp_path, (f"replay={recording}",))
    assert off.returncode == 1
    assert "crlink.Error: CAMAC_read failed (result -1)" in off.stderr
    assert "crlink: replay: line " in off.stderr
    assert "recorded CAMAC_read 1 0 0 -> 0" in off.stderr
    assert "called CAMAC_read 1 0 1" in off.stderr


def test_a_tools_recording_replays_from_python(tmp_path):
    recording = tmp_path / "reset.trace"
    environment = {k: v for k, v in os.environ.items() if not k.startswith("CRLINK_")}
    environment.update(CRLINK_EMULATE="taslin", CRLINK_TRACE=str(recording))
    subprocess.run([os.environ["CRTEST_TASLIN_RESET"]], env=environment, check=True,
                   capture_output=True, cwd=tmp_path)
    # taslin_reset's own calls: discovery, open, FIFO reads of 512 bytes with a
    # 30 ms time-out until one fails, close.
    crlink.configure(replay=recording)
    words = np.zeros(10000, np.int32)
    counts = []
    with crlink.open() as controller:
        while True:
            try:
                counts.append(controller.fifo_read_into(words[sum(counts) // 4:], 512, 30))
            except crlink.Error as error:
                assert (error.function, error.result) == ("crlink_usbfifo_read", -1)
                break
    assert counts == [512, 512, 512, 128]
    expected = (0xF1F00000 + np.arange(416)).astype(np.uint32).view(np.int32)
    assert np.array_equal(words[:416], expected)
