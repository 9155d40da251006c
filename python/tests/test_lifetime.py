# SPDX-License-Identifier: MIT
"""Lifetime: the context manager closes; a closed controller raises without
a library call; a dropped one is closed."""

from __future__ import annotations

import gc
import threading

import pytest

import crlink
from conftest import trace_calls

CALLS = [
    lambda c: c.read(1, 0, 0), lambda c: c.write(1, 0, 16, 1), lambda c: c.z(), lambda c: c.c(),
    lambda c: c.inhibit(True), lambda c: c.execute([(1, 0, 0)]), lambda c: c.load_stack([]),
    lambda c: c.write_register(2, 1), lambda c: c.camac_register(0),
    lambda c: c.vme_register(0), lambda c: c.bulk_read_into(bytearray(8)),
    lambda c: c.bulk_read(8), lambda c: c.fifo_read_into(bytearray(8), 2),
]


def test_calls_after_close_raise_without_reaching_the_library(tmp_path):
    trace = tmp_path / "t.trace"
    crlink.configure(emulate="korven", trace=trace)
    with crlink.open() as controller:
        assert not controller.closed
    assert controller.closed
    for call in CALLS:
        with pytest.raises(ValueError, match="the controller is closed"):
            call(controller)
    controller.close()  # a second close does nothing
    assert trace_calls(trace)[1:] == ["crlink_device_open 0 -> 1", "crlink_device_close -> 0"]


def test_an_exception_in_the_with_block_still_closes(tmp_path):
    trace = tmp_path / "t.trace"
    crlink.configure(emulate="korven", trace=trace)
    with pytest.raises(KeyError):
        with crlink.open() as controller:
            raise KeyError("x")
    assert controller.closed
    assert trace_calls(trace)[-1] == "crlink_device_close -> 0"


def test_a_dropped_controller_is_closed(tmp_path):
    trace = tmp_path / "t.trace"
    crlink.configure(emulate="korven", trace=trace)
    controller = crlink.open()
    del controller
    gc.collect()
    assert trace_calls(trace)[-1] == "crlink_device_close -> 0"


def test_a_close_from_another_thread_stops_the_waiting_calls(tmp_path):
    trace = tmp_path / "t.trace"
    crlink.configure(emulate="korven", trace=trace)
    controller = crlink.open()
    outcomes = []

    def reader():
        try:
            while True:
                controller.read(1, 0, 0)
        except ValueError:
            outcomes.append("closed")

    threads = [threading.Thread(target=reader) for _ in range(3)]
    for t in threads:
        t.start()
    controller.close()
    for t in threads:
        t.join()
    assert outcomes == ["closed"] * 3
    calls = trace_calls(trace)
    assert calls[-1] == "crlink_device_close -> 0"
    assert calls.count("crlink_device_close -> 0") == 1


def test_repr_shows_entry_serial_and_state():
    crlink.configure(emulate="korven:K1")
    controller = crlink.open()
    assert repr(controller) == "<crlink.Controller 0 K1>"
    controller.close()
    assert repr(controller) == "<crlink.Controller 0 K1 closed>"
