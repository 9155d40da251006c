# SPDX-License-Identifier: MIT
"""Errors: crlink.Error for the results the tools treat as failures, with the
C function and its result; NotFound and OpenError from open(); ValueError
and TypeError for what the library cannot be given, before any call."""

from __future__ import annotations

import array

import numpy as np
import pytest

import crlink
from conftest import run_python, trace_calls

THREE = "korven:AAA1,korven:DUP,taslin:DUP"


@pytest.mark.parametrize("emulate, choice, message", [
    (THREE, {"serial": "NONE"}, "No controller with serial NONE (attached: AAA1, DUP, DUP)"),
    (THREE, {"serial": "DUP"},
     "Several controllers have serial DUP (entries 1, 2); pick one with device=N"),
    (THREE, {"device": 3}, "No controller in entry 3 (attached: 0, 1, 2)"),
    (THREE, {"device": -1}, "No controller in entry -1 (attached: 0, 1, 2)"),
    ("", {}, "No controller attached"),
    ("", {"serial": "X"}, "No controller with serial X (attached: none)"),
])
def test_open_names_no_controller(emulate, choice, message):
    crlink.configure(emulate=emulate)
    with pytest.raises(crlink.NotFound) as raised:
        crlink.open(**choice)
    assert str(raised.value) == message
    assert raised.value.function == "crlink_devices_find"
    assert isinstance(raised.value, crlink.Error) and isinstance(raised.value, OSError)


def test_open_chooses_by_serial_and_by_entry():
    crlink.configure(emulate=THREE)
    with crlink.open(serial="AAA1") as first, crlink.open(device=2) as third:
        assert (first.index, first.serial, third.index, third.serial) == (0, "AAA1", 2, "DUP")
        assert third.vme_register(0) == 0x54410101


def test_open_failure_is_an_open_error():
    crlink.configure(emulate="korven", faults="open")
    with pytest.raises(crlink.OpenError) as raised:
        crlink.open()
    assert (raised.value.function, raised.value.result) == ("crlink_device_open", 0)


@pytest.mark.parametrize("faults, call, function", [
    ("camac", lambda c: c.read(1, 0, 0), "CAMAC_read"),
    ("register", lambda c: c.camac_register(0), "CAMAC_register_read"),
    ("bulk=-3", lambda c: c.bulk_read_into(bytearray(64)), "crlink_bulk_read"),
    ("bulk=-3", lambda c: c.bulk_read(64), "crlink_bulk_read"),
    ("", lambda c: c.fifo_read_into(bytearray(64), 16), "crlink_usbfifo_read"),  # a KORVEN has none
    ("", lambda c: c.vme_register(0), "VME_register_read"),
])
def test_a_failed_result_the_tools_examine_raises(faults, call, function):
    crlink.configure(emulate="korven", faults=faults)
    with crlink.open() as controller:
        with pytest.raises(crlink.Error) as raised:
            call(controller)
    assert raised.value.function == function
    assert raised.value.result < 0
    assert str(raised.value).startswith(f"{function} failed (result {raised.value.result})")


EVERY_CALL = """
import crlink, numpy as np
calls = [
    ("CAMAC_Z", lambda c: c.z()), ("CAMAC_C", lambda c: c.c()),
    ("CAMAC_I", lambda c: c.inhibit(True)), ("CAMAC_write", lambda c: c.write(1, 0, 16, 5)),
    ("CAMAC_read", lambda c: c.read(1, 0, 0)),
    ("crlink_stack_write", lambda c: c.load_stack([(3, 0, 2)])),
    ("crlink_register_write", lambda c: c.write_register(1, 1)),
    ("CAMAC_register_read", lambda c: c.camac_register(0)),
    ("VME_register_read", lambda c: c.vme_register(0)),
    ("crlink_bulk_read", lambda c: c.bulk_read_into(bytearray(8))),
    ("crlink_bulk_read", lambda c: c.bulk_read(8)),
    ("crlink_usbfifo_read", lambda c: c.fifo_read_into(bytearray(8), 2)),
    ("CAMAC_read", lambda c: c.execute([(1, 0, 0)])),
]
# Calls 1 and 2 are the discovery and the open: every call after them fails.
crlink.configure(emulate="korven:K7", faults=",".join(f"fail@{k}" for k in range(3, 16)))
c = crlink.open()
for function, call in calls:
    try:
        call(c)
        print("returned", function)
    except crlink.Error as error:
        print(error.function == function, error.result, error.serial)
c.close()
"""


