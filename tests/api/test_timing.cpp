// SPDX-License-Identifier: MIT
// CRLINK_TIMING: the KORVEN's continuous trigger, the wait of a bulk read,
// the round trip of each call and the time of each stack command.  Times are
// measured around the calls, so every bound holds on a busy machine too.
#include "emulator.h"

#include <timing.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace crtest {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kBlock = 8192;
constexpr int kLost = 14;
constexpr int kRan = 15;
constexpr int kAdcWords = 12;
constexpr long kFull = 4 * 1024 * 1024; // the acquisition buffer's bytes

long naf(int n, int a, int f) {
    return n * 512 + a * 32 + f;
}

// korven_daq_2249's stack: the twelve ADC channels with F2, then its two ends.
std::vector<long> adc_stack() {
    std::vector<long> stack = {14};
    for (int a = 0; a < kAdcWords; ++a) {
        stack.push_back(naf(3, a, 2));
    }
    stack.push_back(0x10);
    stack.push_back(0xFFFF);
    return stack;
}

// 255 reads of station 1's register: 1024-byte events, 4096 of which fill
// the buffer.
std::vector<long> long_stack() {
    std::vector<long> stack(256, naf(1, 0, 0));
    stack[0] = 255;
    return stack;
}

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// One event as the buffer held it.
struct Event {
    std::uint32_t number; // the header's, modulo 65536
    std::vector<std::uint32_t> data;
};

class Timing : public Emulator {
  protected:
    void TearDown() override {
        crlink_register_write(udev, 1, 0);
        Emulator::TearDown();
    }

    // A fresh KORVEN under CRLINK_TIMING=`timing`, with `stack` loaded.
    void attach_timed(const std::string& timing, std::vector<long> stack) {
        setenv("CRLINK_TIMING", timing.c_str(), 1);
        ASSERT_NE(attach("korven"), nullptr);
        ASSERT_EQ(crlink_stack_write(udev, 2, stack.data()), 0);
    }

    long reg(int address) {
        long value = -1;
        EXPECT_EQ(CAMAC_register_read(udev, address, &value), 0);
        return value;
    }

    // A bulk read of `length` bytes, appended to `stream_`.
    int read(int length, int timeout) {
        std::vector<unsigned char> block(static_cast<std::size_t>(length));
        const int got = crlink_bulk_read(udev, block.data(), length, timeout);
        EXPECT_GE(got, 0);
        EXPECT_LE(got, length);
        stream_.insert(stream_.end(), block.begin(), block.begin() + std::max(got, 0));
        return got;
    }

    // Reads until a read returns 0, in pieces that end inside words and
    // across the end of the controller's ring.
    void drain() {
        while (read(kBlock - 1, 1) > 0) {
        }
    }

    // The events read so far: the whole stream, cut by the headers.
    std::vector<Event> events() const {
        EXPECT_EQ(stream_.size() % 4, 0u);
        std::vector<std::uint32_t> words(stream_.size() / 4);
        for (std::size_t i = 0; i < words.size(); ++i) {
            words[i] = stream_[4 * i] | stream_[4 * i + 1] << 8 | stream_[4 * i + 2] << 16 |
                       static_cast<std::uint32_t>(stream_[4 * i + 3]) << 24;
        }
        std::vector<Event> cut;
        for (std::size_t at = 0; at < words.size();) {
            const std::size_t count = words[at] & 0xFFFF;
            EXPECT_LE(at + 1 + count, words.size()) << "a torn event at word " << at;
            const auto first = words.begin() + static_cast<std::ptrdiff_t>(at + 1);
            cut.push_back(
                {words[at] >> 16,
                 std::vector<std::uint32_t>(first, first + static_cast<std::ptrdiff_t>(std::min(
                                                               count, words.size() - at - 1)))});
            at += 1 + count;
        }
        return cut;
    }

    std::vector<unsigned char> stream_;
};

// The 2249's data for event `number`: X and Q set, the conversions of
// channels 0 to 11.
void expect_adc_event(const Event& event, std::uint64_t number) {
    ASSERT_EQ(event.number, number & 0xFFFF);
    ASSERT_EQ(event.data.size(), static_cast<std::size_t>(kAdcWords));
    for (int c = 0; c < kAdcWords; ++c) {
        const auto conversion = static_cast<std::uint32_t>((37 * number + 83 * c + 200) % 1024);
        ASSERT_EQ(event.data[static_cast<std::size_t>(c)], 3u << 24 | conversion)
            << "event " << number << " channel " << c;
    }
}

