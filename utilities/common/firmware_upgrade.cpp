// SPDX-License-Identifier: MIT
#include "firmware_upgrade.h"

#include "firmware_image.h"
#include "first_controller.h"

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
constexpr long block_pause_ticks = 30 * static_cast<long>(CLOCKS_PER_SEC) / 1000;
constexpr int dots_per_line = 64;
constexpr unsigned reset_sleep_seconds = 1;
constexpr int firmware_id_register = 0;

constexpr char usage_message[] = "\n\n Must provide a firmware file name as an argument\n\n";
constexpr char banner_rule[] =
    "\n*************************************************************************\n\n";
// Capitalised as it always was: kept byte for byte, since scripts match it.
constexpr char file_not_found[] = "\n File not Found\n";
constexpr char file_not_opened[] = "\n Firmware file could not be opened: %s\n";
constexpr char file_too_large[] = "\n Firmware file too large\n";
constexpr char file_empty[] = "\n Firmware file is empty\n";
constexpr char file_unreadable[] = "\n Firmware file could not be read\n";
constexpr char no_buffer[] = "\n Unable to allocate the firmware image buffer\n";
constexpr char result_format[] = "\n\nThe New Firmware ID is %lx\n\n\n";
constexpr char id_unread[] = "\n\nThe New Firmware ID could not be read\n\n\n";
constexpr char wrong_kind_format[] =
    "\n The controller found is not a %s, or its firmware does not answer: nothing was "
    "programmed.\n For a %s whose firmware no longer answers, --force skips this check.\n";
constexpr char block_failed_format[] =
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
        pconfig += flash_block_size;
        pause_ticks(block_pause_ticks);
        std::fputs(".", stdout);
        if (i % dots_per_line == dots_per_line - 1) {
            std::fputs("\n", stdout);
            std::fflush(stdout);
        }
    }
    return std::nullopt;
}

// Register 0, read the variant's way; nothing when the read fails.
std::optional<long> read_firmware_id(usb_dev_handle* udev, IdRegisterRead id_read) {
    long fwid = 0;
    const int result = id_read == IdRegisterRead::vme
                           ? VME_register_read(udev, static_cast<long>(firmware_id_register), &fwid)
                           : CAMAC_register_read(udev, firmware_id_register, &fwid);
    if (result < 0) {
        return std::nullopt;
    }
    return fwid;
}

// The image file, or null after its message.  Held open until the process
// ends, like the controller on an early stop.
std::FILE* open_image(const char* name) {
    std::FILE* fptr = std::fopen(name, "rb");
    if (fptr == nullptr) {
        if (errno == ENOENT) {
            std::fputs(file_not_found, stdout);
        } else {
            std::printf(file_not_opened, std::strerror(errno));
        }
    }
    return fptr;
}

const char* refusal_message(ImageLoad load) {
    switch (load) {
    case ImageLoad::too_large:
        return file_too_large;
    case ImageLoad::empty:
        return file_empty;
    case ImageLoad::unreadable:
        return file_unreadable;
    case ImageLoad::loaded:
        break;
    }
    return nullptr;
}

} // namespace

int firmware_upgrade(const ToolOptions& options, const UpgradeVariant& variant) {
    if (options.files.size() != 1) {
        std::fputs(usage_message, stdout);
        return 0;
    }

    const std::unique_ptr<unsigned char[]> image(
        new (std::nothrow) unsigned char[image_buffer_size]);
    if (!image) {
        std::fputs(no_buffer, stdout);
        return 0;
    }

    std::fputs(banner_rule, stdout);
    std::fputs(variant.title, stdout);

    crlink_device_type devices[CRLINK_MAX_DEVICES];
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
        std::printf(wrong_kind_format, variant.kind, variant.kind);
        crlink_device_close(udev);
        return 0;
    }

    std::FILE* fptr = open_image(options.files[0]);
    if (fptr == nullptr) {
        return 0;
    }

    const std::size_t programmed_size = static_cast<std::size_t>(variant.blocks) * flash_block_size;
    const ImageLoad load = load_image(fptr, image.get(), image_buffer_size, programmed_size);
    if (load != ImageLoad::loaded) {
        std::fputs(refusal_message(load), stdout);
        return 0;
    }

    std::fputs("\n", stdout);
    if (const auto failed = program_blocks(udev, image.get(), variant.blocks)) {
        std::printf(block_failed_format, *failed + 1, variant.blocks);
        crlink_device_close(udev);
        return 0;
    }

    crlink_reset_toggle(udev);
    sleep(reset_sleep_seconds);

    if (const auto fwid = read_firmware_id(udev, variant.id_read)) {
        std::printf(result_format, static_cast<unsigned long>(*fwid) & variant.id_mask);
    } else {
        std::fputs(id_unread, stdout);
    }

    crlink_device_close(udev);
    return 1;
}
