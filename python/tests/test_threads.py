# SPDX-License-Identifier: MIT
"""Threads: one lock of the process around each library call, so that no
call of the faults' count is lost, and a lock per controller, so that a
batch on one does not shut out another; after fork the child has a free
lock, cannot use its parent's controllers and leaves its parent's trace
alone; daemon threads inside calls at the interpreter's exit.  Each case
runs in a subprocess of its own."""

from __future__ import annotations

from conftest import run_python, trace_calls

KS = list(range(7, 4000, 200))  # twenty call numbers, all within the threads' reads

THREADS = """
import threading
import crlink
KS = {ks}
crlink.configure(emulate="korven", trace="t.trace",
                 faults=",".join(f"fail@{{k}}" for k in KS))
controller = crlink.open()                          # calls 1 and 2
failures = []
def reader():
    mine = 0
    for _ in range(1000):
        try:
            controller.read(1, 0, 0)
        except crlink.Error as error:
            assert (error.function, error.result) == ("CAMAC_read", -1)
            mine += 1
    failures.append(mine)
threads = [threading.Thread(target=reader) for _ in range(4)]
for t in threads:
    t.start()
for t in threads:
    t.join()
controller.close()
print(sum(failures))
"""


def test_four_threads_lose_no_call_of_the_fault_count(tmp_path):
    result = run_python(THREADS.format(ks=KS), cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "20\n"
    calls = trace_calls(tmp_path / "t.trace")
    assert len(calls) == 2 + 4000 + 1
    forced = [number for number, line in enumerate(calls, 1) if line.endswith(" FORCED=1")]
    assert forced == KS
    assert all(calls[k - 1] == "CAMAC_read 1 0 0 -> -1 FORCED=1" for k in KS)


FORK = """
import gc, os, threading
import crlink
crlink.configure(emulate="korven", trace="parent.trace")
controller = crlink.open()
controller.z()
stop = False
def busy():
    while not stop:
        controller.read(1, 0, 0)
def child():
    # The parent's controller raises without a library call, and its
    # collection closes nothing; one opened here works, with a free lock
    # though the parent's thread may have held it, and writes nothing into
    # the parent's trace.
    global controller
    try:
        controller.c()
        return 3
    except ValueError as error:
        if f"opened in process {os.getppid()}" not in str(error):
            return 4
    crlink.configure(emulate="korven", trace="child.trace")
    with crlink.open() as mine:
        mine.c()
    controller = None
    gc.collect()
    return 0
thread = threading.Thread(target=busy)
thread.start()
try:
    for _ in range(20):
        pid = os.fork()
        if pid == 0:
            os._exit(child())
        _, status = os.waitpid(pid, 0)
        assert status == 0, status
finally:
    stop = True
    thread.join()
controller.close()
print("done")
"""


def test_a_forked_child_cannot_use_its_parents_controller(tmp_path):
    result = run_python(FORK, cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "done\n"
    parent = trace_calls(tmp_path / "parent.trace")
    assert parent[:3] == ["crlink_devices_find -> 1 SERIALS=CC0001", "crlink_device_open 0 -> 1",
                          "CAMAC_Z -> 0"]
    assert set(parent[3:-1]) == {"CAMAC_read 1 0 0 -> 0 D=0 Q=1 X=1"}
    assert parent[-1] == "crlink_device_close -> 0"
    # The last child's own trace (each child starts it afresh): no call on
    # the parent's handle, no close of it.
    child = trace_calls(tmp_path / "child.trace")
    assert child[0] == "crlink_devices_find -> 1 SERIALS=CC0001"
    assert child[1].startswith("crlink_device_open 0 -> ")
    assert child[2:] == ["CAMAC_C -> 0", "crlink_device_close -> 0"]


DAEMON = """
import sys, threading, time
import numpy as np
import crlink
crlink.configure(emulate="korven", trace="t.trace")
controller = crlink.open()
rows = np.array([[1, 0, 0]] * 1000)
def reads():
    while True:
        controller.read(1, 0, 0)
def batches():
    while True:
        controller.execute(rows)
for work in (reads, batches):
    threading.Thread(target=work, daemon=True).start()
time.sleep(0.05)
print("done")
sys.exit(int(sys.argv[1]))
"""


def test_daemon_threads_inside_calls_at_exit(tmp_path):
    for run in range(20):
        status = 3 * (run % 2)
        result = run_python(DAEMON, tmp_path, (str(status),))
        assert (result.returncode, result.stdout, result.stderr) == (status, "done\n", ""), run
        text = (tmp_path / "t.trace").read_text()
        assert text.endswith("\n"), run
        calls = trace_calls(tmp_path / "t.trace")
        assert set(calls[2:]) == {"CAMAC_read 1 0 0 -> 0 D=0 Q=1 X=1"}, run


OTHER_CONTROLLER = """
import threading
import numpy as np
import crlink
crlink.configure(emulate="korven:A,korven:B", trace="t.trace")
a, b = crlink.open(device=0), crlink.open(device=1)
rows = np.array([[1, 0, 0]] * 100_000)
done = threading.Event()
def batch():
    a.execute(rows)
    done.set()
thread = threading.Thread(target=batch)
thread.start()
while not done.is_set():
    b.read(2, 0, 0)
thread.join()
"""


def test_a_batch_does_not_shut_out_another_controller(tmp_path):
    result = run_python(OTHER_CONTROLLER, tmp_path)
    assert result.returncode == 0, result.stderr
    calls = trace_calls(tmp_path / "t.trace")
    batch = [i for i, line in enumerate(calls) if line.startswith("CAMAC_read 1 0 0 ")]
    assert len(batch) == 100_000
    # B's reads (station 2) come between the batch's commands.
    between = calls[batch[0]:batch[-1]]
    assert any(line.startswith("CAMAC_read 2 0 0 ") for line in between)