TEST_F(Timing, RateTriggerDeliversEveryEventInOrderAndWhole) {
    attach_timed("trigger=2000", adc_stack());
    const auto before_start = Clock::now();
    ASSERT_EQ(crlink_register_write(udev, 1, 1), 0);
    const auto after_start = Clock::now();
    while (Clock::now() - after_start < milliseconds(300)) {
        read(kBlock, 100);
    }
    const auto before_stop = Clock::now();
    ASSERT_EQ(crlink_register_write(udev, 1, 0), 0);
    const auto after_stop = Clock::now();
    drain();

    const auto ran = static_cast<std::uint64_t>(reg(kRan));
    EXPECT_EQ(reg(kLost), 0);
    const std::vector<Event> read_events = events();
    ASSERT_EQ(read_events.size(), ran);
    for (std::uint64_t k = 0; k < ran; ++k) {
        expect_adc_event(read_events[k], k);
    }
    // Trigger k comes (k+1)/2000 s after the start.
    EXPECT_GE(ran + 1, static_cast<std::uint64_t>(2000 * seconds(before_stop - after_start)));
    EXPECT_LE(ran, static_cast<std::uint64_t>(2000 * seconds(after_stop - before_start)) + 1);
}

TEST_F(Timing, ASlowReaderLosesEventsAndTheCountsSayExactlyWhich) {
    // 20000 events a second of 1024 bytes fill the 4 MiB in 0.2 s.
    attach_timed("trigger=20000", long_stack());
    ASSERT_EQ(crlink_register_write(udev, 1, 1), 0);
    for (int pause = 0; pause < 3; ++pause) {
        std::this_thread::sleep_for(milliseconds(250));
        for (int i = 0; i < 200; ++i) {
            read(kBlock + 5, 100);
        }
    }
    ASSERT_EQ(crlink_register_write(udev, 1, 0), 0);
    const long ran = reg(kRan);
    const long lost = reg(kLost);
    drain();
    EXPECT_GT(lost, 0);
    EXPECT_LT(lost, ran);
    EXPECT_LT(crlink_register_write(udev, kLost, 0), 0) << "read only under a trigger";
    EXPECT_LT(crlink_register_write(udev, kRan, 0), 0);

    // Every event whole; the gaps in the numbers are the lost events.
    const std::vector<Event> read_events = events();
    ASSERT_EQ(static_cast<long>(read_events.size()) + lost, ran);
    std::uint64_t number = 0; // unwrapped
    std::uint64_t gaps = 0;
    for (std::size_t i = 0; i < read_events.size(); ++i) {
        const std::uint64_t next =
            i == 0 ? read_events[0].number : number + ((read_events[i].number - number) & 0xFFFF);
        ASSERT_TRUE(i == 0 || next > number) << "event " << i;
        gaps += next - (i == 0 ? 0 : number + 1);
        number = next;
        ASSERT_EQ(read_events[i].data, std::vector<std::uint32_t>(255, 3u << 24));
    }
    gaps += static_cast<std::uint64_t>(ran) - 1 - number; // lost after the last one read
    EXPECT_EQ(gaps, static_cast<std::uint64_t>(lost));
}

TEST_F(Timing, MaxTriggerKeepsTheBufferFullAndAStopEndsTheEvents) {
    attach_timed("trigger=max", adc_stack());
    ASSERT_EQ(crlink_register_write(udev, 1, 1), 0);
    ASSERT_EQ(read(kBlock, 100), kBlock);
    ASSERT_EQ(crlink_register_write(udev, 1, 0), 0);
    const long ran = reg(kRan);
    std::this_thread::sleep_for(milliseconds(20));
    EXPECT_EQ(reg(kRan), ran) << "no event after the stop";
    drain();
    // Full when the stop looked: no room left for one more event of the
    // longest the stack can make (15 words).
    EXPECT_GT(stream_.size() - kBlock, kFull - 60);
    const std::vector<Event> read_events = events();
    ASSERT_EQ(static_cast<long>(read_events.size()), ran);
    EXPECT_EQ(reg(kLost), 0);
    expect_adc_event(read_events.back(), static_cast<std::uint64_t>(ran - 1));

    // A start begins the counts again.
    ASSERT_EQ(crlink_register_write(udev, 1, 1), 0);
    ASSERT_EQ(crlink_register_write(udev, 1, 1), 0) << "a second 1 changes nothing";
    EXPECT_EQ(reg(kRan), (kFull - 60) / 52 + 1) << "an empty buffer filled";
    EXPECT_EQ(reg(kLost), 0);
}

