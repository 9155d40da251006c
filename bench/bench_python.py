# SPDX-License-Identifier: MIT
"""The crlink module against a ctypes binding of libcrlink-emu.so.1, on an
emulated KORVEN, in one run:

    /usr/bin/python3 bench/bench_python.py [BUILD]     (BUILD: build/ by default)

- read(1, 0, 0) in a Python loop, against the same call through ctypes
  (goal: at most 0.4 times the ctypes call's time);
- execute() on 100000 commands, against the same loop in C
  (bench_python_c; goal: at most 1.5 times);
- a 64 KiB bulk_read_into() a numpy array, against the C call
  (goal: at most 2 times), and the same through ctypes for comparison.

The module is taken from BUILD/python (the build tree's package).
"""

from __future__ import annotations

import ctypes
import os
import subprocess
import sys
import time

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
os.environ["CRLINK_EMULATE"] = "korven"
os.environ["CRLINK_FAULTS"] = "bulk=65536*"
os.environ.pop("CRLINK_TRACE", None)
os.environ.pop("CRLINK_REPLAY", None)
sys.path.insert(0, os.path.join(build, "python"))

import numpy as np  # noqa: E402

import crlink  # noqa: E402

CALLS = 300_000
COMMANDS = 100_000
REPEATS = 7
BULK_CALLS = 20_000


def best_of(repeats, run):
    """The shortest of `repeats` runs of `run()`, in seconds."""
    best = None
    for _ in range(repeats):
        start = time.perf_counter()
        run()
        took = time.perf_counter() - start
        best = took if best is None or took < best else best
    return best


# The anchor's way: ctypes against the shared emulation.
class Device(ctypes.Structure):
    _fields_ = [("usbdev", ctypes.c_void_p), ("SerialString", ctypes.c_char * 8)]


lib = ctypes.CDLL(os.path.join(build, "front", "libcrlink-emu.so.1"))
lib.crlink_device_open.restype = ctypes.c_void_p
lib.crlink_device_open.argtypes = [ctypes.c_void_p]
lib.CAMAC_read.restype = ctypes.c_short
lib.CAMAC_read.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                           ctypes.POINTER(ctypes.c_long), ctypes.POINTER(ctypes.c_int),
                           ctypes.POINTER(ctypes.c_int)]
lib.crlink_bulk_read.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
devices = (Device * 100)()
if lib.crlink_devices_find(devices) < 1:
    sys.exit("ctypes: no emulated controller")
handle = ctypes.c_void_p(lib.crlink_device_open(devices[0].usbdev))


def ctypes_read_loop():
    d, q, x = ctypes.c_long(), ctypes.c_int(), ctypes.c_int()
    read = lib.CAMAC_read
    rd, rq, rx = ctypes.byref(d), ctypes.byref(q), ctypes.byref(x)
    for _ in range(CALLS):
        if read(handle, 1, 0, 0, rd, rq, rx) < 0:
            raise OSError("CAMAC_read")
        (d.value, q.value, x.value)


controller = crlink.open()


def crlink_read_loop():
    read = controller.read
    for _ in range(CALLS):
        read(1, 0, 0)


ctypes_read = best_of(REPEATS, ctypes_read_loop) / CALLS
crlink_read = best_of(REPEATS, crlink_read_loop) / CALLS

i = np.arange(COMMANDS)
commands = np.stack([i // 16 % 32 + 1, i % 16, np.zeros(COMMANDS, np.int64)], axis=1)
crlink_batch = best_of(REPEATS, lambda: controller.execute(commands))
c_side = subprocess.run([os.path.join(build, "bench", "bench_python_c"), str(COMMANDS),
                         str(REPEATS), str(BULK_CALLS)],
                        check=True, capture_output=True, text=True).stdout.split()
c_figures = dict(zip(c_side[0::2], (int(v) for v in c_side[1::2])))
c_batch = c_figures["loop_ns"] * 1e-9
c_bulk = c_figures["bulk_ns"] * 1e-9

buffer = np.empty(65536, np.uint8)
address = buffer.ctypes.data


def crlink_bulk_loop():
    read = controller.bulk_read_into
    for _ in range(BULK_CALLS):
        read(buffer, 100)


def ctypes_bulk_loop():
    read = lib.crlink_bulk_read
    for _ in range(BULK_CALLS):
        read(handle, address, 65536, 100)


if controller.bulk_read_into(buffer, 100) != 65536:
    sys.exit("crlink: a bulk read did not deliver 64 KiB")
crlink_bulk = best_of(3, crlink_bulk_loop) / BULK_CALLS
ctypes_bulk = best_of(3, ctypes_bulk_loop) / BULK_CALLS


def row(what, ours, anchor, anchor_name, goal):
    ratio = ours / anchor
    verdict = "met" if ratio <= goal else "MISSED"
    print(f"| {what} | {ours * 1e6:.3f} µs | {anchor_name} {anchor * 1e6:.3f} µs "
          f"| {ratio:.2f}x | ≤ {goal}x {verdict} |")


print(f"Python {sys.version.split()[0]}, numpy {np.__version__}, emulated KORVEN")
print("| Case | crlink | anchor | ratio | goal |")
print("|---|---|---|---|---|")
row("read(1, 0, 0), one call", crlink_read, ctypes_read, "ctypes", 0.4)
row(f"execute(), {COMMANDS} commands", crlink_batch, c_batch, "C loop", 1.5)
row("bulk_read_into(), 64 KiB numpy", crlink_bulk, c_bulk, "C call", 2)
print(f"(ctypes crlink_bulk_read of 64 KiB: {ctypes_bulk * 1e6:.3f} µs)")
