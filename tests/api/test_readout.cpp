// SPDX-License-Identifier: MIT
// The KORVEN's readout (stack, acquisition, bulk reads) and the TASLIN's FIFO.
#include "emulator.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace crtest {
namespace {

// Runs two emulated controllers through the C API and checks the bytes they deliver. A KORVEN test
// writes a command stack at address 2, pulses register 1 to run an acquisition and drains the
// result with bulk reads until one returns 0; the sizes expected follow from 1000 events per run
// and the words per event. The TASLIN tests read a FIFO instead, whose end shows as -1 and not as
// 0. Buffers are filled with a known value before a read, so that a byte stored out of bounds
// shows up.
constexpr int kEventsPerRun = 1000;
constexpr unsigned char kGuard = 0xEE;

// Packs f into the low five bits, a into the four above and n from bit 9 up: naf(3, 1, 2) is 1536
// + 32 + 2 = 1570. Nothing is masked, so an f of 32 would count as a = 1.
long naf(int n, int a, int f) {
    return n * 512 + a * 32 + f;
}

std::uint32_t word_at(const std::vector<unsigned char>& bytes, std::size_t at) {
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
           static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

class Readout : public Emulator {
  protected:
    void SetUp() override {
        Emulator::SetUp();
        ASSERT_NE(attach("korven"), nullptr);
    }

    // Loads `stack`, runs one acquisition and drains it with reads of
    // `length` bytes into a guarded buffer; returns all bytes delivered.
    std::vector<unsigned char> acquire(std::vector<long> stack, int length) {
        EXPECT_EQ(crlink_stack_write(udev, 2, stack.data()), 0);
        // A run starts when register 1 goes from 0 to 1. Setting it back to 0 at once lets the
        // next acquire() on this device start another.
        EXPECT_EQ(crlink_register_write(udev, 1, 1), 0);
        EXPECT_EQ(crlink_register_write(udev, 1, 0), 0);
        std::vector<unsigned char> all;
        std::vector<unsigned char> buffer(static_cast<std::size_t>(length) + 64);
        // The bound must exceed the largest run read one byte at a time: 1000 events of 13 words
        // are 52000 reads.
        for (int reads = 0; reads < 100000; ++reads) {
            std::memset(buffer.data(), kGuard, buffer.size());
            const int got = crlink_bulk_read(udev, buffer.data(), length, 100);
            EXPECT_GE(got, 0);
            EXPECT_LE(got, length);
            for (std::size_t i = static_cast<std::size_t>(length); i < buffer.size(); ++i) {
                EXPECT_EQ(buffer[i], kGuard) << "byte " << i << " beyond length " << length;
            }
            if (got <= 0) {
                EXPECT_EQ(crlink_bulk_read(udev, buffer.data(), length, 100), 0);
                return all;
            }
            all.insert(all.end(), buffer.begin(), buffer.begin() + got);
        }
        ADD_FAILURE() << "bulk reads never ended";
        return all;
    }
};

TEST_F(Readout, StackOfTwelveAdcReadsFillsEventsReadInPieces) {
    std::vector<long> stack = {14};
    for (int a = 0; a < 12; ++a) {
        stack.push_back(naf(3, a, 2));
    }
    stack.push_back(0x10);
    stack.push_back(0xFFFF);
    // 8192 and 7 do not divide 52000, so those runs end in a short read, and lengths 1 and 7 also
    // split words between reads.
    for (int length : {8192, 20000, 1, 7}) {
        SCOPED_TRACE(length);
        const auto data = acquire(stack, length);
        ASSERT_EQ(data.size(), kEventsPerRun * 13u * 4u);
        for (std::uint32_t event = 0; event < kEventsPerRun; ++event) {
            const std::size_t at = event * 13 * 4;
            // The header holds the event number in its upper half and the count of data words
            // below: event 3 gives 0x0003000C.
            ASSERT_EQ(word_at(data, at), (event << 16) | 12) << "event " << event;
            for (std::size_t channel = 0; channel < 12; ++channel) {
                const std::uint32_t word = word_at(data, at + 4 + 4 * channel);
                EXPECT_EQ(word >> 24, 3u) << "X and Q set";
                EXPECT_LE(word & 0xFFFFFF, 0x3FFu);
            }
        }
        // Conversions differ from event to event and channel to channel.
        EXPECT_NE(word_at(data, 4), word_at(data, 8));
        EXPECT_NE(word_at(data, 4), word_at(data, 13 * 4 + 4));
    }
}

TEST_F(Readout, CommandListEndsAtTheFirstWordThatIsNoCommand) {
    // The largest command, naf(31, 15, 31), is 16383, so 1 << 14 is the first value past it; 0x10,
    // 0 and 0x20 have n = 0.
    const long ends[] = {0xFFFF, 0x10, 0, 0x20, -1, 1L << 14};
    for (long end : ends) {
        SCOPED_TRACE(end);
        const auto data = acquire({3, naf(1, 0, 0), end, naf(1, 0, 0)}, 8192);
        ASSERT_EQ(data.size(), kEventsPerRun * 2u * 4u);
        EXPECT_EQ(word_at(data, 0), 1u);
    }
}

TEST_F(Readout, WriteCommandTakesTheNextWordAsData) {
    // The count of 4 includes the data word 0x123. The write adds no word to the event, which
    // leaves the header and two reads.
    const auto data = acquire({4, naf(1, 0, 16), 0x123, naf(1, 0, 0), naf(2, 0, 0)}, 8192);
    ASSERT_EQ(data.size(), kEventsPerRun * 3u * 4u);
    EXPECT_EQ(word_at(data, 4), 0x3000123u);
    EXPECT_EQ(word_at(data, 8), 0u) << "empty station: X=0 Q=0 D=0";
}

TEST_F(Readout, StackCountMustBeSaneAndIsNeverReadBeyond) {
    // 1 << 40 has 32 zero low bits, so a count cut to an int would pass for an empty stack.
    for (long count : {-1L, 256L, 1L << 40}) {
        SCOPED_TRACE(count);
        std::vector<long> stack = {count}; // one word: reading on would overrun
        EXPECT_LT(crlink_stack_write(udev, 2, stack.data()), 0);
    }
    std::vector<long> longest(256, naf(1, 0, 0));
    longest[0] = 255;
    EXPECT_EQ(crlink_stack_write(udev, 2, longest.data()), 0);
    std::vector<long> empty = {0};
    EXPECT_EQ(crlink_stack_write(udev, 2, empty.data()), 0);
    EXPECT_LT(crlink_stack_write(udev, 3, empty.data()), 0) << "the readout stack is at address 2";
    EXPECT_LT(crlink_stack_write(udev, 2, nullptr), 0);
}

TEST_F(Readout, OnlyTheStartOfAcquisitionRunsEvents) {
    EXPECT_EQ(acquire({0}, 8192).size(), kEventsPerRun * 4u);
    // Writing 1 again while running adds nothing; after a stop it runs again.
    ASSERT_EQ(crlink_register_write(udev, 1, 1), 0);
    ASSERT_EQ(crlink_register_write(udev, 1, 1), 0);
    std::vector<int> buffer(20000);
    // The buffer has room for two runs, so 4000 bytes show that the second write of 1 started
    // none.
    EXPECT_EQ(crlink_bulk_read(udev, buffer.data(), 80000, 0), kEventsPerRun * 4);
    EXPECT_EQ(crlink_bulk_read(udev, buffer.data(), 80000, 0), 0);
    EXPECT_LT(crlink_bulk_read(udev, buffer.data(), -1, 0), 0);
    EXPECT_LT(crlink_register_write(udev, 0, 1), 0) << "register 0 is read only";
    EXPECT_LT(crlink_register_write(udev, 16, 1), 0);
}

TEST_F(Emulator, TaslinFifoDeliversItsDataThenFailsWhenEmpty) {
    ASSERT_NE(attach("taslin"), nullptr);
    // Three full reads and one of 128 bytes make 1664 bytes in all.
    const int expected[] = {512, 512, 512, 128, -1, -1};
    std::vector<int> buffer(256);
    for (int want : expected) {
        std::fill(buffer.begin(), buffer.end(), -1);
        EXPECT_EQ(crlink_usbfifo_read(udev, buffer.data(), 512, 30), want);
        EXPECT_EQ(buffer[128], -1) << "nothing stored beyond 512 bytes";
        if (want < 0) {
            EXPECT_EQ(buffer[0], -1);
        }
    }
}

TEST_F(Emulator, TaslinFifoReadsNoMoreThanLength) {
    ASSERT_NE(attach("taslin"), nullptr);
    std::vector<unsigned char> buffer(64, kGuard);
    EXPECT_EQ(crlink_usbfifo_read(udev, reinterpret_cast<int*>(buffer.data()), 3, 30), 3);
    EXPECT_EQ(buffer[3], kGuard);
    EXPECT_EQ(crlink_usbfifo_read(udev, reinterpret_cast<int*>(buffer.data()), 0, 30), 0);
}

} // namespace
} // namespace crtest
