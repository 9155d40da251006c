// SPDX-License-Identifier: MIT
#include "readout_stack.h"

#include <gtest/gtest.h>

namespace {

// Fills the stack with -1 first, so the zeros expected after word 14 show that the builder clears
// the tail. Word 0, 0x000E, is 14 and equals the number of words after it.
TEST(ReadoutStack, ReadsTheTwelveAdcChannelsWithF2) {
    long stack[kStackWords];
    std::fill_n(stack, kStackWords, -1L);
    build_readout_stack(stack);
    const long expected[] = {0x000E, 0x0602, 0x0622, 0x0642, 0x0662, 0x0682, 0x06A2, 0x06C2,
                             0x06E2, 0x0702, 0x0722, 0x0742, 0x0762, 0x0010, 0xFFFF};
    for (int i = 0; i < 15; ++i) {
        EXPECT_EQ(stack[i], expected[i]) << "word " << i;
    }
    for (int i = 15; i < kStackWords; ++i) {
        EXPECT_EQ(stack[i], 0) << "word " << i;
    }
}

} // namespace
