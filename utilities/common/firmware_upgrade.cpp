// SPDX-License-Identifier: MIT
#include "firmware_upgrade.h"

#include "controller_choice.h"
#include "crlink_trace_protect.h"

#include <libcrlink.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>

namespace {

// Runs one upgrade from the parsed options to the exit status: it discovers the controllers, opens
// the chosen one, has upgrade_controller load and program the image, and turns the outcome into a
// message on standard output. The variant supplies the wording and settings that differ between
// controllers. Progress comes back through DotsObserver while blocks are written. A completed
// upgrade returns 1 and every other path returns 0.
constexpr int kDotsPerLine = 64;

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
// Takes the controller kind twice, once for each %s.
constexpr char kWrongKindFormat[] =
    "\n The controller found is not a %s, or its firmware does not answer: nothing was "
    "programmed.\n For a %s whose firmware no longer answers, --force skips this check.\n";
// Takes the file's size, the area's size, the kind and the area's size again, in that order; the
// sizes are std::size_t, hence %zu.
constexpr char kDataPastAreaFormat[] =
    "\n Firmware file holds %zu bytes, with data past the %zu bytes that a %s's flash takes: "
    "nothing was programmed.\n --force programs its first %zu bytes and leaves out the rest.\n";
constexpr char kResetFailed[] =
    "\n The flash was programmed, but the controller did not restart: power-cycle it, then "
    "check its firmware ID.\n";
constexpr char kBlockFailedFormat[] =
    "\n Programming block %d of %d failed; the controller was not reset. Run the upgrade "
    "again before switching it off.\n";

// The progress as the tools show it: a line feed before the first block, a
// dot after each and a line feed after every 64th.  Each full line is
// flushed, so that a log or a pipe shows how far programming got; a block
// that fails gets no dot.
class DotsObserver final : public UpgradeObserver {
  public:
    void on_programming_start(int) override { std::fputs("\n", stdout); }
    void on_block(int index, int) override {
        std::fputs(".", stdout);
        // Indexes count from 0, so block 63 ends the first line. 512 blocks make 8 full lines; 830
        // make 12 and leave 62 dots on a line that the closing message's leading line feeds end.
        if (index % kDotsPerLine == kDotsPerLine - 1) {
            std::fputs("\n", stdout);
            std::fflush(stdout);
        }
    }
};

void print_completed(const UpgradeResult& result, const UpgradeSettings& /*settings*/) {
    if (result.id_read) {
        std::printf(kResultFormat, result.firmware_id);
    } else {
        std::fputs(kIdUnread, stdout);
    }
}

void print_wrong_kind(const UpgradeResult& /*result*/, const UpgradeSettings& settings) {
    std::printf(kWrongKindFormat, settings.kind, settings.kind);
}

void print_block_failed(const UpgradeResult& result, const UpgradeSettings& settings) {
    std::printf(kBlockFailedFormat, result.failed_block + 1, settings.blocks);
}

void print_image_not_opened(const UpgradeResult& result, const UpgradeSettings& /*settings*/) {
    std::printf(kFileNotOpened, std::strerror(result.error_number));
}

void print_data_past_area(const UpgradeResult& result, const UpgradeSettings& settings) {
    const std::size_t area = programmed_size(settings);
    std::printf(kDataPastAreaFormat, result.image_size, area, settings.kind, area);
}

// What the tools say of an outcome, and whether they close the controller
// after it.  The controller stays open, as the process ends, when the image
// is refused before programming.
struct OutcomeMessage {
    UpgradeOutcome outcome;
    bool closes_controller;
    const char* text; // the message as it stands, or null: `print` writes it
    void (*print)(const UpgradeResult& result, const UpgradeSettings& settings);
};

// clang-format off
constexpr OutcomeMessage kOutcomeMessages[] = {
    {UpgradeOutcome::Completed,       true,  nullptr,          print_completed},
    {UpgradeOutcome::WrongKind,       true,  nullptr,          print_wrong_kind},
    {UpgradeOutcome::ImageNotFound,   false, kFileNotFound,    nullptr},
    {UpgradeOutcome::ImageNotOpened,  false, nullptr,          print_image_not_opened},
    {UpgradeOutcome::ImageNotRegular, false, kFileNotRegular,  nullptr},
    {UpgradeOutcome::ImageTooLarge,   false, kFileTooLarge,    nullptr},
    {UpgradeOutcome::ImageEmpty,      false, kFileEmpty,       nullptr},
    {UpgradeOutcome::ImageUnreadable, false, kFileUnreadable,  nullptr},
    {UpgradeOutcome::DataPastArea,    false, nullptr,          print_data_past_area},
    {UpgradeOutcome::NoImageBuffer,   false, kNoBuffer,        nullptr},
    // The tools' settings fit the buffer: for them this is a buffer they lack.
    {UpgradeOutcome::InvalidSettings, false, kNoBuffer,        nullptr},
    {UpgradeOutcome::BlockFailed,     true,  nullptr,          print_block_failed},
    {UpgradeOutcome::ResetFailed,     true,  kResetFailed,     nullptr},
};
// clang-format on

// One row for each outcome, in UpgradeOutcome's order (ResetFailed is its
// last), each with a text or a way to print it.
constexpr bool one_row_per_outcome() {
    if (std::size(kOutcomeMessages) != static_cast<std::size_t>(UpgradeOutcome::ResetFailed) + 1) {
        return false;
    }
    for (std::size_t i = 0; i < std::size(kOutcomeMessages); ++i) {
        const OutcomeMessage& row = kOutcomeMessages[i];
        if (static_cast<std::size_t>(row.outcome) != i ||
            (row.text == nullptr) == (row.print == nullptr)) {
            return false;
        }
    }
    return true;
}
static_assert(one_row_per_outcome(), "kOutcomeMessages: one row per UpgradeOutcome, in its order");

const OutcomeMessage* message_of(UpgradeOutcome outcome) {
    for (const OutcomeMessage& row : kOutcomeMessages) {
        if (row.outcome == outcome) {
            return &row;
        }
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

    const UpgradeSettings& settings = variant.settings;
    UpgradeImage file;
    file.path = options.files[0];
    file.buffer = image.get();
    DotsObserver dots;
    const UpgradeResult result = upgrade_controller(udev, file, settings, options.force, dots);

    const OutcomeMessage* message = message_of(result.outcome);
    if (message == nullptr) {
        return 0;
    }
    if (message->text != nullptr) {
        std::fputs(message->text, stdout);
    } else {
        message->print(result, settings);
    }
    if (message->closes_controller) {
        crlink_device_close(udev);
    }
    return result.outcome == UpgradeOutcome::Completed ? 1 : 0;
}
