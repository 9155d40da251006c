# SPDX-License-Identifier: MIT
"""Threads: one lock of the process around the library, so that no call of
the faults' count is lost; after fork the child has a free lock and leaves
its parent's trace alone.  Faults that last for the process run in a
subprocess of their own."""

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
import os, threading
import crlink
crlink.configure(emulate="korven", trace="parent.trace")
controller = crlink.open()
controller.z()
stop = False
def busy():
    while not stop:
        controller.read(1, 0, 0)
thread = threading.Thread(target=busy)
thread.start()
for _ in range(20):
    pid = os.fork()
    if pid == 0:
        # The child: its lock is free though the parent's thread may have
        # held it, and the parent's trace gets nothing.
        controller.c()
        crlink.controllers()
        crlink.configure(emulate="korven", trace="child.trace")
        crlink.controllers()
        os._exit(0)
    _, status = os.waitpid(pid, 0)
    assert status == 0, status
stop = True
thread.join()
controller.close()
print("done")
"""


def test_a_forked_child_has_a_free_lock_and_its_own_trace(tmp_path):
    result = run_python(FORK, cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "done\n"
    parent = trace_calls(tmp_path / "parent.trace")
    assert parent[:3] == ["crlink_devices_find -> 1 SERIALS=CC0001", "crlink_device_open 0 -> 1",
                          "CAMAC_Z -> 0"]
    assert set(parent[3:-1]) == {"CAMAC_read 1 0 0 -> 0 D=0 Q=1 X=1"}
    assert parent[-1] == "crlink_device_close -> 0"
    # The last child's own trace (each child starts it afresh).
    assert trace_calls(tmp_path / "child.trace") == ["crlink_devices_find -> 1 SERIALS=CC0001"]
