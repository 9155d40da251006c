# SPDX-License-Identifier: MIT
"""execute(): the commands in one call, each as read() or write() would make
it, with the same answers and the same trace."""

from __future__ import annotations

import numpy as np
import pytest

import crlink
from conftest import run_python, trace_calls

COMMANDS = ([(n, a, f, 0) for n in (1, 3, 7, 25) for a in (0, 1, 11) for f in (0, 2, 9, 26)]
            + [(1, 0, 16, 0x5A5A5A), (1, 0, 0, 0), (25, 3, 16, 42), (25, 3, 0, 0), (0, 0, 0, 0)])


def single(controller, n, a, f, d):
    if 16 <= f <= 23:
        q, x = controller.write(n, a, f, d)
        return 0, q, x
    return tuple(controller.read(n, a, f))


def traced(tmp_path, name, run):
    trace = tmp_path / name
    crlink.configure(emulate="korven", trace=trace)
    with crlink.open() as controller:
        controller.z()  # the same crate state for both runs
        answers = run(controller)
    return answers, trace_calls(trace)


def test_a_batch_answers_and_traces_as_single_calls(tmp_path):
    singles, single_trace = traced(tmp_path, "single.trace",
                                   lambda c: [single(c, *command) for command in COMMANDS])
    batch, batch_trace = traced(tmp_path, "batch.trace",
                                lambda c: c.execute(np.array(COMMANDS)))
    assert batch_trace == single_trace
    assert list(zip(batch.d.tolist(), batch.q.tolist(), batch.x.tolist())) == singles
    assert (batch.result == 0).all()
    assert (batch.d.dtype, batch.q.dtype, batch.result.dtype) == (np.int64, np.int32, np.int32)


@pytest.mark.parametrize("commands", [
    [(1, 0, 0), (7, 0, 0)],
    np.array([[1, 0, 0], [7, 0, 0]], np.uint8),
    np.array([[1, 0, 0, 99], [7, 0, 0, 99]], np.int16),  # D of a read is not used
    ((1, 0, 0), [7, 0, 0, 5]),  # rows of both lengths
    np.array([[1, 0, 0], [7, 0, 0]], ">i4"),  # not the machine's byte order
    np.array([[1, 7], [0, 0], [0, 0]]).T,  # a transposed view
    np.array([[7, 0, 0], [9, 9, 9], [1, 0, 0]])[::-2],  # negative strides
    lambda: ((n, 0, 0) for n in (1, 7)),  # a generator
])
def test_the_forms_of_commands(korven, commands):
    korven.write(1, 0, 16, 1234)
    result = korven.execute(commands() if callable(commands) else commands)
    assert (result.d.tolist(), result.q.tolist(), result.x.tolist()) == ([1234, 0], [1, 0], [1, 0])


def test_an_empty_batch(korven):
    result = korven.execute([])
    assert all(len(column) == 0 for column in result)


FAILING = """
import crlink, numpy as np
crlink.configure(emulate="korven", trace="t.trace", faults="fail@6")
c = crlink.open()
c.write(1, 0, 16, 77)                                        # call 3
try:
    c.execute(np.array([[1, 0, 0, 0], [7, 0, 0, 0], [1, 0, 16, 5], [1, 0, 0, 0]]))
except crlink.BatchError as error:
    print(isinstance(error, crlink.Error), error.function, error.result, error.serial,
          error.index, error.results.d.tolist(), error.results.q.tolist(), error.results.x.tolist(),
          error.results.result.tolist())
    print(error)
c.close()
"""


def test_a_batch_stops_at_the_first_failed_command(tmp_path):
    result = run_python(FAILING, tmp_path)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [
        "True CAMAC_write -1 CC0001 2 [77, 0] [1, 0] [1, 0] [0, 0]",
        "CAMAC_write failed (result -1): command 2 of the batch, N=1 A=0 F=16"]
    # Row 3 is never sent.
    assert trace_calls(tmp_path / "t.trace")[3:] == [
        "CAMAC_read 1 0 0 -> 0 D=77 Q=1 X=1", "CAMAC_read 7 0 0 -> 0 D=0 Q=0 X=0",
        "CAMAC_write 1 0 16 5 -> -1 FORCED=1", "crlink_device_close -> 0"]


