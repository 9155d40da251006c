// SPDX-License-Identifier: MIT
// The firmware upgrade of one open controller: the identity check, the image
// checks, programming block by block with a pause after each, the reset and
// the read of the new firmware ID.  It writes nothing: an observer hears of
// the progress, and the caller says what the result means (the flash tools
// print their messages from it).
#pragma once

#include <crlink_limits.h>
#include <libcrlink.h>

#include <cstddef>
#include <exception>
#include <span>

// The image buffer every upgrade loads its image into, and the flash block.
inline constexpr std::size_t kImageBufferSize = 220000;
inline constexpr int kFlashBlockSize = crlink::kFlashBlockBytes;

// Which register read reports the firmware ID.
enum class IdRegisterRead {
    Vme,   // VME_register_read (TASLIN)
    Camac, // CAMAC_register_read (KORVEN)
};

// How much of register 0 is the firmware ID.
enum class IdWidth {
    Low16Bits, // the low 16 bits (KORVEN)
    All32Bits, // the whole register (TASLIN)
};

// Everything in which the upgrade of one controller kind differs from the
// other's.
struct UpgradeSettings {
    const char* kind;       // the controller kind's name, "TASLIN" or "KORVEN"
    int blocks;             // number of 256-byte flash blocks programmed
    IdRegisterRead id_read; // how register 0 is read
    IdWidth id_width;       // bits of register 0 that are the firmware ID
};

inline constexpr UpgradeSettings kTaslinUpgrade{
    .kind = "TASLIN",
    .blocks = 830,
    .id_read = IdRegisterRead::Vme,
    .id_width = IdWidth::All32Bits,
};

inline constexpr UpgradeSettings kKorvenUpgrade{
    .kind = "KORVEN",
    .blocks = 512,
    .id_read = IdRegisterRead::Camac,
    .id_width = IdWidth::Low16Bits,
};

// True when the programmed area lies inside the image buffer.
constexpr bool fits_image_buffer(const UpgradeSettings& s) {
    return s.blocks >= 0 &&
           static_cast<std::size_t>(s.blocks) * kFlashBlockSize <= kImageBufferSize;
}
static_assert(fits_image_buffer(kTaslinUpgrade));
static_assert(fits_image_buffer(kKorvenUpgrade));

// The bytes programmed: the settings' blocks.
constexpr std::size_t programmed_size(const UpgradeSettings& s) {
    return static_cast<std::size_t>(s.blocks) * kFlashBlockSize;
}

// The image to program.  A file is opened and read only after the identity
// check; bytes are checked by the same rules as a file's.  Either way an
// image shorter than the programmed area is padded with 0xFF (erased flash),
// one longer than kImageBufferSize, or an empty one, is refused, and one with
// data past the programmed area is refused unless the upgrade is forced.
struct UpgradeImage {
    const char* path = nullptr;           // the image file, or null for `bytes`
    std::span<const unsigned char> bytes; // the image itself, when `path` is null
    // Room for kImageBufferSize bytes to load the image into, or null to
    // have the upgrade allocate it.
    unsigned char* buffer = nullptr;
};

// Hears of an upgrade's progress.  Called on the upgrading thread, between
// library calls; the upgrade never stops early because of its observer.  An
// exception thrown by a call is caught and kept in the result (the first
// one), and the upgrade goes on, later calls included.
class UpgradeObserver {
  public:
    virtual ~UpgradeObserver() = default;
    // Every check has passed; block 0 of `blocks` is programmed next.
    virtual void on_programming_start(int blocks);
    // Block `index` (from 0) of `blocks` was programmed and its pause is over.
    virtual void on_block(int index, int blocks);
    // A pause (after a block, after the reset) begins and ends: no library
    // call is made in between, so a caller that serialises the library's
    // callers may let others in meanwhile.
    virtual void on_pause_start();
    virtual void on_pause_end();
};

enum class UpgradeOutcome {
    Completed,       // programmed and reset; `firmware_id` tells whether the ID was read
    WrongKind,       // the identity check's register read failed: nothing sent after it
    ImageNotFound,   // the file does not exist (or a path component is no directory)
    ImageNotOpened,  // the file could not be opened otherwise (`error_number`)
    ImageNotRegular, // a FIFO, a device, a directory...: nothing but a regular file is read
    ImageTooLarge,   // more bytes than kImageBufferSize (an endless stream too)
    ImageEmpty,      // no byte
    ImageUnreadable, // a read of the file failed
    DataPastArea,    // data past the programmed area (`image_size` bytes), not forced
    NoImageBuffer,   // the image buffer could not be allocated
    InvalidSettings, // the settings' area does not fit the image buffer
    BlockFailed,     // programming block `failed_block` failed: no reset was made
    ResetFailed,     // every block programmed, but the reset failed: no ID was read
};

struct UpgradeResult {
    UpgradeOutcome outcome = UpgradeOutcome::InvalidSettings;
    int failed_block = -1;      // BlockFailed: the block's index, from 0
    int error_number = 0;       // ImageNotOpened: errno of the open
    std::size_t image_size = 0; // bytes of the image, once it was read
    // Completed: the new firmware ID (the settings' bits of register 0)
    // when register 0 was read after the reset.
    bool id_read = false;
    unsigned long firmware_id = 0;
    // The first exception thrown by the observer, or null.
    std::exception_ptr observer_error;
};

// Upgrades the controller open at `udev` with `image`.  Unless `force`, it
// first reads register 0 the settings' way (a controller of the other kind,
// or one whose firmware does not answer, fails that read) and then refuses an
// image with data past the programmed area.  It programs the settings'
// blocks in order, busy-waiting 30 ms of the calling thread's processor time
// after each, and stops at the first block that fails, without a reset.
// After the last block it resets the controller, sleeps one second (to its
// end, whatever signal arrives), and reads the new ID.  It never closes
// `udev` and writes nothing to standard output.
UpgradeResult upgrade_controller(usb_dev_handle* udev, const UpgradeImage& image,
                                 const UpgradeSettings& settings, bool force,
                                 UpgradeObserver& observer);
