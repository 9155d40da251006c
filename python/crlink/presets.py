# SPDX-License-Identifier: MIT
"""Readouts of known modules, ready for crlink.Acquisition."""

from __future__ import annotations

from .acquisition import Readout, RegisterWrite, stack_word

__all__ = ["adc2249"]

_CHANNELS = 12  # subaddresses 0 to 11
_READ_AND_CLEAR = 2  # F2
_CONTROLLER = 25  # station 25: the KORVEN's own registers
_ACQUISITION_CONTROL = 1  # controller register 1: bit 0 runs the acquisition


def adc2249(station: int = 3) -> Readout:
    """korven_daq_2249's readout of a 2249 ADC in `station`.

    The stack: F2 (read and clear) of subaddresses 0 to 11, then 0x10 and
    0xFFFF, which end the event's command list (14 words).  The set-up, in
    korven_daq_2249's order: station 25 A9 F16 D 0, A2 F16 D 0x640000, the
    ADC's F26 (LAM enabled), station 25 A1 F16 D 0, the ADC's F9 (cleared).
    The start: register 1 <- 1.  The stop: register 1 <- 0, then the ADC's
    F24 (LAM disabled again).  Events are counted: a header and the 12 data
    words (X and Q in bits 24 and 25), 13 words.
    """
    return Readout(
        stack=[stack_word(station, a, _READ_AND_CLEAR) for a in range(_CHANNELS)] + [0x10, 0xFFFF],
        setup=[
            (_CONTROLLER, 9, 16, 0),
            (_CONTROLLER, 2, 16, 0x640000),
            (station, 0, 26),
            (_CONTROLLER, 1, 16, 0),
            (station, 0, 9),
        ],
        start=[RegisterWrite(_ACQUISITION_CONTROL, 1)],
        stop=[RegisterWrite(_ACQUISITION_CONTROL, 0), (station, 0, 24)],
        layout="counted",
    )
