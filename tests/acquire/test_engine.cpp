// SPDX-License-Identifier: MIT
// A once run of korven_daq_2249's readout on the emulated KORVEN, through
// libcrlink.h, with a lock of the test's own.
#include "emulator.h"

#include <acquisition.h>

#include <gtest/gtest.h>

#include <libcrlink.h>

#include <cstdlib>
#include <mutex>

namespace {

using namespace crlink::acquire;

struct CountingLock {
    std::mutex mutex;
    int taken = 0;
    static void lock(void* self) {
        auto* l = static_cast<CountingLock*>(self);
        l->mutex.lock();
        ++l->taken;
    }
    static void unlock(void* self) { static_cast<CountingLock*>(self)->mutex.unlock(); }
};

Readout adc2249() {
    Readout readout;
    for (long a = 0; a < 12; ++a) {
        readout.stack.push_back(3 * 512 + a * 32 + 2);
    }
    readout.stack.push_back(0x10);
    readout.stack.push_back(0xFFFF);
    readout.setup = {Command::camac(25, 9, 16, 0), Command::camac(25, 2, 16, 0x640000),
                     Command::camac(3, 0, 26), Command::camac(25, 1, 16, 0),
                     Command::camac(3, 0, 9)};
    readout.start = {Command::reg(1, 1)};
    readout.stop = {Command::reg(1, 0), Command::camac(3, 0, 24)};
    return readout;
}

// A run on a fresh emulated KORVEN, opened as entry 0 (the fixture closes
// it and clears the CRLINK_* variables after each case).
using AcquisitionRun = crtest::Emulator;

TEST_F(AcquisitionRun, AOnceRunDeliversTheThousandEventsWithTheLockAroundEachCall) {
    ASSERT_NE(attach("korven"), nullptr);
    CountingLock lock;
    Options options;
    options.once = true;
    EventBlock block;
    {
        Acquisition run(udev, adc2249(), options,
                        LibraryLock{&CountingLock::lock, &CountingLock::unlock, &lock});
        ASSERT_TRUE(run.wait_started());
        ASSERT_TRUE(run.wait_ended(std::chrono::seconds(60)));
        while (run.take(block, 1000, 1 << 20, std::chrono::milliseconds(0))) {
        }
        EXPECT_TRUE(run.exhausted());
        EXPECT_FALSE(run.failure());
        EXPECT_EQ(run.firmware_id(), 0x4B4F0101);
        const Counts counts = run.counts();
        EXPECT_EQ(counts.delivered, 1000U);
        EXPECT_EQ(counts.bytes, 52000U);
        EXPECT_EQ(counts.reads, 8U); // six of 8192, one of 2848, one of 0
    }
    // Register 0, the stack, five set-up calls, the start, the stop's two
    // calls and eight reads.
    EXPECT_EQ(lock.taken, 18);
    ASSERT_EQ(block.events(), 1000U);
    EXPECT_EQ(block.width(), 13U);
    EXPECT_EQ(block.words[13 * 999] >> 16, 999U);
    EXPECT_EQ(crlink_device_close(udev), 0);
    udev = nullptr;
}

// A continuous run under the emulation's fastest trigger through a ring of
// 64 events, taken in small blocks while the drain fills it: the consumer's
// copy out of the ring, made without the lock, never meets the drain's
// writes (run it under ThreadSanitizer too), and every event comes whole and
// in order.
TEST_F(AcquisitionRun, AContinuousRunThroughASmallRingLosesAndTearsNothing) {
    setenv("CRLINK_TIMING", "trigger=max", 1);
    ASSERT_NE(attach("korven"), nullptr);
    CountingLock lock;
    Options options;
    options.ring_bytes = 64 * 14 * 4;
    options.lost_register = 14;
    options.ran_register = 15;
    Readout readout = adc2249();
    readout.layout = {LayoutKind::Fixed, 13};
    std::uint64_t taken = 0;
    bool in_order = true;
    Counts counts;
    {
        Acquisition run(udev, readout, options,
                        LibraryLock{&CountingLock::lock, &CountingLock::unlock, &lock});
        ASSERT_TRUE(run.wait_started());
        while (!run.exhausted()) {
            EventBlock block;
            if (!run.take(block, 7, 1 << 20, std::chrono::milliseconds(50))) {
                continue;
            }
            for (std::size_t e = 0; e < block.events(); ++e, ++taken) {
                const std::uint32_t header = block.words[block.offsets[e]];
                in_order = in_order && header == (((taken & 0xFFFF) << 16) | 12);
            }
            if (taken >= 100000) {
                run.stop();
            }
        }
        EXPECT_FALSE(run.failure());
        counts = run.counts();
    }
    EXPECT_TRUE(in_order);
    EXPECT_EQ(counts.delivered, taken);
    EXPECT_EQ(counts.dropped, 0U);
    EXPECT_EQ(counts.lost, 0U); // the fastest trigger waits for room
    EXPECT_EQ(counts.ran, taken);
    EXPECT_EQ(crlink_device_close(udev), 0);
    udev = nullptr;
}

TEST(Acquisition, ReadBuffersKeepKorvenDaq2249sMargin) {
    EXPECT_EQ(Acquisition::read_buffer_bytes(8192), 20000U);
    EXPECT_EQ(Acquisition::read_buffer_bytes(16384), 40000U);
    EXPECT_GE(Acquisition::read_buffer_bytes(1000) * 8192, 1000U * 20000);
}

} // namespace
