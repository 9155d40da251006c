# SPDX-License-Identifier: MIT
"""Zero-copy reads: the library writes into the caller's own memory."""

from __future__ import annotations

import numpy as np

import crlink
from conftest import trace_calls

STACK = [(3, a, 2) for a in range(12)] + [0x10, 0xFFFF]  # the 2249 readout


def acquire(controller):
    assert controller.load_stack(STACK) == 0
    controller.write_register(1, 1)
    controller.write_register(1, 0)


def test_bulk_reads_land_in_the_arrays_own_memory():
    crlink.configure(emulate="korven")
    with crlink.open() as controller:
        acquire(controller)
        whole = np.full(52000 // 4 + 100, -1, np.int32)
        view = whole[100:]  # a view: its memory is whole's, past 100 words
        address = view.ctypes.data
        delivered = 0
        while (got := controller.bulk_read_into(view[delivered // 4:])) > 0:
            assert got % 4 == 0 or got == 2848
            delivered += got
        assert view.ctypes.data == address
    assert delivered == 52000
    assert (whole[:100] == -1).all()
    events = view.reshape(1000, 13)
    assert (events[:, 0] & 0xFFFF == 12).all()
    assert (events[:, 0] >> 16 == np.arange(1000)).all()
    e, c = np.meshgrid(np.arange(1000), np.arange(12), indexing="ij")
    assert (events[:, 1:] & 0xFFFFFF == (37 * e + 83 * c + 200) % 1024).all()
    assert (events[:, 1:] >> 24 == 3).all()  # X and Q


def test_each_kind_of_buffer_is_written_in_place(tmp_path):
    trace = tmp_path / "t.trace"
    crlink.configure(emulate="korven", faults="bulk=6*", trace=trace)
    with crlink.open() as controller:
        data = bytearray(10)
        assert controller.bulk_read_into(memoryview(data)[2:9]) == 6
        assert data == b"\0\0" + b"\xa5" * 6 + b"\0\0"
        assert controller.bulk_read_into(np.zeros((2, 8), np.uint8)) == 6
        assert controller.bulk_read(3) == b"\xa5" * 3
    # The length passed is the buffer's size in bytes (a bytes result: the one asked for).
    reads = [line.split(" -> ")[0] for line in trace_calls(trace) if "bulk_read" in line]
    assert reads == ["crlink_bulk_read 7 100", "crlink_bulk_read 16 100", "crlink_bulk_read 3 100"]


def test_fifo_reads_pass_the_length_given(tmp_path):
    trace = tmp_path / "t.trace"
    crlink.configure(emulate="taslin", trace=trace)
    with crlink.open() as controller:
        words = np.zeros(64, np.uint32)
        assert controller.fifo_read_into(words, 64, 30) == 64  # 64 bytes, as the emulation counts
        assert controller.fifo_read_into(words[16:], 48) == 48
    assert list(words[:16]) == list(range(0xF1F00000, 0xF1F00010))
    assert list(words[16:28]) == list(range(0xF1F00010, 0xF1F0001C))
    reads = [line.split(" -> ")[0] for line in trace_calls(trace) if "fifo" in line]
    assert reads == ["crlink_usbfifo_read 64 30", "crlink_usbfifo_read 48 100"]


def test_the_edges_that_are_accepted(tmp_path):
    trace = tmp_path / "t.trace"
    crlink.configure(emulate="taslin,korven", trace=trace)
    with crlink.open(device=0) as taslin, crlink.open(device=1) as korven:
        words = np.zeros(17, np.uint32)
        assert words[1:].ctypes.data % 8 == 4  # 4-byte aligned only
        assert taslin.fifo_read_into(words[1:], 16) == 16
        assert korven.load_stack([1] * 255) == 0  # the longest stack
        assert korven.bulk_read_into(np.zeros(4, np.complex64)) == 0  # numbers of any kind
    crlink.configure(emulate="korven")
    calls = trace_calls(trace)
    assert calls[4].startswith("crlink_usbfifo_read 16 100 -> 16")
    assert calls[5].startswith("crlink_stack_write 2 255 ")