PEAK = """
import resource, sys
import numpy as np
import crlink
crlink.configure(emulate="korven")
c = crlink.open()
count = 2_000_000
commands = np.zeros((count, 3), np.{dtype})
commands[:, 0] = 1
c.execute(commands[:10])  # numpy and the module warmed up
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
result = c.execute(commands)
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024 - before
print(len(result.d), peak / count)
"""


@pytest.mark.parametrize("dtype", ["int64", "int8"])
def test_a_batch_needs_its_results_and_16_bytes_a_command(tmp_path, dtype):
    result = run_python(PEAK.format(dtype=dtype), tmp_path)
    assert result.returncode == 0, result.stderr
    count, per_command = result.stdout.split()
    assert count == "2000000"
    assert float(per_command) <= 20 + 16 + 2, per_command  # 2 bytes a command of slack


def test_a_huge_batch_is_a_memory_error(korven):
    # 2**40 rows that take no memory (every row the same), so the batch's own
    # memory cannot be had.
    rows = np.broadcast_to(np.array([1, 0, 0], np.int8), (2**40, 3))
    with pytest.raises(MemoryError):
        korven.execute(rows)
    assert korven.read(1, 0, 0).x == 1


def test_a_crate_scan(korven):
    n, a = np.meshgrid(np.arange(1, 32), np.arange(16), indexing="ij")
    commands = np.stack([n.ravel(), a.ravel(), np.zeros(n.size, int)], axis=1)
    scan = korven.execute(commands)
    x = scan.x.reshape(31, 16)
    assert x[[0, 2] + list(range(23, 31))].all()  # stations 1, 3 and 24 to 31 answer
    assert not x[[1] + list(range(3, 23))].any()


INTERRUPTED = """
import os, signal, sys, threading, time
import numpy as np
import crlink
if sys.argv[1] == "handler":
    signal.signal(signal.SIGINT, lambda *_: print("handled"))
crlink.configure(emulate="korven", trace="t.trace")
c = crlink.open()
rows = np.array([[1, 0, 0]] * 1_000_000)
def interrupt():
    time.sleep(0.3)
    os.kill(os.getpid(), signal.SIGINT)
threading.Thread(target=interrupt).start()
try:
    print(len(c.execute(rows).x))
except crlink.BatchInterrupted as error:
    print(isinstance(error, KeyboardInterrupt), type(error.__cause__).__name__,
          0 < error.index < len(rows), len(error.results.x) == error.index,
          bool((error.results.x == 1).all()))
    print(error.index)
print(tuple(c.read(7, 0, 0)))
c.close()
"""


def test_ctrl_c_stops_a_batch_between_two_commands(tmp_path):
    result = run_python(INTERRUPTED, tmp_path, ("",))
    assert result.returncode == 0, result.stderr
    out = result.stdout.splitlines()
    assert out[0] == "True KeyboardInterrupt True True True"
    assert out[2] == "(0, 0, 0)"  # the controller still answers
    index = int(out[1])
    calls = trace_calls(tmp_path / "t.trace")
    assert calls[2:2 + index] == ["CAMAC_read 1 0 0 -> 0 D=0 Q=1 X=1"] * index
    assert calls[2 + index:] == ["CAMAC_read 7 0 0 -> 0 D=0 Q=0 X=0", "crlink_device_close -> 0"]


def test_a_handler_that_does_not_raise_lets_the_batch_go_on(tmp_path):
    result = run_python(INTERRUPTED, tmp_path, ("handler",))
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == ["handled", "1000000", "(0, 0, 0)"]
