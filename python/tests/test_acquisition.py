# SPDX-License-Identifier: MIT
"""crlink.Acquisition on the emulated KORVEN: the preset's once=True run
against korven_daq_2249's trace, continuous runs and their stop, the ring
buffer's back-pressure, failures during the drain, replay."""

from __future__ import annotations

import os
import subprocess
import threading
import time
from pathlib import Path

import numpy as np
import pytest

import crlink
from crlink import presets
from conftest import run_python, trace_calls

EVENT_WORDS = 13  # the 2249 readout's header and twelve data words
EVENTS = 1000     # what the emulation runs at a start without CRLINK_TIMING


def recorded_data(lines: list[str]) -> np.ndarray:
    """The bytes of the trace's bulk reads, as little-endian words."""
    data = b"".join(bytes.fromhex(line.split("DATA=")[1]) for line in lines
                    if line.startswith("crlink_bulk_read") and "DATA=" in line)
    return np.frombuffer(data, "<u4")


def check_events(events: np.ndarray, count: int = EVENTS) -> None:
    """Whole 2249 events, numbered from 0 in order."""
    assert events.dtype == np.uint32 and events.shape == (count, EVENT_WORDS)
    assert np.array_equal(events[:, 0] & 0xFFFF, np.full(count, 12))
    assert np.array_equal(events[:, 0] >> 16, np.arange(count) % 65536)


def fixed_2249() -> crlink.Readout:
    """The preset with its events taken as 13 words each: a ring as small as
    a few events (a counted event may have 65536 words)."""
    return crlink.Readout(**{**vars(presets.adc2249()), "layout": ("fixed", EVENT_WORDS)})


def daq_2249_trace(tmp_path: Path) -> list[str]:
    trace = tmp_path / "tool.trace"
    environment = {k: v for k, v in os.environ.items() if not k.startswith("CRLINK_")}
    environment.update(CRLINK_EMULATE="korven", CRLINK_TRACE=str(trace))
    subprocess.run([os.environ["CRTEST_KORVEN_DAQ_2249"]], env=environment, check=True,
                   capture_output=True, cwd=tmp_path)
    return trace_calls(trace)


def from_stack_write(lines: list[str]) -> list[str]:
    first = next(i for i, line in enumerate(lines) if line.startswith("crlink_stack_write"))
    last = max(i for i, line in enumerate(lines) if line.startswith("crlink_bulk_read"))
    return lines[first:last + 1]


def test_once_makes_korven_daq_2249s_calls_and_keeps_its_data(tmp_path):
    tool = daq_2249_trace(tmp_path)
    trace = tmp_path / "python.trace"
    crlink.configure(emulate="korven", trace=trace)
    with crlink.open() as controller:
        with crlink.Acquisition(controller, presets.adc2249(), once=True) as run:
            events = np.concatenate(list(run))
        crlink.configure(emulate="korven")
    ours = trace_calls(trace)
    assert from_stack_write(ours) == from_stack_write(tool)
    # Before: register 0 read once; after the last read: the LAM disabled again.
    assert ours[ours.index(from_stack_write(ours)[0]) - 1].startswith("CAMAC_register_read 0 ->")
    assert ours[-2:] == ["CAMAC_read 3 0 24 -> 0 Q=1 X=1", "crlink_device_close -> 0"]
    check_events(events)
    assert np.array_equal(events.reshape(-1), recorded_data(tool))
    assert run.counts()[:4] == (EVENTS, 0, None, None)
    assert run.firmware_id == 0x4B4F0101 and run.bytes == EVENTS * EVENT_WORDS * 4


def test_the_preset_and_its_readout():
    readout = presets.adc2249(station=5)
    assert readout.stack == tuple(0xA02 + 32 * a for a in range(12)) + (0x10, 0xFFFF)
    assert readout.setup == ((25, 9, 16, 0), (25, 2, 16, 0x640000), (5, 0, 26), (25, 1, 16, 0),
                             (5, 0, 9))
    assert readout.start == (crlink.RegisterWrite(1, 1),)
    assert readout.stop == (crlink.RegisterWrite(1, 0), (5, 0, 24))
    assert crlink.stack_word(3, 11, 2) == 0x762


