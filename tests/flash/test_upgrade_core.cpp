// SPDX-License-Identifier: MIT
// The upgrade of an open controller on its own (crlink_upgrade), on the
// emulation, with the real clocks and an observer that records what it
// hears: where it stops, which calls it makes, that the pauses count this
// thread's processor time and that the sleep after the reset outlasts a
// signal.  The areas are three blocks, so that a run takes about a second.
#include "emulator.h"
#include "firmware_upgrade_core.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <stdexcept>
#include <string>
#include <sys/time.h>
#include <thread>
#include <vector>

namespace {

struct Kind {
    const char* name; // CRLINK_EMULATE's word
    UpgradeSettings settings;
    unsigned long id_mask;
    long factory_id;
};

constexpr int kBlocks = 3;
const Kind kKinds[] = {
    {"korven", {"KORVEN", kBlocks, IdRegisterRead::Camac, IdWidth::Low16Bits}, 0xFFFF, 0x4B4F0101},
    {"taslin",
     {"TASLIN", kBlocks, IdRegisterRead::Vme, IdWidth::All32Bits},
     0xFFFFFFFF,
     0x54410101},
};
const Kind& kKorven = kKinds[0];
const Kind& kTaslin = kKinds[1];

std::vector<unsigned char> image_of(std::size_t size, unsigned seed) {
    std::vector<unsigned char> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<unsigned char>(seed + i * 13 + i / 256);
    }
    return bytes;
}

std::uint32_t crc32_of(const std::vector<unsigned char>& bytes) {
    std::uint32_t crc = 0xFFFFFFFF;
    for (unsigned char byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
        }
    }
    return ~crc;
}

UpgradeImage bytes_image(const std::vector<unsigned char>& bytes) {
    UpgradeImage image;
    image.bytes = bytes;
    return image;
}

std::chrono::nanoseconds thread_cpu_time() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

// Records the observer's calls: -1 for the start, then each block's index.
class Recorder : public UpgradeObserver {
  public:
    void on_programming_start(int blocks) override {
        EXPECT_EQ(blocks, kBlocks);
        events.push_back(-1);
    }
    void on_block(int index, int blocks) override {
        EXPECT_EQ(blocks, kBlocks);
        events.push_back(index);
    }
    std::vector<int> events;
};

// The events of a run that programmed the first `blocks` blocks.
std::vector<int> events_of(int blocks) {
    std::vector<int> events{-1};
    for (int i = 0; i < blocks; ++i) {
        events.push_back(i);
    }
    return events;
}

class UpgradeCore : public crtest::Emulator {
  protected:
    // Attaches a fresh controller of `kind`, with `faults`.
    void attach_kind(const Kind& kind, const std::string& faults = "") {
        ASSERT_NE(attach(kind.name, faults), nullptr);
    }

    long register0(const Kind& kind) {
        long id = -1;
        const int r = kind.settings.id_read == IdRegisterRead::Vme
                          ? VME_register_read(udev, 0L, &id)
                          : CAMAC_register_read(udev, 0, &id);
        EXPECT_EQ(r, 0);
        return id;
    }

    // The call number of the run's block `index`: discovery and open come
    // first, then the identity check.
    static std::uint64_t block_call(std::uint64_t first_call, int index) {
        return first_call + 3 + static_cast<std::uint64_t>(index);
    }
};

// A short image is padded with 0xFF; after the reset the ID of what booted
// is read, and the handle is left open for the caller to close.
TEST_F(UpgradeCore, CompletesAndReportsTheBootedIdWithTheHandleLeftOpen) {
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        attach_kind(kind);
        const std::vector<unsigned char> file = image_of(2 * 256 + 100, 5);
        std::vector<unsigned char> area = file;
        area.resize(programmed_size(kind.settings), 0xFF);

        Recorder recorder;
        const auto start = std::chrono::steady_clock::now();
        const UpgradeResult r =
            upgrade_controller(udev, bytes_image(file), kind.settings, false, recorder);
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));

        EXPECT_EQ(r.outcome, UpgradeOutcome::Completed);
        EXPECT_EQ(r.image_size, file.size());
        ASSERT_TRUE(r.id_read);
        EXPECT_EQ(r.firmware_id, crc32_of(area) & kind.id_mask);
        EXPECT_EQ(static_cast<unsigned long>(register0(kind)) & kind.id_mask, r.firmware_id);
        EXPECT_EQ(recorder.events, events_of(kBlocks));
        EXPECT_FALSE(r.observer_error);
        EXPECT_EQ(crlink_device_close(udev), 0);
        udev = nullptr;
    }
}

