#include "readout_stack.h"

#include <algorithm>

namespace {

constexpr long command_word(long N, long A, long F) {
    return N * 512 + A * 32 + F;
}

constexpr long kAdcStation = 3;
constexpr long kReadAndClear = 2; // F2: read and clear group 1 register
constexpr int kChannels = 12;     // subaddresses 0 to 11
constexpr long kWord13 = 0x10;
constexpr long kWord14 = 0xFFFF;

} // namespace

void build_readout_stack(long* stack) {
    std::fill_n(stack, kStackWords, 0L);
    int n = 1;
    for (int a = 0; a < kChannels; ++a) {
        stack[n++] = command_word(kAdcStation, a, kReadAndClear);
    }
    stack[n++] = kWord13;
    stack[n++] = kWord14;
    stack[0] = n - 1; // word 0 does not count itself
}