@pytest.mark.parametrize("arguments, error, words", [
    ({"stack": [0] * 256}, ValueError, "at most 255"),
    ({"stack": [1.5]}, TypeError, "integer"),
    ({"stack": [], "setup": [(25, 1, 16)]}, ValueError, "needs its data word"),
    ({"stack": [], "setup": [(3, 0, 26, 0)]}, ValueError, "carries no data"),
    ({"stack": [], "setup": [(32, 0, 0)]}, ValueError, "N 32 is out of range"),
    ({"stack": [], "stop": [(1, 2)]}, TypeError, "a call is a CAMAC row"),
    ({"stack": [], "layout": ("fixed", 0)}, ValueError, "1 to"),
    ({"stack": [], "layout": "events"}, ValueError, "layout must be"),
])
def test_a_bad_readout_is_refused(arguments, error, words):
    with pytest.raises(error, match=words):
        crlink.Readout(**arguments)


@pytest.mark.parametrize("options, error, words", [
    ({"when_full": "block"}, ValueError, "when_full"),
    ({"read_size": 0}, ValueError, "read_size"),
    ({"ring": 1000}, ValueError, "cannot hold the longest event"),
])
def test_bad_options_are_refused_before_any_call(korven, options, error, words):
    with pytest.raises(error, match=words):
        crlink.Acquisition(korven, presets.adc2249(), **options)


def test_a_continuous_run_stopped_from_another_thread(tmp_path):
    trace = tmp_path / "run.trace"
    crlink.configure(emulate="korven", trace=trace)
    with crlink.open() as controller:
        run = crlink.Acquisition(controller, presets.adc2249())
        blocks = []
        for block in run:
            blocks.append(block)
            if sum(len(b) for b in blocks) == EVENTS:
                threading.Thread(target=run.stop).start()
        assert not run.running and run.error is None
        crlink.configure(emulate="korven")
    check_events(np.concatenate(blocks))
    lines = trace_calls(trace)
    stop = lines.index("crlink_register_write 1 0 -> 0")
    # The stop's register write, the drain, then the LAM disabled.
    assert lines[stop - 1].startswith("crlink_bulk_read 8192 100 -> ")
    assert lines[stop + 1:] == ["crlink_bulk_read 8192 100 -> 0",
                                "CAMAC_read 3 0 24 -> 0 Q=1 X=1", "crlink_device_close -> 0"]
    idle = [line for line in lines if line == "crlink_bulk_read 8192 100 -> 0"]
    assert len(idle) < 60  # an idle read a time-out, not a busy loop (about 2 s at most)


def test_a_full_ring_drops_whole_events_and_counts_them(korven):
    # Room for 100 events of 13 words (each takes 14 in the ring).
    run = crlink.Acquisition(korven, fixed_2249(), ring=100 * 14 * 4, when_full="drop")
    while run.bytes < EVENTS * EVENT_WORDS * 4:
        assert run.join(0.01) is False
    run.stop()
    run.join()
    events = np.concatenate(list(run))
    check_events(events, 100)
    assert (run.delivered, run.dropped) == (100, EVENTS - 100)


def test_a_full_ring_makes_the_drain_wait_for_a_slow_consumer(korven):
    with crlink.Acquisition(korven, fixed_2249(), ring=10 * 14 * 4) as run:
        blocks = []
        for block in run:
            assert len(block) <= 10
            blocks.append(block)
            if sum(len(b) for b in blocks) == EVENTS:
                run.stop()
    check_events(np.concatenate(blocks))
    assert (run.delivered, run.dropped) == (EVENTS, 0)


