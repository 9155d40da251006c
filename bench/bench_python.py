# SPDX-License-Identifier: MIT
"""The crlink module against a ctypes binding of libcrlink-emu.so.1, on an
emulated KORVEN, in one run:

    /usr/bin/python3 bench/bench_python.py [BUILD [BASELINE]]

BUILD is build/ by default; BASELINE, another build (an earlier commit's),
adds the loops of read() and write() and the batches with its module,
each build in subprocesses of its own, interleaved.

- read(1, 0, 0) in a Python loop, against the same call through ctypes
  (goal: at most 0.4 times the ctypes call's time);
- execute() on 100000 commands, against the same loop in C
  (bench_python_c; goals: at most 1.5 times from an int64 array, at most
  2 times from a list of rows);
- a 64 KiB bulk_read_into() a numpy array, against the C call
  (goal: at most 2 times), and the same through ctypes for comparison;
- with BASELINE: read(), write() and execute() against the baseline's,
  which did not check write()'s result nor the controller's process
  (nothing measurable);
- Ctrl-C's latency: SIGINT into a batch of the main thread (a million
  commands traced, five million untraced), from the kill to the exception
  caught (goal: 50 ms);
- B's wait: the longest read() on controller B (and its 99th percentile)
  while A runs a batch of three million commands, and while a KORVEN A is
  upgraded (a subprocess; 512 pauses of 30 ms, about 16 s) (goal: 10 ms);
- the event loop's stall: the longest lateness of an asyncio ticker (1 ms
  sleeps) while asyncio.to_thread(c.execute, rows) runs a million rows of
  an int64 array (goal: 10 ms).

The module is taken from BUILD/python (the build tree's package).
"""

from __future__ import annotations

import asyncio
import ctypes
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
baseline = os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 else None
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


# The ratios are taken on one core, the C program's too (it inherits the
# affinity): a process that moves between cores runs up to 1.4 times slower
# for a while, which would make either side's figure a matter of luck.
all_cores = os.sched_getaffinity(0)
os.sched_setaffinity(0, {max(all_cores)})

ctypes_read = best_of(REPEATS, ctypes_read_loop) / CALLS
crlink_read = best_of(REPEATS, crlink_read_loop) / CALLS

