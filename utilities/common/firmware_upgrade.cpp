// SPDX-License-Identifier: MIT
#include "firmware_upgrade.h"

#include "controller_choice.h"
#include "crlink_trace_protect.h"
#include "firmware_image.h"

#include <libcrlink.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <optional>
#include <unistd.h>

namespace {

// The pause after each block: 30 ms of processor time, which is 30000 ticks
// of std::clock at the 1000000 CLOCKS_PER_SEC that POSIX fixes.
constexpr long kBlockPauseTicks = 30 * static_cast<long>(CLOCKS_PER_SEC) / 1000;
constexpr int kDotsPerLine = 64;
constexpr unsigned kResetSleepSeconds = 1;
constexpr int kFirmwareIdRegister = 0;

constexpr char kUsageMessage[] = "\n\n Must provide a firmware file name as an argument\n\n";
constexpr char kBannerRule[] =
    "\n*************************************************************************\n\n";
// Capitalised as it always was: kept byte for byte, since scripts match it.
constexpr char kFileNotFound[] = "\n File not Found\n";
constexpr char kFileNotOpened[] = "\n Firmware file could not be opened: %s\n";
constexpr char kFileTooLarge[] = "\n Firmware file too large\n";
constexpr char kFileEmpty[] = "\n Firmware file is empty\n";
constexpr char kFileUnreadable[] = "\n Firmware file could not be read\n";
constexpr char kFileNotRegular[] = "\n Firmware file is not a regular file\n";
constexpr char kNoBuffer[] = "\n Unable to allocate the firmware image buffer\n";
constexpr char kResultFormat[] = "\n\nThe New Firmware ID is %lx\n\n\n";
constexpr char kIdUnread[] = "\n\nThe New Firmware ID could not be read\n\n\n";
constexpr char kWrongKindFormat[] =
    "\n The controller found is not a %s, or its firmware does not answer: nothing was "
    "programmed.\n For a %s whose firmware no longer answers, --force skips this check.\n";
constexpr char kDataPastAreaFormat[] =
    "\n Firmware file holds %zu bytes, with data past the %zu bytes that a %s's flash takes: "
    "nothing was programmed.\n --force programs its first %zu bytes and leaves out the rest.\n";
constexpr char kResetFailed[] =
    "\n The flash was programmed, but the controller did not restart: power-cycle it, then "
    "check its firmware ID.\n";
constexpr char kBlockFailedFormat[] =
    "\n Programming block %d of %d failed; the controller was not reset. Run the upgrade "
    "again before switching it off.\n";

// Busy-polls the processor-time clock until `ticks` have passed since the
// call.  The pause is counted on the processor-time clock, and that clock
// advances only while this process runs: a sleep would stop it, so the wait
// must be a busy poll.  Counted this way a pause is never cut short; when the
// process is scheduled out it only lasts longer in wall time.
void pause_ticks(long ticks) {
    const long t1 = static_cast<long>(std::clock()) + ticks;
    while (static_cast<long>(std::clock()) < t1) {
    }
}

// Programs `blocks` blocks from `image` in order, writing a dot after each
// and a line feed after every 64th; each full line is flushed, so that a log
// or a pipe shows how far programming got.  Stops at the first block whose
// programming fails, without its dot.  Returns the index of that block, or
// nothing when all were programmed.
std::optional<int> program_blocks(usb_dev_handle* udev, unsigned char* image, int blocks) {
    unsigned char* pconfig = image;
    for (int i = 0; i < blocks; ++i) {
        if (crlink_flashblock_program(udev, pconfig) < 0) {
            return i;
        }
        pconfig += kFlashBlockSize;
        pause_ticks(kBlockPauseTicks);
        std::fputs(".", stdout);
        if (i % kDotsPerLine == kDotsPerLine - 1) {
            std::fputs("\n", stdout);
            std::fflush(stdout);
        }
    }
    return std::nullopt;
}

// Register 0, read the variant's way; nothing when the read fails.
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

// The image file, or null after its message.  Held open until the process
// ends, like the controller on an early stop.
std::FILE* open_image(const char* name) {
    const ImageFile image = open_image_file(name);
    if (image.not_regular) {
        std::fputs(kFileNotRegular, stdout);
    } else if (image.file == nullptr) {
        // A path through a plain file (ENOTDIR) names no file either.
        if (image.error == ENOENT || image.error == ENOTDIR) {
            std::fputs(kFileNotFound, stdout);
        } else {
            std::printf(kFileNotOpened, std::strerror(image.error));
        }
    }
    return image.file;
}

// The bits of register 0 that the result line shows.
unsigned long shown_id(long fwid, IdWidth width) {
    const unsigned long all = static_cast<unsigned long>(fwid);
    return width == IdWidth::Low16Bits ? all & 0xFFFFUL : all & 0xFFFFFFFFUL;
}

const char* refusal_message(ImageLoad load) {
    switch (load) {
    case ImageLoad::TooLarge:
        return kFileTooLarge;
    case ImageLoad::Empty:
        return kFileEmpty;
    case ImageLoad::Unreadable:
        return kFileUnreadable;
    case ImageLoad::Loaded:
    case ImageLoad::DataPastArea: // named with its sizes by the caller
        break;
    }
    return nullptr;
}

} // namespace