TEST_F(Timing, ADiscoveryThatChangesTheTimingCarriesTheRunOnOrEndsIt) {
    attach_timed("trigger=max", adc_stack());
    ASSERT_EQ(crlink_register_write(udev, 1, 1), 0);
    const long full = reg(kRan);
    ASSERT_GT(full, 0);
    setenv("CRLINK_TIMING", "trigger=1000", 1);
    ASSERT_EQ(crlink_devices_find(devices), 1) << "the same controller, the run going on";
    EXPECT_GE(reg(kRan), full) << "its counts kept";
    EXPECT_LT(crlink_register_write(udev, kLost, 0), 0);

    setenv("CRLINK_TIMING", "", 1);
    ASSERT_EQ(crlink_devices_find(devices), 1);
    EXPECT_EQ(crlink_register_write(udev, kLost, 0), 0) << "no trigger, no run: storage again";
    drain();
    EXPECT_GE(static_cast<long>(events().size()), full) << "what the buffer held is kept";
    const auto before = Clock::now();
    EXPECT_EQ(read(kBlock, 5000), 0);
    EXPECT_LT(Clock::now() - before, milliseconds(4000)) << "without a trigger nothing waits";
}

TEST_F(Timing, AReadOfAnEmptyBufferWaitsForTheNextEventAtMostItsTimeOut) {
    attach_timed("trigger=2", adc_stack()); // one event every 500 ms
    const auto before_start = Clock::now();
    ASSERT_EQ(crlink_register_write(udev, 1, 1), 0);
    EXPECT_EQ(read(kBlock, 5000), 52) << "the first event, 500 ms after the start";
    const auto first = Clock::now() - before_start;
    EXPECT_GE(first, milliseconds(500));
    EXPECT_LT(first, milliseconds(4500)) << "not the whole time-out";

    auto before = Clock::now();
    EXPECT_EQ(read(kBlock, 50), 0) << "the next event is 500 ms away";
    EXPECT_GE(Clock::now() - before, milliseconds(50));
    EXPECT_EQ(read(kBlock, 0), 0) << "a time-out of 0 does not wait";

    ASSERT_EQ(crlink_register_write(udev, 1, 0), 0);
    before = Clock::now();
    EXPECT_EQ(read(kBlock, 100), 0) << "after the stop a read waits out its time-out";
    EXPECT_GE(Clock::now() - before, milliseconds(100));
}

TEST_F(Emulator, WithoutATriggerAnEmptyReadAnswersAtOnceAndRegisters14And15AreStorage) {
    setenv("CRLINK_TIMING", "latency=0", 1);
    ASSERT_NE(attach("korven"), nullptr);
    std::vector<unsigned char> block(kBlock);
    const auto before = Clock::now();
    EXPECT_EQ(crlink_bulk_read(udev, block.data(), kBlock, 10000), 0);
    EXPECT_LT(Clock::now() - before, milliseconds(5000));
    for (const int address : {kLost, kRan}) {
        long value = 0;
        ASSERT_EQ(crlink_register_write(udev, address, 0x1234), 0);
        ASSERT_EQ(CAMAC_register_read(udev, address, &value), 0);
        EXPECT_EQ(value, 0x1234);
    }
}

TEST_F(Timing, ATriggerFasterThanTheStackLosesTheTriggersThatFindItBusy) {
    // Triggers every 100 us; an event of twelve commands at 10 us takes 120:
    // trigger k+1 comes while event k runs, so every second one is lost.
    attach_timed("trigger=10000,cycle=10", adc_stack());
    ASSERT_EQ(crlink_register_write(udev, 1, 1), 0);
    std::this_thread::sleep_for(milliseconds(100));
    ASSERT_EQ(crlink_register_write(udev, 1, 0), 0);
    const long ran = reg(kRan);
    EXPECT_GT(ran, 10);
    EXPECT_EQ(reg(kLost), ran / 2);
    drain();
    const std::vector<Event> read_events = events();
    ASSERT_EQ(static_cast<long>(read_events.size()), ran - ran / 2);
    for (std::size_t i = 0; i < read_events.size(); ++i) {
        expect_adc_event(read_events[i], 2 * i);
    }
}

TEST_F(Timing, TheStackRunsEventsNoFasterThanItsCommandsAllow) {
    attach_timed("trigger=max,cycle=10", adc_stack()); // 120 us an event
    const auto before_start = Clock::now();
    ASSERT_EQ(crlink_register_write(udev, 1, 1), 0);
    const auto after_start = Clock::now();
    std::this_thread::sleep_for(milliseconds(200));
    const auto before_look = Clock::now();
    const long ran = reg(kRan);
    const auto after_look = Clock::now();
    const double per_event = 120e-6;
    EXPECT_LE(ran, static_cast<long>(seconds(after_look - before_start) / per_event) + 1);
    EXPECT_GE(ran + 1, static_cast<long>(seconds(before_look - after_start) / per_event));
}