def test_a_stop_with_nobody_taking_ends_within_a_bound(korven):
    # when_full="wait" and a ring of 10 events that nobody empties: after the
    # stop the drain waits about 2 s for room, then drops the rest.
    run = crlink.Acquisition(korven, fixed_2249(), ring=10 * 14 * 4)
    run.stop()
    assert run.join(60)
    assert (run.delivered, run.dropped) == (10, EVENTS - 10)
    check_events(np.concatenate(list(run)), 10)


def test_the_raw_layout_gives_the_words_as_read(korven):
    raw = crlink.Readout(**{**vars(presets.adc2249()), "layout": "raw"})
    with crlink.Acquisition(korven, raw, once=True, read_size=1000) as run:
        blocks = list(run)
    assert all(block.ndim == 1 and block.dtype == np.uint32 for block in blocks)
    words = np.concatenate(blocks)
    check_events(words.reshape(-1, EVENT_WORDS))
    assert run.delivered == len(words) == EVENTS * EVENT_WORDS  # raw counts words


@pytest.fixture
def timed_korven(request):
    """An emulated KORVEN under CRLINK_TIMING=`request.param`."""
    os.environ["CRLINK_TIMING"] = request.param
    try:
        crlink.configure(emulate="korven")
        with crlink.open() as controller:
            yield controller
    finally:
        del os.environ["CRLINK_TIMING"]


def event_numbers(blocks: list[np.ndarray]) -> np.ndarray:
    events = np.concatenate(blocks)
    assert np.array_equal(events[:, 0] & 0xFFFF, np.full(len(events), 12))  # none torn
    return (events[:, 0] >> 16).astype(np.int64)


def missing(numbers: np.ndarray) -> int:
    """The events missing between those delivered, from their numbers
    (modulo 65536 each), numbered from 0."""
    gaps = (np.diff(numbers, prepend=-1) - 1) % 65536
    return int(gaps.sum())


@pytest.mark.parametrize("timed_korven", ["trigger=5000"], indirect=True)
def test_a_run_at_a_rate_delivers_every_event_in_order(timed_korven):
    with crlink.Acquisition(timed_korven, presets.adc2249()) as run:
        blocks = []
        for block in run:
            blocks.append(block)
            if sum(len(b) for b in blocks) >= 2000:
                run.stop()
    numbers = event_numbers(blocks)
    assert np.array_equal(numbers, np.arange(len(numbers)) % 65536)
    c = run.counts()
    assert (c.dropped, c.lost, c.delivered) == (0, 0, len(numbers))
    assert c.delivered + c.dropped + c.lost == c.ran
    assert c.bytes == 52 * c.delivered and c.rate > 0


@pytest.mark.parametrize("timed_korven", ["trigger=100000"], indirect=True)
@pytest.mark.parametrize("when_full", ["wait", "drop"])
def test_a_slow_consumer_loses_or_drops_events_counted_exactly(timed_korven, when_full):
    # A ring of 1000 events; the consumer stops taking for 1.5 s, in which the
    # controller's 4 MiB (80659 events) fill in about 0.8 s.
    with crlink.Acquisition(timed_korven, fixed_2249(), ring=1000 * 14 * 4,
                            when_full=when_full) as run:
        blocks = []
        for block in run:
            blocks.append(block)
            if len(blocks) == 3:
                time.sleep(1.5)
            if sum(len(b) for b in blocks) >= 150000:
                run.stop()
    numbers = event_numbers(blocks)
    c = run.counts()
    assert c.delivered == len(numbers) and c.pending == 0
    assert c.delivered + c.dropped + c.lost == c.ran
    if when_full == "wait":
        assert c.dropped == 0 and c.lost > 0
    else:
        assert c.lost == 0 and c.dropped > 0
    # The numbers are the triggers' modulo 65536: a gap is known modulo 65536.
    assert missing(numbers) % 65536 == (c.lost + c.dropped) % 65536