int firmware_upgrade(const ToolOptions& options, const UpgradeVariant& variant) {
    if (options.files.size() != 1) {
        std::fputs(kUsageMessage, stdout);
        return 0;
    }

    const std::unique_ptr<unsigned char[]> image(
        new (std::nothrow) unsigned char[kImageBufferSize]);
    if (!image) {
        std::fputs(kNoBuffer, stdout);
        return 0;
    }

    std::fputs(kBannerRule, stdout);
    std::fputs(variant.title, stdout);

    crlink_trace_protect_file(options.files[0]);
    crlink_device_type devices[kDeviceTableEntries];
    discover_controllers(devices);

    if (variant.second_rule != nullptr) {
        std::fputs(variant.second_rule, stdout);
    }

    usb_dev_handle* udev = open_chosen_controller(devices, options.controller);
    if (udev == nullptr) {
        std::fputs(variant.open_failure, stdout);
        return 0;
    }

    // A controller of the other kind fails the variant's register read, as
    // does one whose firmware no longer answers: only --force goes on then.
    if (!options.force && !read_firmware_id(udev, variant.id_read)) {
        std::printf(kWrongKindFormat, variant.kind, variant.kind);
        crlink_device_close(udev);
        return 0;
    }

    std::FILE* fptr = open_image(options.files[0]);
    if (fptr == nullptr) {
        return 0;
    }

    const std::size_t programmed_size = static_cast<std::size_t>(variant.blocks) * kFlashBlockSize;
    std::size_t file_size = 0;
    const ImageLoad load =
        load_image(fptr, image.get(), kImageBufferSize, programmed_size, &file_size);
    if (const char* refusal = refusal_message(load)) {
        std::fputs(refusal, stdout);
        return 0;
    }
    // An image for a larger flash (the other kind's) would be cut short.
    if (load == ImageLoad::DataPastArea && !options.force) {
        std::printf(kDataPastAreaFormat, file_size, programmed_size, variant.kind, programmed_size);
        return 0;
    }

    std::fputs("\n", stdout);
    if (const auto failed = program_blocks(udev, image.get(), variant.blocks)) {
        std::printf(kBlockFailedFormat, *failed + 1, variant.blocks);
        crlink_device_close(udev);
        return 0;
    }

    if (crlink_reset_toggle(udev) < 0) {
        std::fputs(kResetFailed, stdout);
        crlink_device_close(udev);
        return 0;
    }
    sleep(kResetSleepSeconds);

    if (const auto fwid = read_firmware_id(udev, variant.id_read)) {
        std::printf(kResultFormat, shown_id(*fwid, variant.id_width));
    } else {
        std::fputs(kIdUnread, stdout);
    }

    crlink_device_close(udev);
    return 1;
}