// A failed block ends the run at once: no reset, no other call, the old
// firmware still in place.  A failed reset is the last call too.
TEST_F(UpgradeCore, StopsAtTheFirstFailedCallWithoutAnotherCall) {
    struct Case {
        int failing_call; // from the first block; kBlocks is the reset
        UpgradeOutcome outcome;
    };
    const Case cases[] = {
        {0, UpgradeOutcome::BlockFailed},
        {kBlocks - 1, UpgradeOutcome::BlockFailed},
        {kBlocks, UpgradeOutcome::ResetFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing_call);
        const std::uint64_t k = block_call(crtest::next_call_number(), c.failing_call);
        attach_kind(kTaslin, "fail@" + std::to_string(k));
        Recorder recorder;
        const UpgradeResult r = upgrade_controller(udev, bytes_image(image_of(300, 7)),
                                                   kTaslin.settings, false, recorder);
        EXPECT_EQ(crtest::next_call_number(), k + 1);
        EXPECT_EQ(r.outcome, c.outcome);
        EXPECT_FALSE(r.id_read);
        EXPECT_EQ(r.failed_block, c.outcome == UpgradeOutcome::BlockFailed ? c.failing_call : -1);
        EXPECT_EQ(recorder.events, events_of(c.failing_call));
        EXPECT_EQ(register0(kTaslin), kTaslin.factory_id);
        crlink_device_close(udev);
        udev = nullptr;
    }
}

