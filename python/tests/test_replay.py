# SPDX-License-Identifier: MIT
"""Replay: a trace recorded from Python answers the same script the same way;
a call off the recording raises; a tool's trace replays from Python."""

from __future__ import annotations

import os
import subprocess
from pathlib import Path

import numpy as np
import pytest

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


def use(emulate: str | None = None, replay: Path | None = None,
        trace: Path | None = None) -> None:
    """The backend's variables, every one of them given."""
    crlink.configure(emulate=emulate, replay=replay, trace=trace, faults=None)


def record(path: Path, calls) -> Path:
    """A recording of `calls(controller)` on an emulated KORVEN, made from Python
    as the README shows it: controllers(), then open()."""
    use(emulate="korven", trace=path)
    crlink.controllers()
    with crlink.open() as controller:
        calls(controller)
    use(emulate="korven")
    return path


# The calls recorded, then the call made instead on the replay, as its trace line.
OFF_THE_RECORDING = [
    (lambda c: c.read(1, 0, 0), lambda c: c.read(1, 0, 1), "CAMAC_read 1 0 1"),
    (lambda c: c.read(1, 0, 0), lambda c: c.camac_register(0), "CAMAC_register_read 0"),
    (lambda c: c.camac_register(0), lambda c: c.camac_register(1), "CAMAC_register_read 1"),
    (lambda c: c.bulk_read(64), lambda c: c.bulk_read(65), "crlink_bulk_read 65 100"),
    (lambda c: None, lambda c: c.read(1, 0, 0), "CAMAC_read 1 0 0"),
    (lambda c: c.write(1, 0, 16, 8), lambda c: c.write(1, 0, 16, 9), "CAMAC_write 1 0 16 9"),
    (lambda c: c.load_stack([0x602]), lambda c: c.load_stack([0x622]),
     "crlink_stack_write 2 1 1570"),
    (lambda c: c.write_register(1, 1), lambda c: c.write_register(1, 0),
     "crlink_register_write 1 0"),
    (lambda c: c.execute([[1, 0, 0]]), lambda c: c.execute([[1, 0, 2]]), "CAMAC_read 1 0 2"),
]


@pytest.mark.parametrize("recorded, made, called", OFF_THE_RECORDING)
def test_a_call_off_the_recording_raises_replay_mismatch_at_that_call(tmp_path, caplog, recorded,
                                                                      made, called):
    recording = record(tmp_path / "r.trace", lambda c: (c.write(1, 0, 16, 7), recorded(c)))
    use(replay=recording)
    crlink.controllers()
    controller = crlink.open()
    assert controller.write(1, 0, 16, 7) == (1, 1)
    with pytest.raises(crlink.ReplayMismatch) as raised:
        made(controller)
    error = raised.value
    assert isinstance(error, crlink.Error)
    expected = trace_calls(recording)[4]  # after two discoveries, the open and the write
    assert (error.line, error.recorded, error.called) == (6, expected, called)
    assert f"records {expected}, the call was {called}" in str(error)
    assert f"crlink: replay: line {error.line}: recorded {expected}, called {called}" in caplog.messages
    with pytest.raises(crlink.Error) as later:
        controller.read(1, 0, 0)
    assert type(later.value) is crlink.Error, "the mismatch is raised once"
    use(emulate="korven")
    crlink.controllers()  # the discovery that ends the replay
    controller.close()  # of a replay that has ended: released, nothing sent


def test_controllers_then_open_over_a_tools_recording_says_what_happened(tmp_path):
    recording = tmp_path / "reset.trace"
    environment = {k: v for k, v in os.environ.items() if not k.startswith("CRLINK_")}
    environment.update(CRLINK_EMULATE="taslin", CRLINK_TRACE=str(recording))
    subprocess.run([os.environ["CRTEST_TASLIN_RESET"]], env=environment, check=True,
                   capture_output=True, cwd=tmp_path)
    use(replay=recording)
    assert crlink.controllers() == [(0, "VM0001")]
    with pytest.raises(crlink.ReplayMismatch) as raised:
        crlink.open()
    assert raised.value.called == "crlink_devices_find"
    assert raised.value.recorded.startswith("crlink_device_open 0 -> 1")
    assert "to replay a tool's run, call open() alone" in str(raised.value)
    use(emulate="korven")


