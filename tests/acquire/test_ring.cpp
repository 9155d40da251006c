// SPDX-License-Identifier: MIT
#include <ring.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using crlink::acquire::EventBlock;
using crlink::acquire::EventRing;

TEST(EventRing, EventsWrapAroundTheEndWhole) {
    EventRing ring(10 * sizeof(std::uint32_t)); // ten words: two events of 3 (4 each)
    std::uint32_t next = 0;
    std::uint32_t expected = 0;
    for (int round = 0; round < 20; ++round) {
        while (ring.fits(3)) {
            ASSERT_TRUE(ring.put(std::vector<std::uint32_t>{next, next + 1, next + 2}));
            next += 3;
        }
        EXPECT_FALSE(ring.put(std::vector<std::uint32_t>{0, 0, 0})); // full: nothing stored
        EventBlock block;
        ASSERT_EQ(ring.take(1, 100, block), 1U);
        ASSERT_EQ(block.words, (std::vector<std::uint32_t>{expected, expected + 1, expected + 2}));
        expected += 3;
    }
    EXPECT_EQ(ring.events(), 1U);
}

TEST(EventRing, ABlockKeepsToItsWordsButTakesAtLeastOneEvent) {
    EventRing ring(1024);
    ring.put(std::vector<std::uint32_t>(5, 1));
    ring.put(std::vector<std::uint32_t>(2, 2));
    ring.put(std::vector<std::uint32_t>(2, 3));
    EventBlock block;
    EXPECT_EQ(ring.take(10, 4, block), 1U); // 5 words, more than 4: still one event
    EXPECT_EQ(ring.take(10, 9, block), 2U); // into the same block
    EXPECT_EQ(block.offsets, (std::vector<std::uint64_t>{0, 5, 7, 9}));
    EXPECT_EQ(block.width(), 0U);
    EventBlock same;
    same.offsets = {0, 2, 4};
    same.words.resize(4);
    EXPECT_EQ(same.width(), 2U);
}

} // namespace
