#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Programs a firmware image into the first controller, with a progress bar
(tqdm where it is installed, plain text otherwise), and prints the new
firmware ID.  Ctrl-C is held until the upgrade has ended.

    firmware_upgrade.py IMAGE [--kind taslin|korven] [--force]

On the emulation (a run takes 25 s of processor time):
    head -c 212480 /dev/urandom >image.bin
    CRLINK_EMULATE=taslin python3 firmware_upgrade.py image.bin
"""

import argparse
import sys

import crlink

parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
parser.add_argument("image")
parser.add_argument("--kind", choices=("taslin", "korven"))
parser.add_argument("--force", action="store_true")
options = parser.parse_args()

try:
    from tqdm import tqdm
except ImportError:
    tqdm = None


class Progress:
    """progress(done, blocks) as a bar, or as a line every 10 %."""

    def __init__(self):
        self.bar = None
        self.shown = -1

    def __call__(self, done, blocks):
        if tqdm is not None:
            if self.bar is None:
                self.bar = tqdm(total=blocks, unit="block", file=sys.stdout)
            self.bar.update(done - self.bar.n)
        elif done * 10 // blocks != self.shown:
            self.shown = done * 10 // blocks
            print(f"{done:4} of {blocks} blocks", flush=True)

    def close(self):
        if self.bar is not None:
            self.bar.close()
            self.bar = None


progress = Progress()
with crlink.open() as controller:
    try:
        firmware_id = crlink.upgrade_firmware(controller, options.image, force=options.force,
                                              progress=progress, kind=options.kind)
    except KeyboardInterrupt:
        # Raised only once the procedure has ended, so the controller is not
        # left half-programmed; its new ID is not read here.
        progress.close()
        print("Interrupted: the upgrade ran to its end before Ctrl-C was taken; "
              "read the new firmware ID from register 0", file=sys.stderr)
        sys.exit(130)
    finally:
        progress.close()
print(f"New firmware ID: {firmware_id:#x}")