def test_an_idle_run_reads_about_once_a_timeout(korven):
    # Without CRLINK_TIMING's trigger an empty buffer answers 0 at once: the
    # drain then waits out the read's time-out (100 ms) before the next.
    with crlink.Acquisition(korven, presets.adc2249()) as run:
        time.sleep(1.0)
        run.stop()
        assert sum(len(b) for b in run) == EVENTS
    reads = run._engine.counts()["reads"]
    assert 8 <= reads <= 8 + 30  # seven with data, about ten a second of 0, the stop's


RUN_UNTIL_SIGINT = """
import os, signal, sys, threading, numpy as np, crlink
from crlink import presets
with crlink.open() as c:
    run = crlink.Acquisition(c, presets.adc2249())
    if sys.argv[1] == "handler":
        signal.signal(signal.SIGINT, lambda *_: run.stop())
    got = 0
    try:
        for block in run:
            got += len(block)
            if got == 1000:
                threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT)).start()
        print("ended", got, run.running, run.delivered)
    except KeyboardInterrupt:
        print("interrupted", got, run.running, run.delivered)
"""


@pytest.mark.parametrize("handler, said", [("default", "interrupted"), ("handler", "ended")])
def test_sigint_stops_the_run_cleanly_and_keeps_the_events(tmp_path, handler, said):
    # Ctrl-C as KeyboardInterrupt in the iteration, or a handler calling stop().
    trace = tmp_path / "run.trace"
    done = run_python(RUN_UNTIL_SIGINT, tmp_path, (handler,), CRLINK_EMULATE="korven",
                      CRLINK_TRACE=str(trace))
    assert done.returncode == 0, done.stderr
    assert done.stdout == f"{said} 1000 False 1000\n"
    assert trace_calls(trace)[-4:] == ["crlink_register_write 1 0 -> 0",
                                       "crlink_bulk_read 8192 100 -> 0",
                                       "CAMAC_read 3 0 24 -> 0 Q=1 X=1",
                                       "crlink_device_close -> 0"]


AT_EXIT = """
import os, threading, crlink
from crlink import presets
c = crlink.open()
run = crlink.Acquisition(c, presets.adc2249())
def consume():
    for block in run:
        pass
threading.Thread(target=consume, daemon=True).start()
if os.fork() == 0:
    raise SystemExit  # a child leaves the parent's run alone, and does not wait for it
os.wait()
print("leaving")
"""


def test_a_running_acquisition_is_stopped_at_the_interpreters_exit(tmp_path):
    for attempt in range(5):
        trace = tmp_path / f"exit{attempt}.trace"
        done = run_python(AT_EXIT, tmp_path, CRLINK_EMULATE="korven", CRLINK_TRACE=str(trace))
        assert (done.returncode, done.stdout, done.stderr) == (0, "leaving\n", "")
        assert trace_calls(trace)[-2:] == ["crlink_bulk_read 8192 100 -> 0",
                                           "CAMAC_read 3 0 24 -> 0 Q=1 X=1"]


UNTIL_FAILURE = """
import numpy as np, crlink
from crlink import presets
if True:
    c = crlink.open()  # left open: after an unplug its close fails too
    run = crlink.Acquisition(c, presets.adc2249())
    blocks = []
    try:
        for block in run:
            blocks.append(block)
    except crlink.Error as error:
        events = np.concatenate(blocks)
        print(error.function, error.result, len(events), run.delivered, events[-1, 0] >> 16)
        print(error)
"""


@pytest.mark.parametrize("fault, after", [("fail@13", "crlink_register_write 1 0 -> 0"),
                                          ("unplug@13", "crlink_register_write 1 0 -> -1")])
