# SPDX-License-Identifier: MIT
"""execute(): the commands in one call, each as read() or write() would make
it, with the same answers and the same trace."""

from __future__ import annotations

import numpy as np
import pytest

import crlink
from conftest import trace_calls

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
])
def test_the_forms_of_commands(korven, commands):
    korven.write(1, 0, 16, 1234)
    result = korven.execute(commands)
    assert (result.d.tolist(), result.q.tolist(), result.x.tolist()) == ([1234, 0], [1, 0], [1, 0])


def test_an_empty_batch(korven):
    result = korven.execute([])
    assert all(len(column) == 0 for column in result)


def test_a_failed_command_is_in_result_not_raised():
    crlink.configure(emulate="korven", faults="camac")
    with crlink.open() as controller:
        result = controller.execute([(1, 0, 0), (1, 0, 16, 5)])
    assert result.result.tolist() == [-1, -1]
    assert result.q.tolist() == [0, 0] and result.d.tolist() == [0, 0]


def test_a_crate_scan(korven):
    n, a = np.meshgrid(np.arange(1, 32), np.arange(16), indexing="ij")
    commands = np.stack([n.ravel(), a.ravel(), np.zeros(n.size, int)], axis=1)
    scan = korven.execute(commands)
    x = scan.x.reshape(31, 16)
    assert x[[0, 2] + list(range(23, 31))].all()  # stations 1, 3 and 24 to 31 answer
    assert not x[[1] + list(range(3, 23))].any()
