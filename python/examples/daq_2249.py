#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The readout of korven_daq_2249, keeping the events: a KORVEN set up for a
2249 ADC in station 3, one acquisition, its data drained with bulk reads
straight into a numpy array, and the events saved as an (events, 12) array
of the channels' 24-bit data in a .npy file.

    daq_2249.py [OUTPUT.npy]        (events_2249.npy by default)

On the emulation: CRLINK_EMULATE=korven python3 daq_2249.py
"""

import argparse

import numpy as np

import crlink

parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
parser.add_argument("output", nargs="?", default="events_2249.npy",
                    help="the .npy file the events go to (default: %(default)s)")
output = parser.parse_args().output
crlink.protect_file(output)  # a trace is never written into it

ADC = 3
CHANNELS = 12
STACK = [(ADC, a, 2) for a in range(CHANNELS)] + [0x10, 0xFFFF]  # F2: read and clear
READ_BYTES = 8192
MAX_READS = 101

with crlink.open() as controller:
    controller.z()
    controller.c()
    controller.load_stack(STACK, address=2)
    controller.write(25, 9, 16, 0)
    controller.write(25, 2, 16, 0x640000)
    controller.read(ADC, 0, 26)  # enable the LAM
    controller.write(25, 1, 16, 0)
    controller.read(ADC, 0, 9)  # clear the ADC
    controller.write_register(1, 1)  # start the acquisition
    controller.write_register(1, 0)  # and stop it

    data = np.zeros(MAX_READS * READ_BYTES // 4, np.uint32)
    raw = data.view(np.uint8)
    delivered = 0
    for _ in range(MAX_READS):
        got = controller.bulk_read_into(raw[delivered:delivered + READ_BYTES], 100)
        if got == 0:
            break
        delivered += got

words = data[:delivered // 4]
events = []
i = 0
while i < len(words):
    count = int(words[i] & 0xFFFF)
    events.append(words[i + 1:i + 1 + count] & 0xFFFFFF)
    i += 1 + count
events = np.array([e for e in events if len(e) == CHANNELS], np.uint32).reshape(-1, CHANNELS)
np.save(output, events)
print(f"{delivered} bytes, {len(events)} events of {CHANNELS} channels saved in {output}")
if len(events):
    print("channel means:", " ".join(f"{m:.1f}" for m in events.mean(axis=0)))