def test_a_failed_read_ends_the_run_and_keeps_what_came_before(tmp_path, fault, after):
    # Calls 1 to 10: discovery, open, register 0, the stack, five set-up
    # calls, the start; 11 and 12 are the first two reads of 8192 bytes,
    # which hold 315 whole events; 13 fails.
    trace = tmp_path / "run.trace"
    done = run_python(UNTIL_FAILURE, tmp_path, CRLINK_EMULATE="korven", CRLINK_FAULTS=fault,
                      CRLINK_TRACE=str(trace))
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == [
        "crlink_bulk_read -1 315 315 314",
        "crlink_bulk_read failed (result -1): crlink_bulk_read(8192, 100) in the acquisition"]
    lines = trace_calls(trace)
    failed = lines.index("crlink_bulk_read 8192 100 -> -1 FORCED=1")
    assert lines[failed + 1] == after  # the stop's calls are still made


def test_closing_the_controller_ends_its_run_without_a_call_on_the_handle(tmp_path):
    trace = tmp_path / "run.trace"
    crlink.configure(emulate="korven", trace=trace)
    controller = crlink.open()
    run = crlink.Acquisition(controller, presets.adc2249())
    while run.delivered < EVENTS:
        run.join(0.01)
    controller.close()
    assert run.join(60)
    with pytest.raises(crlink.Error, match="not made: the controller was closed") as raised:
        for _ in run:
            pass
    assert raised.value.function == "crlink_bulk_read"
    crlink.configure(emulate="korven")
    lines = trace_calls(trace)
    assert lines[-1] == "crlink_device_close -> 0"  # nothing after it


RECORDED_RUN = """
import sys, numpy as np, crlink
from crlink import presets
if True:
    c = crlink.open()  # left open, as korven_daq_2249 leaves it
    with crlink.Acquisition(c, presets.adc2249(), once=sys.argv[1] == "once") as run:
        blocks = []
        for block in run:
            blocks.append(block)
            run.stop()
    np.save("events.npy", np.concatenate(blocks))
    print(run.delivered, run.dropped, run.lost, run.ran, hex(run.firmware_id), run.backend)
"""


@pytest.mark.parametrize("mode, timing", [("once", ""), ("continuous", ""),
                                          ("continuous", "trigger=5000")])
def test_a_recorded_run_replays_with_the_same_events(tmp_path, mode, timing):
    recording = tmp_path / "run.trace"
    recorded = run_python(RECORDED_RUN, tmp_path, (mode,), CRLINK_EMULATE="korven",
                          CRLINK_TRACE=str(recording), CRLINK_TIMING=timing)
    assert recorded.returncode == 0, recorded.stderr
    assert ("None" in recorded.stdout) == (timing == "")  # lost and ran, where counted
    events = np.load(tmp_path / "events.npy")
    again = tmp_path / "again.trace"
    replayed = run_python(RECORDED_RUN, tmp_path, (mode,), CRLINK_REPLAY=str(recording),
                          CRLINK_TRACE=str(again))
    assert replayed.returncode == 0, replayed.stderr
    assert replayed.stderr == ""
    assert replayed.stdout == recorded.stdout.replace("emulated", "replayed")
    assert np.array_equal(np.load(tmp_path / "events.npy"), events)
    assert trace_calls(again) == trace_calls(recording)


def test_a_replay_whose_recording_ends_before_the_stop_ends_there(tmp_path):
    recording = tmp_path / "run.trace"
    assert run_python(RECORDED_RUN, tmp_path, ("continuous",), CRLINK_EMULATE="korven",
                      CRLINK_TRACE=str(recording)).returncode == 0
    lines = recording.read_text().splitlines(keepends=True)
    stop = lines.index("crlink_register_write 1 0 -> 0\n")
    cut = tmp_path / "cut.trace"
    cut.write_text("".join(lines[:stop]))
    replayed = run_python(RECORDED_RUN, tmp_path, ("continuous",), CRLINK_REPLAY=str(cut))
    assert replayed.returncode == 0, replayed.stderr
    whole = len(recorded_data(trace_calls(cut))) // EVENT_WORDS
    assert replayed.stdout == f"{whole} 0 None None 0x4b4f0101 replayed\n"
    assert replayed.stderr.count("the replayed run ends where its recording ends") == 1
