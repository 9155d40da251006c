# SPDX-License-Identifier: MIT
"""crlink.Acquisition on an emulated KORVEN, in one run:

    /usr/bin/python3 bench/bench_acquisition.py [BUILD] [--memory-events N]

- events through the acquisition into numpy (the 2249 preset, reads of
  8192 bytes, events taken in blocks, no trace), against bench_acquisition_c,
  a C loop of bulk reads that drains the same emulated controller and
  discards the data, both with CRLINK_TIMING=trigger=max (goal: at least
  0.9 times the loop's rate); the process's processor time per event of
  each;
- with the timing model on (CRLINK_TIMING=trigger=max,latency=125,cycle=1:
  125 us a round trip, 1 us a stack command), the 2249 readout against the
  model's limit (twelve commands an event; goal: at least 0.9 times), beside
  execute() of the same reads, one round trip a command, against its limit;
- the process's resident memory during a long run into numpy (N events,
  10**8 by default), which must stay within the ring buffer plus a constant.

The module is taken from BUILD/python (the build tree's package).
"""

from __future__ import annotations

import argparse
import os
import subprocess
import sys
import time

parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
parser.add_argument("build", nargs="?", default="build")
parser.add_argument("--events", type=int, default=5_000_000,
                    help="events of the rate comparison (default: %(default)s)")
parser.add_argument("--memory-events", type=int, default=10**8,
                    help="events of the memory run (default: %(default)s)")
arguments = parser.parse_args()
build = os.path.abspath(arguments.build)
for name in ("CRLINK_TRACE", "CRLINK_REPLAY", "CRLINK_FAULTS"):
    os.environ.pop(name, None)
os.environ["CRLINK_EMULATE"] = "korven"
sys.path.insert(0, os.path.join(build, "python"))

import numpy as np  # noqa: E402

import crlink  # noqa: E402
from crlink import presets  # noqa: E402

READ_SIZE = 8192
RING = 64 << 20


def timing(value: str) -> None:
    os.environ["CRLINK_TIMING"] = value


def acquisition_rate(events: int) -> tuple[int, float, float]:
    """Events, seconds and processor seconds of a run into numpy."""
    with crlink.open() as controller:
        cpu = time.process_time()
        start = time.perf_counter()
        with crlink.Acquisition(controller, presets.adc2249(), read_size=READ_SIZE) as run:
            got = 0
            checksum = 0
            for block in run:
                got += len(block)
                checksum ^= int(block[-1, 0])
                if got >= events:
                    break
            seconds = time.perf_counter() - start
            cpu = time.process_time() - cpu
            run.stop()
    return got, seconds, cpu


def c_loop_rate(events: int) -> tuple[int, float, float]:
    out = subprocess.run([os.path.join(build, "bench", "bench_acquisition_c"), str(events),
                          str(READ_SIZE)], check=True, capture_output=True, text=True,
                         env=os.environ).stdout
    figures = dict(line.split() for line in out.splitlines())
    return int(figures["events"]), float(figures["seconds"]), float(figures["cpu_seconds"])


def rss_bytes() -> int:
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    return 0


print("| measure | figure | goal |")
print("|---|---|---|")

timing("trigger=max")
# Side by side, the best of three of each (the machine may be busy).
c_runs, a_runs = [], []
for _ in range(3):
    c_runs.append(c_loop_rate(arguments.events))
    a_runs.append(acquisition_rate(arguments.events))
c_events, c_seconds, c_cpu = max(c_runs, key=lambda r: r[0] / r[1])
a_events, a_seconds, a_cpu = max(a_runs, key=lambda r: r[0] / r[1])
c_rate = c_events / c_seconds
a_rate = a_events / a_seconds
print(f"| C drain loop (trigger=max, reads of {READ_SIZE}) | {c_rate:,.0f} events/s | |")
print(f"| acquisition into numpy | {a_rate:,.0f} events/s = {a_rate / c_rate:.2f}x the loop "
      f"| >= 0.9x |")
print(f"| processor time an event: C loop | {c_cpu / c_events * 1e9:.0f} ns | |")
print(f"| processor time an event: acquisition (drain thread, consumer, emulation) "
      f"| {a_cpu / a_events * 1e9:.0f} ns | |")

timing("trigger=max,latency=125,cycle=1")
model_events = 40_000
m_events, m_seconds, _ = acquisition_rate(model_events)
model_limit = 1e6 / 12  # twelve commands of 1 us an event
print(f"| 2249 readout, latency=125,cycle=1 | {m_events / m_seconds:,.0f} events/s = "
      f"{m_events / m_seconds / model_limit:.2f}x the model's {model_limit:,.0f} | >= 0.9x |")
rows = np.array([[3, a, 2, 0] for a in range(12)] * 200, np.int64)
with crlink.open() as controller:
    start = time.perf_counter()
    controller.execute(rows)
    e_seconds = time.perf_counter() - start
round_trip_limit = 1e6 / 125
print(f"| execute() of the same reads, latency=125 | {len(rows) / e_seconds:,.0f} commands/s = "
      f"{len(rows) / e_seconds / round_trip_limit:.2f}x the round trip's {round_trip_limit:,.0f} "
      f"({len(rows) / e_seconds / 12:,.0f} events/s) | |")

timing("trigger=max")
with crlink.open() as controller:
    with crlink.Acquisition(controller, presets.adc2249(), ring=RING) as run:
        got = 0
        before = None
        peak = 0
        for block in run:
            got += len(block)
            if before is None and got >= 1_000_000:
                before = rss_bytes()
            peak = max(peak, rss_bytes()) if before is not None else peak
            if got >= arguments.memory_events:
                break
        run.stop()
print(f"| resident memory over {got:,} events into numpy | after 10**6 events "
      f"{before / 2**20:.1f} MiB, peak {peak / 2**20:.1f} MiB (ring {RING >> 20} MiB) | "
      f"within the ring plus a constant |")
