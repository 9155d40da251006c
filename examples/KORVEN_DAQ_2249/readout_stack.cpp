// SPDX-License-Identifier: MIT
#include "readout_stack.h"

#include <algorithm>

namespace {

constexpr long command_word(long N, long A, long F) {
    return N * 512 + A * 32 + F;
}

constexpr long kAdcStation = 3;
constexpr long kReadAndClear = 2; // F2: read and clear group 1 register
constexpr int kChannels = 12;     // subaddresses 0 to 11

// The two words after the ADC reads.  The controller ends an event's command
// list at the first word that does not decode to a station from 1 to 31, so
// the first of them, N 0 A 0 F16, already ends the event; the second, with
// bits above the station field set, is a further end mark for a controller
// that read past it.
constexpr long kEndOfEvent = command_word(0, 0, 16); // 0x10
constexpr long kEndOfStack = 0xFFFF;

} // namespace

void build_readout_stack(long* stack) {
    std::fill_n(stack, kStackWords, 0L);
    int n = 1;
    for (int a = 0; a < kChannels; ++a) {
        stack[n++] = command_word(kAdcStation, a, kReadAndClear);
    }
    stack[n++] = kEndOfEvent;
    stack[n++] = kEndOfStack;
    stack[0] = n - 1; // word 0 does not count itself
}