TEST_F(Emulator, EveryCallTakesItsRoundTrip) {
    setenv("CRLINK_TIMING", "latency=2000", 1);
    ASSERT_NE(attach("korven"), nullptr);
    constexpr int kCalls = 50;
    const auto before = Clock::now();
    for (int i = 0; i < kCalls; ++i) {
        ASSERT_EQ(camac_read(udev, 1, 0, 0).result, 0);
    }
    const auto took = Clock::now() - before;
    // Less at most the millisecond that a late return of the open makes up.
    EXPECT_GE(took, milliseconds(2 * kCalls - 1));
    EXPECT_LT(took, milliseconds(20 * kCalls)) << "a busy machine's bound";
}

TEST_F(Emulator, BadTimingItemsAreReportedAndTheRestApplies) {
    const struct {
        const char* timing;
        const char* named; // "" for no message
        bool triggered;
    } cases[] = {
        {"trigger=fast", "bad trigger \"fast\"", false},
        {"trigger=0", "\"0\"", false},
        {"trigger=1000000001", "\"1000000001\"", false},
        {"trigger=MAX", "\"MAX\"", false},
        {"trigger=2.5", "\"2.5\"", false},
        {"trigger", "bad trigger \"\"", false},
        {"trigger=max,latency=-1", "bad latency \"-1\"", true},
        {"trigger=max,latency=1000001", "\"1000001\"", true},
        {"trigger=max,cycle=1us", "bad cycle \"1us\"", true},
        {"trigger=max,speed=3", "unknown key \"speed\"", true},
        {"trigger=max,trigger=x", "\"x\"", true},
        {"trigger=max,sl\x1b[2Jow", "\"sl\\x1b[2Jow\"", true},
        // Blanks around items, keys and values, and empty items, are ignored.
        {" trigger = max , ,latency= 0 ,", "", true},
        {",", "", false},
        {"", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.timing);
        setenv("CRLINK_TIMING", c.timing, 1);
        testing::internal::CaptureStderr();
        ASSERT_NE(attach("korven"), nullptr);
        const std::string err = testing::internal::GetCapturedStderr();
        if (*c.named) {
            EXPECT_NE(err.find("crlink: CRLINK_TIMING: "), std::string::npos) << err;
            EXPECT_NE(err.find(c.named), std::string::npos) << err;
            EXPECT_NE(err.find("; ignored\n"), std::string::npos) << err;
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        } else {
            EXPECT_EQ(err, "");
        }
        // Register 14 is read only under a trigger.
        EXPECT_EQ(crlink_register_write(udev, kLost, 1) < 0, c.triggered);
        crlink_device_close(udev);
        udev = nullptr;
    }
    // As for CRLINK_FAULTS, five bad items are said and the rest counted.
    setenv("CRLINK_TIMING", "a,b,c,trigger=max,d,e,f,g", 1);
    testing::internal::CaptureStderr();
    ASSERT_NE(attach("korven"), nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 6) << err;
    EXPECT_NE(err.find("crlink: CRLINK_TIMING: 2 more bad items; ignored\n"), std::string::npos)
        << err;
    EXPECT_LT(crlink_register_write(udev, kLost, 1), 0) << "the good item applies";
}

// The schedule of trigger=HZ is exact: trigger k comes at its time and is
// counted from then on, for small and large numbers alike.
TEST(TriggerSchedule, CountsEachTriggerFromItsTimeOn) {
    using crlink::emu::Nanoseconds;
    for (const std::uint32_t rate : {1u, 3u, 7u, 1000u, 999999937u, 1000000000u}) {
        for (const std::uint64_t k :
             {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{2}, std::uint64_t{rate} - 1,
              std::uint64_t{rate}, std::uint64_t{123456789}, std::uint64_t{rate} * 1000000}) {
            SCOPED_TRACE(testing::Message() << "rate " << rate << " trigger " << k);
            const Nanoseconds at = crlink::emu::trigger_time(k, rate);
            EXPECT_EQ(crlink::emu::triggers_by(at, rate), k + 1);
            EXPECT_EQ(crlink::emu::triggers_by(at - Nanoseconds{1}, rate), k);
        }
    }
    EXPECT_EQ(crlink::emu::trigger_time(0, 1000), std::chrono::milliseconds(1));
    EXPECT_EQ(crlink::emu::triggers_by(Nanoseconds{-5}, 1000), 0u);
}

} // namespace
} // namespace crtest
