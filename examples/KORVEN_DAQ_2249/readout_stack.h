// SPDX-License-Identifier: MIT
// The readout stack for a 2249 ADC in station 3.
#pragma once

constexpr int kStackWords = 100;

// Fills stack[0..kStackWords-1]: word 0 is the number of words that follow
// (14); words 1 to 12 read and clear subaddresses 0 to 11 of station 3 (F2),
// each encoded as N*512 + A*32 + F; word 13 (0x10, N 0) ends the event and
// word 14 (0xFFFF) marks the end of the stack.
// Words 15 and up are not part of the stack and are set to 0.
void build_readout_stack(long* stack);