def test_every_negative_result_raises(tmp_path):
    result = run_python(EVERY_CALL, tmp_path)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == ["True -1 K7"] * 13


def test_a_failed_close_raises_and_leaves_it_closed(tmp_path):
    result = run_python("import crlink\n"
                        "crlink.configure(emulate='korven', faults='fail@3')\n"
                        "c = crlink.open()\n"
                        "try:\n"
                        "    c.close()\n"
                        "except crlink.Error as e:\n"
                        "    print(e.function, e.result, e.serial, c.closed)\n", tmp_path)
    assert result.stdout == "crlink_device_close -1 CC0001 True\n", result.stderr


def test_x_and_q_of_zero_are_answers(korven):
    assert tuple(korven.write(7, 0, 16, 5)) == (0, 0)
    assert tuple(korven.read(7, 0, 0)) == (0, 0, 0)


def test_an_empty_answer_is_no_error():
    crlink.configure(emulate="korven", faults="bulk=0")
    with crlink.open() as controller:
        assert controller.bulk_read_into(bytearray(64)) == 0
        assert controller.bulk_read(64) == b""
        # X=0 and Q=0 are answers: station 7 is empty.
        assert tuple(controller.read(7, 0, 0)) == (0, 0, 0)


@pytest.mark.parametrize("call, error, text", [
    (lambda c: c.read(1, 0, 16), ValueError, "F16 is a write function"),
    (lambda c: c.write(1, 0, 0, 1), ValueError, "F0 is no write function"),
    (lambda c: c.read(33, 0, 0), ValueError, "N 33 is out of range: N is 0 to 31"),
    (lambda c: c.read(1, 16, 0), ValueError, "A 16 is out of range: A is 0 to 15"),
    (lambda c: c.read(1, 0, 99), ValueError, "F 99 is out of range: F is 0 to 31"),
    (lambda c: c.read(-1, 0, 0), ValueError, "N -1 is out of range"),
    (lambda c: c.read(-2**31 - 1, 0, 0), ValueError, "N -2147483649 is out of range"),
    (lambda c: c.read(2**32 + 1, 0, 0), ValueError, "N 4294967297 is out of range"),
    (lambda c: c.write(1, 0, 32, 0), ValueError, "F 32 is out of range"),
    (lambda c: c.read(1, 0, 2**64), OverflowError, ""),
    (lambda c: c.write(1, 0, 16, 2**63), OverflowError, ""),
    (lambda c: c.bulk_read(2**31), OverflowError, "length 2147483648 does not fit the library's int"),
    (lambda c: c.bulk_read_into(bytearray(8), 2**31), OverflowError, "timeout"),
    (lambda c: c.read(1, 0, 0.0), TypeError, "f must be an integer"),
    (lambda c: c.read(1, 0), TypeError, "missing argument 'f'"),
    (lambda c: c.read(1, 0, 0, f=0), TypeError, "multiple values for argument 'f'"),
    (lambda c: c.load_stack([1] * 256), ValueError, "at most 255 words"),
    (lambda c: c.load_stack([(32, 0, 0)]), ValueError, "N 0 to 31"),
    (lambda c: c.load_stack([1.5]), TypeError,
     "stack word 0 must be an integer or an (N, A, F) command, not float"),
    (lambda c: c.load_stack(iter(int, 1)), ValueError, "at most 255 words"),  # endless
    (lambda c: c.bulk_read_into(np.zeros((4, 8), order="F")), ValueError, "not C-contiguous"),
    (lambda c: c.bulk_read_into(np.zeros(8, object)), TypeError, "holds items of format 'O'"),
    (lambda c: c.bulk_read_into(np.zeros(2, [("a", object)])), TypeError, "plain numbers"),
    (lambda c: c.fifo_read_into(np.zeros(16, object), 2), TypeError, "plain numbers"),
    (lambda c: c.bulk_read_into(b"x" * 64), ValueError, "this bytes is read-only"),
    (lambda c: c.bulk_read_into(np.zeros((8, 8))[:, ::2]), ValueError, "not C-contiguous"),
    (lambda c: c.bulk_read_into(42), TypeError, "this int is no buffer"),
    (lambda c: c.fifo_read_into(bytearray(63), 16), ValueError, "fewer than 16 32-bit words"),
    (lambda c: c.fifo_read_into(memoryview(bytearray(68))[1:65], 16), ValueError, "4-byte"),
    (lambda c: c.fifo_read_into(bytearray(8), -1), ValueError, "length must be 0 or more"),
    (lambda c: c.bulk_read(-1), ValueError, "length must be 0 or more"),
    (lambda c: c.execute([(1, 0)]), ValueError, "rows N,A,F or N,A,F,D"),
    (lambda c: c.execute(np.zeros((2, 3))), TypeError, "must be integers"),
    (lambda c: c.execute([(1, 0, 0.5)]), TypeError, "must be an integer"),
    (lambda c: c.execute("1,0,0"), ValueError, "rows N,A,F or N,A,F,D"),
    (lambda c: c.execute(np.zeros((2, 5), int)), ValueError, "rows N,A,F or N,A,F,D"),
    (lambda c: c.execute([(1, 0, 2**40)]), ValueError, "command 0: F 1099511627776 is out of range"),
    (lambda c: c.execute([(1, 0, 0), (1, 16, 0)]), ValueError, "command 1: A 16 is out of range"),
    (lambda c: c.execute(np.array([[1, 0, 0], [40, 0, 0]], np.int8)), ValueError,
     "command 1: N 40 is out of range"),
    (lambda c: c.execute([(1, 0, 16)]), ValueError, "command 0: F16 is a write function"),
    (lambda c: c.execute(np.array([[1, 0, 17]])), ValueError, "its row needs D"),
    (lambda c: c.execute(np.array([[1, 0, 16, 2**63]], np.uint64)), ValueError,
     "command 0: D does not fit the library's long"),
    (lambda c: c.execute(np.array([[1, 0, 0]], bool)), TypeError, "must be integers"),
    (lambda c: c.execute(42), ValueError, "rows N,A,F or N,A,F,D"),
])
def test_bad_arguments_raise_before_any_call(tmp_path, call, error, text):
    trace = tmp_path / "t.trace"
    crlink.configure(emulate="korven", trace=trace)
    with crlink.open() as controller:
        with pytest.raises(error, match=text.replace("(", r"\(").replace(")", r"\)")):
            call(controller)
    assert trace_calls(trace)[2:] == ["crlink_device_close -> 0"]


@pytest.mark.parametrize("choice, error", [
    ({"serial": "A", "device": 0}, ValueError),
    ({"device": "0"}, TypeError),
    ({"device": True}, TypeError),
    ({"serial": b"CC0001"}, TypeError),
    ({"serial": "A\0B"}, ValueError),
])
def test_bad_choices_raise(choice, error):
    crlink.configure(emulate="korven")
    with pytest.raises(error):
        crlink.open(**choice)


def test_array_module_buffers_are_accepted():
    crlink.configure(emulate="korven", faults="bulk=8")
    with crlink.open() as controller:
        words = array.array("I", [0] * 4)
        assert controller.bulk_read_into(words) == 8
        assert list(words) == [0xA5A5A5A5, 0xA5A5A5A5, 0, 0]
