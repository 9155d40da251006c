#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""korven_daq_2249's readout, run continuously into the HDF5 run file run.h5
until 100000 events have come.  On the emulation:
CRLINK_EMULATE=korven CRLINK_TIMING=trigger=20000 python3 run_file.py"""

import crlink
from crlink import presets

with crlink.open() as controller, \
        crlink.Acquisition(controller, presets.adc2249(station=3)) as run, \
        crlink.RunFile("run.h5", run) as out:
    for events in run:  # numpy uint32, events x 13 words
        out.write(events)
        if run.delivered >= 100_000:
            run.stop()
print(f"{out.events} events in run.h5 (dropped {run.dropped}, lost {run.lost}, ran {run.ran})")