def test_configure_starts_the_replay_again_and_a_discovery_keeps_its_place(tmp_path):
    recording = record(tmp_path / "r.trace", lambda c: c.read(1, 0, 0))
    for _ in range(2):
        use(replay=recording)  # the same path: from the first line again
        assert crlink.controllers() == [(0, "CC0001")]
        with crlink.open() as controller:  # the recording's second discovery
            assert controller.read(1, 0, 0).q == 1
    use(emulate="korven")


def test_a_recorded_run_that_ended_open_closes_without_an_exception(tmp_path, caplog):
    recording = tmp_path / "open.trace"
    recording.write_text("crlink_devices_find -> 1 SERIALS=CC0001\n"
                         "crlink_device_open 0 -> 1\n"
                         "CAMAC_read 1 0 0 -> 0 D=5 Q=1 X=1\n")
    retrace = tmp_path / "retrace.trace"
    for _ in range(2):
        use(replay=recording, trace=retrace)
        with crlink.open() as controller:
            assert controller.read(1, 0, 0).d == 5
    use(emulate="korven")
    said = [m for m in caplog.messages if "the recorded run ended with its controller open" in m]
    assert len(said) == 2, "once a replay"
    assert trace_calls(retrace)[-1] == "crlink_device_close -> 0"


def test_each_controller_keeps_the_backend_that_opened_it(tmp_path, caplog):
    recording = record(tmp_path / "r.trace", lambda c: (c.write(1, 0, 16, 0x77), c.read(1, 0, 0)))
    use(emulate="korven")
    emulated = crlink.open()
    emulated.write(1, 0, 16, 0x4242)
    use(replay=recording)
    assert crlink.controllers() == [(0, "CC0001")]
    with crlink.open() as replayed:
        replayed.write(1, 0, 16, 0x77)
        assert emulated.read(1, 0, 0).d == 0x4242, "the emulation answers its own controller"
        assert replayed.read(1, 0, 0).d == 0x77
        use(emulate="korven")
        assert crlink.controllers() == [(0, "CC0001")]
        with pytest.raises(crlink.Error) as raised:
            replayed.read(1, 0, 0)
        assert type(raised.value) is crlink.Error
    assert caplog.messages.count(
        "crlink: replay: a call on a controller opened by a replay that has ended fails; "
        "open it again") == 1
    emulated.close()


def test_messages_go_to_logging_and_to_standard_error_only_through_it(tmp_path):
    session = """
import contextlib, io, sys
import crlink
crlink.configure(replay=sys.argv[1])
said = io.StringIO()
with contextlib.redirect_stderr(said):
    crlink.controllers()
    crlink.controllers()
print(repr(said.getvalue()))
crlink.configure(replay=sys.argv[1])
crlink.controllers()  # the script ends before the recording's open
"""
    recording = tmp_path / "r.trace"
    recording.write_text("crlink_devices_find -> 1 SERIALS=CC0001\ncrlink_device_open 0 -> 1\n")
    run = run_python(session, tmp_path, (str(recording),))
    assert run.returncode == 0, run.stderr
    assert run.stdout == repr("crlink: replay: line 2: recorded crlink_device_open 0 -> 1, "
                              "called crlink_devices_find\n") + "\n"
    # The message of the interpreter's end, when logging is gone, on fd 2.
    assert run.stderr == ("crlink: replay: 1 recorded call was never made, the first on line 2: "
                          "crlink_device_open 0 -> 1\n")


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
