// SPDX-License-Identifier: MIT
#include "firmware_upgrade_core.h"

#include "firmware_image.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <new>
#include <optional>

void UpgradeObserver::on_programming_start(int) {}
void UpgradeObserver::on_block(int, int) {}
void UpgradeObserver::on_pause_start() {}
void UpgradeObserver::on_pause_end() {}

namespace {

constexpr std::int64_t kNanosecondsPerSecond = 1000000000;
// The pause after each block, in nanoseconds of the thread's processor time.
constexpr std::int64_t kBlockPauseNs = 30 * kNanosecondsPerSecond / 1000;
constexpr std::time_t kResetSleepSeconds = 1;
constexpr int kFirmwareIdRegister = 0;

std::int64_t thread_cpu_ns() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * kNanosecondsPerSecond + ts.tv_nsec;
}

// Busy-polls the calling thread's processor-time clock until `ns` have passed
// on it.  That clock advances only while this thread runs: a sleep would stop
// it, so the wait must be a busy poll, and other threads of the process (a
// script's, say) cannot shorten it.  When the thread is scheduled out the
// pause only lasts longer in wall time.
void pause_thread_cpu(std::int64_t ns) {
    const std::int64_t end = thread_cpu_ns() + ns;
    while (thread_cpu_ns() < end) {
    }
}