i = np.arange(COMMANDS)
commands = np.stack([i // 16 % 31 + 1, i % 16, np.zeros(COMMANDS, np.int64)], axis=1)
command_rows = [tuple(row) for row in commands.tolist()]


def c_figures():
    """bench_python_c's figures: one batch's loop and one bulk read, in seconds."""
    out = subprocess.run([os.path.join(build, "bench", "bench_python_c"), str(COMMANDS),
                          str(REPEATS), str(BULK_CALLS)],
                         check=True, capture_output=True, text=True).stdout.split()
    figures = dict(zip(out[0::2], (int(v) for v in out[1::2])))
    return figures["loop_ns"] * 1e-9, figures["bulk_ns"] * 1e-9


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

# The module's batches and bulk reads and the C program's in turns, the
# best of each over the rounds: a shared machine's speed moves between
# them less than within one round.
rounds = []
for _ in range(3):
    rounds.append((best_of(REPEATS, lambda: controller.execute(commands)),
                   best_of(REPEATS, lambda: controller.execute(command_rows)),
                   best_of(REPEATS, crlink_bulk_loop) / BULK_CALLS, *c_figures()))
crlink_batch, crlink_rows, crlink_bulk, c_batch, c_bulk = (min(column) for column in zip(*rounds))
ctypes_bulk = best_of(REPEATS, ctypes_bulk_loop) / BULK_CALLS


def row(what, ours, anchor, anchor_name, goal):
    ratio = ours / anchor
    verdict = "met" if ratio <= goal else "MISSED"
    print(f"| {what} | {ours * 1e6:.3f} µs | {anchor_name} {anchor * 1e6:.3f} µs "
          f"| {ratio:.2f}x | ≤ {goal}x {verdict} |")


# The loops of one module, in a subprocess: read() and write() (a call's
# time), execute() of the 100000 commands from the array and from rows (a
# batch's time), best of 7.
SINGLE_CALLS = """
import sys, time
sys.path.insert(0, sys.argv[1])
import numpy as np
import crlink
c = crlink.open()
def best(calls, call, *args):
    times = []
    for _ in range(7):
        start = time.perf_counter()
        for _ in range(calls):
            call(*args)
        times.append(time.perf_counter() - start)
    return min(times) / calls
i = np.arange(100_000)
commands = np.stack([i // 16 % 31 + 1, i % 16, np.zeros(100_000, np.int64)], axis=1)
rows = [tuple(row) for row in commands.tolist()]
print(best(300_000, c.read, 1, 0, 0), best(300_000, c.write, 1, 0, 16, 5),
      best(1, c.execute, commands), best(1, c.execute, rows))
"""


def single_calls(folder):
    out = subprocess.run([sys.executable, "-c", SINGLE_CALLS, os.path.join(folder, "python")],
                         check=True, capture_output=True, text=True).stdout.split()
    return [float(value) for value in out]


def reconfigure(emulate, trace=None):
    crlink.configure(emulate=emulate, trace=trace, faults="bulk=65536*")


def ctrl_c_latency(count, trace):
    """The longest time from a SIGINT to BatchInterrupted caught, of 5."""
    reconfigure("korven", trace)
    rows = np.zeros((count, 3), np.int64)
    rows[:, 0] = 1
    worst = 0.0
    caught = 0
    with crlink.open() as c:
        while caught < 5:
            sent = []

            def interrupt():
                time.sleep(0.05)
                sent.append(time.perf_counter())
                os.kill(os.getpid(), signal.SIGINT)

            thread = threading.Thread(target=interrupt)
            thread.start()
            try:
                try:
                    c.execute(rows)
                except crlink.BatchInterrupted:
                    worst = max(worst, time.perf_counter() - sent[0])
                    caught += 1
                thread.join()
                time.sleep(0.01)
            except KeyboardInterrupt:
                pass  # the batch was over before the SIGINT (a busy machine): again
    reconfigure("korven")
    return worst


def wait_beside_batch():
    """The longest read() on B while A runs a batch of three million."""
    reconfigure("korven,korven")
    rows = np.zeros((3_000_000, 3), np.int64)
    rows[:, 0] = 1
    with crlink.open(device=0) as a, crlink.open(device=1) as b:
        done = threading.Event()
        started = threading.Event()

        def batch():
            started.set()
            a.execute(rows)
            done.set()

        thread = threading.Thread(target=batch)
        thread.start()
        started.wait()
        waits = []
        while not done.is_set():
            start = time.perf_counter()
            b.read(1, 0, 0)
            waits.append(time.perf_counter() - start)
        thread.join()
    reconfigure("korven")
    return waits


UPGRADE_WAIT = """
import sys, threading, time
sys.path.insert(0, sys.argv[1])
import crlink
crlink.configure(emulate="korven,korven")
a, b = crlink.open(device=0), crlink.open(device=1)
done = threading.Event()
waits = []
def reads():
    while not done.is_set():
        start = time.perf_counter()
        b.read(1, 0, 0)
        waits.append(time.perf_counter() - start)
        time.sleep(0.0005)
thread = threading.Thread(target=reads)
thread.start()
crlink.upgrade_firmware(a, sys.argv[2], kind="korven")
done.set()
thread.join()
print(*waits)
"""


def wait_beside_upgrade():
    """The reads on B while a KORVEN A is upgraded."""
    with tempfile.NamedTemporaryFile(suffix=".bin") as image:
        image.write(bytes(range(256)) * 512)
        image.flush()
        environment = {k: v for k, v in os.environ.items() if not k.startswith("CRLINK_")}
        out = subprocess.run([sys.executable, "-c", UPGRADE_WAIT, os.path.join(build, "python"),
                              image.name], env=environment, check=True, capture_output=True,
                             text=True).stdout.split()
    return [float(value) for value in out]


def waits_figure(waits):
    waits = sorted(waits)
    return waits[-1], f" (99%: {waits[len(waits) * 99 // 100] * 1e3:.2f} ms, {len(waits)} reads)"


def event_loop_stall():
    """The longest lateness of a 1 ms ticker beside to_thread(execute)."""
    rows = np.zeros((1_000_000, 3), np.int64)
    rows[:, 0] = 1

    async def run():
        late = []
        stop = asyncio.Event()

        async def ticker():
            while not stop.is_set():
                start = time.perf_counter()
                await asyncio.sleep(0.001)
                late.append(time.perf_counter() - start - 0.001)

        task = asyncio.create_task(ticker())
        await asyncio.sleep(0.02)
        late.clear()
        await asyncio.to_thread(controller.execute, rows)
        stop.set()
        await task
        return max(late)

    return max(asyncio.run(run()) for _ in range(5))


print(f"Python {sys.version.split()[0]}, numpy {np.__version__}, emulated KORVEN")
print("| Case | crlink | anchor | ratio | goal |")
print("|---|---|---|---|---|")
row("read(1, 0, 0), one call", crlink_read, ctypes_read, "ctypes", 0.4)
row(f"execute(), {COMMANDS} commands, int64 array", crlink_batch, c_batch, "C loop", 1.5)
row(f"execute(), {COMMANDS} commands, list of rows", crlink_rows, c_batch, "C loop", 2)
row("bulk_read_into(), 64 KiB numpy", crlink_bulk, c_bulk, "C call", 2)
print(f"(ctypes crlink_bulk_read of 64 KiB: {ctypes_bulk * 1e6:.3f} µs)")

controller.close()
os.sched_setaffinity(0, all_cores)
if baseline:
    # Interleaved, the best of three runs each: a busy machine's load moves.
    runs = [(single_calls(build), single_calls(baseline)) for _ in range(3)]
    ours = [min(figures) for figures in zip(*(run[0] for run in runs))]
    theirs = [min(figures) for figures in zip(*(run[1] for run in runs))]
    print()
    print("| Call | this build | baseline | ratio |")
    print("|---|---|---|---|")
    names = ("read(1, 0, 0)", "write(1, 0, 16, 5)", "execute(), 100000 commands, int64 array",
             "execute(), 100000 commands, list of rows")
    for name, mine, base in zip(names, ours, theirs):
        print(f"| {name} | {mine * 1e6:.3f} µs | {base * 1e6:.3f} µs "
              f"| {mine / base:.2f}x |")

controller = crlink.open()
figures = []
with tempfile.TemporaryDirectory() as folder:
    traced = os.path.join(folder, "t.trace")
    figures.append(("Ctrl-C into execute(), 10^6 commands traced",
                    ctrl_c_latency(1_000_000, traced), 0.050, ""))
figures.append(("Ctrl-C into execute(), 5·10^6 commands untraced",
                ctrl_c_latency(5_000_000, None), 0.050, ""))
wait, note = waits_figure(wait_beside_batch())
figures.append(("B's longest read() beside A's 3·10^6-command batch", wait, 0.010, note))
wait, note = waits_figure(wait_beside_upgrade())
figures.append(("B's longest read() beside A's upgrade (KORVEN)", wait, 0.010, note))
figures.append(("event loop's stall, to_thread(execute), 10^6 int64 rows",
                event_loop_stall(), 0.010, ""))
print()
print("| Figure | measured | goal |")
print("|---|---|---|")
for what, seconds, goal, note in figures:
    verdict = "met" if seconds <= goal else "MISSED"
    print(f"| {what} | {seconds * 1e3:.2f} ms{note} | ≤ {goal * 1e3:.0f} ms {verdict} |")
