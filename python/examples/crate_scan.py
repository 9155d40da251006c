#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Scans a CAMAC crate: every station N 1 to 31 and subaddress A 0 to 15 with
F0 in one batch call, then a table of X and Q (X Q per cell: 11, 10, 00).

    crate_scan.py [--serial SERIAL | --device N]

On the emulation: CRLINK_EMULATE=korven python3 crate_scan.py
"""

import argparse

import numpy as np

import crlink

parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
choice = parser.add_mutually_exclusive_group()
choice.add_argument("--serial")
choice.add_argument("--device", type=int)
options = parser.parse_args()

n, a = np.meshgrid(np.arange(1, 32), np.arange(16), indexing="ij")
commands = np.stack([n.ravel(), a.ravel(), np.zeros(n.size, np.int64)], axis=1)
with crlink.open(serial=options.serial, device=options.device) as controller:
    scan = controller.execute(commands)
if (scan.result < 0).any():
    raise SystemExit(f"{(scan.result < 0).sum()} commands failed")

x = scan.x.reshape(31, 16)
q = scan.q.reshape(31, 16)
print(" N  " + " ".join(f"A{col:<2}" for col in range(16)))
for station in range(31):
    if x[station].any():
        cells = " ".join(f"{x[station, col]}{q[station, col]} " for col in range(16))
        print(f"{station + 1:2}  {cells}")
print(f"{int(x.any(axis=1).sum())} of 31 stations answer with X=1")