// Sleeps `seconds` to their end: a signal caught meanwhile only interrupts
// the sleep, which then goes on for the time that remains.
void sleep_fully(std::time_t seconds) {
    timespec left{.tv_sec = seconds, .tv_nsec = 0};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

// Register 0, read the settings' way; nothing when the read fails.
std::optional<long> read_firmware_id(usb_dev_handle* udev, IdRegisterRead id_read) {
    long fwid = 0;
    const int result = id_read == IdRegisterRead::Vme
                           ? VME_register_read(udev, static_cast<long>(kFirmwareIdRegister), &fwid)
                           : CAMAC_register_read(udev, kFirmwareIdRegister, &fwid);
    if (result < 0) {
        return std::nullopt;
    }
    return fwid;
}

// The bits of register 0 that are the firmware ID.
unsigned long firmware_id_bits(long fwid, IdWidth width) {
    const unsigned long all = static_cast<unsigned long>(fwid);
    return width == IdWidth::Low16Bits ? all & 0xFFFFUL : all & 0xFFFFFFFFUL;
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The image as a stream for load_image: its file, or a stream over its bytes.
// Null after setting `result`'s outcome.
File open_image(const UpgradeImage& image, UpgradeResult& result) {
    if (image.path == nullptr) {
        // A memory stream of no bytes cannot be made; it would be empty.
        if (image.bytes.empty()) {
            result.outcome = UpgradeOutcome::ImageEmpty;
            return nullptr;
        }
        File f(fmemopen(const_cast<unsigned char*>(image.bytes.data()), image.bytes.size(), "rb"));
        if (!f) {
            result.outcome = UpgradeOutcome::NoImageBuffer;
        }
        return f;
    }
    const ImageFile opened = open_image_file(image.path);
    File f(opened.file);
    if (opened.not_regular) {
        result.outcome = UpgradeOutcome::ImageNotRegular;
    } else if (!f) {
        // A path through a plain file (ENOTDIR) names no file either.
        if (opened.error == ENOENT || opened.error == ENOTDIR) {
            result.outcome = UpgradeOutcome::ImageNotFound;
        } else {
            result.outcome = UpgradeOutcome::ImageNotOpened;
            result.error_number = opened.error;
        }
    }
    return f;
}

// Loads the image into `buf` and checks it.  False after setting `result`'s
// outcome.
bool load_checked_image(const UpgradeImage& image, unsigned char* buf,
                        const UpgradeSettings& settings, bool force, UpgradeResult& result) {
    const File f = open_image(image, result);
    if (!f) {
        return false;
    }
    const ImageLoad load =
        load_image(f.get(), buf, kImageBufferSize, programmed_size(settings), &result.image_size);
    switch (load) {
    case ImageLoad::Loaded:
        return true;
    case ImageLoad::DataPastArea:
        // An image for a larger flash (the other kind's) would be cut short.
        if (force) {
            return true;
        }
        result.outcome = UpgradeOutcome::DataPastArea;
        return false;
    case ImageLoad::TooLarge:
        result.outcome = UpgradeOutcome::ImageTooLarge;
        return false;
    case ImageLoad::Empty:
        result.outcome = UpgradeOutcome::ImageEmpty;
        return false;
    case ImageLoad::Unreadable:
        result.outcome = UpgradeOutcome::ImageUnreadable;
        return false;
    }
    result.outcome = UpgradeOutcome::ImageUnreadable;
    return false;
}

// Calls the observer, keeping the first exception it throws in `result`.
template <typename Call> void notify(UpgradeResult& result, Call&& call) {
    try {
        call();
    } catch (...) {
        if (!result.observer_error) {
            result.observer_error = std::current_exception();
        }
    }
}

// Programs the settings' blocks from `image` in order, with the pause after
// each.  Stops at the first block whose programming fails.  Returns the
// index of that block, or nothing when all were programmed.
std::optional<int> program_blocks(usb_dev_handle* udev, unsigned char* image, int blocks,
                                  UpgradeObserver& observer, UpgradeResult& result) {
    unsigned char* pconfig = image;
    for (int i = 0; i < blocks; ++i) {
        if (crlink_flashblock_program(udev, pconfig) < 0) {
            return i;
        }
        pconfig += kFlashBlockSize;
        notify(result, [&] { observer.on_pause_start(); });
        pause_thread_cpu(kBlockPauseNs);
        notify(result, [&] { observer.on_pause_end(); });
        notify(result, [&] { observer.on_block(i, blocks); });
    }
    return std::nullopt;
}

} // namespace

UpgradeResult upgrade_controller(usb_dev_handle* udev, const UpgradeImage& image,
                                 const UpgradeSettings& settings, bool force,
                                 UpgradeObserver& observer) {
    UpgradeResult result;
    if (!fits_image_buffer(settings)) {
        result.outcome = UpgradeOutcome::InvalidSettings;
        return result;
    }

    // A controller of the other kind fails the settings' register read, as
    // does one whose firmware no longer answers: only a forced upgrade goes
    // on then.
    if (!force && !read_firmware_id(udev, settings.id_read)) {
        result.outcome = UpgradeOutcome::WrongKind;
        return result;
    }

    std::unique_ptr<unsigned char[]> own_buffer;
    unsigned char* buf = image.buffer;
    if (buf == nullptr) {
        own_buffer.reset(new (std::nothrow) unsigned char[kImageBufferSize]);
        buf = own_buffer.get();
        if (buf == nullptr) {
            result.outcome = UpgradeOutcome::NoImageBuffer;
            return result;
        }
    }
    if (!load_checked_image(image, buf, settings, force, result)) {
        return result;
    }

    notify(result, [&] { observer.on_programming_start(settings.blocks); });
    if (const auto failed = program_blocks(udev, buf, settings.blocks, observer, result)) {
        result.outcome = UpgradeOutcome::BlockFailed;
        result.failed_block = *failed;
        return result;
    }

    if (crlink_reset_toggle(udev) < 0) {
        result.outcome = UpgradeOutcome::ResetFailed;
        return result;
    }
    notify(result, [&] { observer.on_pause_start(); });
    sleep_fully(kResetSleepSeconds);
    notify(result, [&] { observer.on_pause_end(); });

    result.outcome = UpgradeOutcome::Completed;
    if (const auto fwid = read_firmware_id(udev, settings.id_read)) {
        result.id_read = true;
        result.firmware_id = firmware_id_bits(*fwid, settings.id_width);
    }
    return result;
}