// What is refused before the first block: after the identity check's read
// nothing is called and the observer hears nothing.
TEST_F(UpgradeCore, RefusesBeforeProgramming) {
    const std::size_t area = programmed_size(kKorven.settings);
    std::vector<unsigned char> past_area = image_of(area, 3);
    past_area.push_back(0x12);
    struct Case {
        const char* name;
        const Kind& settings_of; // whose settings run on a KORVEN
        std::vector<unsigned char> bytes;
        const char* path;
        UpgradeOutcome outcome;
    };
    const std::string missing = testing::TempDir() + "no-such-image.bin";
    const Case cases[] = {
        {"other kind", kTaslin, image_of(area, 1), nullptr, UpgradeOutcome::WrongKind},
        {"empty", kKorven, {}, nullptr, UpgradeOutcome::ImageEmpty},
        {"too large", kKorven, image_of(kImageBufferSize + 1, 2), nullptr,
         UpgradeOutcome::ImageTooLarge},
        {"data past area", kKorven, past_area, nullptr, UpgradeOutcome::DataPastArea},
        {"missing file", kKorven, {}, missing.c_str(), UpgradeOutcome::ImageNotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        attach_kind(kKorven);
        UpgradeImage image = bytes_image(c.bytes);
        image.path = c.path;
        Recorder recorder;
        const std::uint64_t first = crtest::next_call_number();
        const UpgradeResult r =
            upgrade_controller(udev, image, c.settings_of.settings, false, recorder);
        EXPECT_EQ(crtest::next_call_number(), first + 1);
        EXPECT_EQ(r.outcome, c.outcome);
        EXPECT_TRUE(recorder.events.empty());
        if (c.outcome == UpgradeOutcome::DataPastArea) {
            EXPECT_EQ(r.image_size, past_area.size());
        }
        crlink_device_close(udev);
        udev = nullptr;
    }
}

// Two busy threads beside the upgrading one do not shorten its pauses: the
// three of them take at least 90 ms of the upgrading thread's own processor
// time.  (Counted on the process's clock they would take a third of that.)
TEST_F(UpgradeCore, PausesCountTheUpgradingThreadsProcessorTime) {
    attach_kind(kKorven);
    std::atomic<bool> stop{false};
    std::vector<std::thread> busy;
    for (int i = 0; i < 2; ++i) {
        busy.emplace_back([&stop] {
            while (!stop.load(std::memory_order_relaxed)) {
            }
        });
    }
    class Timer : public UpgradeObserver {
      public:
        explicit Timer(std::atomic<bool>& stop) : stop_(stop) {}
        void on_programming_start(int) override { start = thread_cpu_time(); }
        void on_block(int index, int blocks) override {
            if (index == blocks - 1) {
                spent = thread_cpu_time() - start;
                stop_ = true;
            }
        }
        std::chrono::nanoseconds start{}, spent{};

      private:
        std::atomic<bool>& stop_;
    } timer(stop);
    const UpgradeResult r =
        upgrade_controller(udev, bytes_image(image_of(300, 9)), kKorven.settings, false, timer);
    stop = true;
    for (std::thread& t : busy) {
        t.join();
    }
    EXPECT_EQ(r.outcome, UpgradeOutcome::Completed);
    EXPECT_GE(timer.spent, std::chrono::milliseconds(30 * kBlocks));
}

volatile std::sig_atomic_t alarms = 0;
void count_alarm(int) {
    alarms = alarms + 1;
}

// A signal caught during the sleep after the reset (a SIGALRM 300 ms after
// the last block, with a handler that returns) does not shorten it.
TEST_F(UpgradeCore, SleepsASecondAfterTheResetDespiteASignal) {
    attach_kind(kKorven);
    struct sigaction action {};
    action.sa_handler = count_alarm;
    sigemptyset(&action.sa_mask);
    struct sigaction before {};
    ASSERT_EQ(sigaction(SIGALRM, &action, &before), 0);

    class Alarm : public UpgradeObserver {
      public:
        void on_block(int index, int blocks) override {
            if (index == blocks - 1) {
                last_block = std::chrono::steady_clock::now();
                itimerval in_300ms{};
                in_300ms.it_value.tv_usec = 300000;
                EXPECT_EQ(setitimer(ITIMER_REAL, &in_300ms, nullptr), 0);
            }
        }
        std::chrono::steady_clock::time_point last_block;
    } alarm;
    alarms = 0;
    const UpgradeResult r =
        upgrade_controller(udev, bytes_image(image_of(300, 4)), kKorven.settings, false, alarm);
    const auto elapsed = std::chrono::steady_clock::now() - alarm.last_block;
    sigaction(SIGALRM, &before, nullptr);

    EXPECT_EQ(r.outcome, UpgradeOutcome::Completed);
    EXPECT_EQ(alarms, 1);
    EXPECT_GE(elapsed, std::chrono::seconds(1));
}

// An observer that throws does not stop the upgrade: every block, the reset
// and the ID read still happen, the observer still hears of each block, and
// its first exception comes back in the result.
TEST_F(UpgradeCore, AThrowingObserverNeitherStopsNorLosesItsException) {
    attach_kind(kKorven);
    class Throwing : public Recorder {
      public:
        void on_block(int index, int blocks) override {
            Recorder::on_block(index, blocks);
            throw std::runtime_error("block " + std::to_string(index));
        }
    } throwing;
    const UpgradeResult r =
        upgrade_controller(udev, bytes_image(image_of(300, 6)), kKorven.settings, false, throwing);
    EXPECT_EQ(r.outcome, UpgradeOutcome::Completed);
    EXPECT_TRUE(r.id_read);
    EXPECT_EQ(throwing.events, events_of(kBlocks));
    ASSERT_TRUE(r.observer_error);
    try {
        std::rethrow_exception(r.observer_error);
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "block 0");
    }
}

} // namespace
