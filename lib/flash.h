// SPDX-License-Identifier: MIT
// The emulated flash memory: 1024 blocks of 256 bytes, programmed one block
// after the other from block 0.  Its memory is taken when the controller is
// opened (reserve), so that programming a block never allocates.
#pragma once

#include <crlink_limits.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace crlink::emu {

class Flash {
  public:
    static constexpr std::size_t kBlockSize = crlink::kFlashBlockBytes;
    static constexpr std::size_t kBlocks = 1024;

    // Programs the next block; the first block after restart() begins a new
    // image.  False, with nothing programmed, once all blocks are used.
    bool program_next(const unsigned char* block);

    // The next programming goes to block 0 again.
    void restart() { next_block_ = 0; }

    // Takes the memory of all blocks now; throws std::bad_alloc, with
    // nothing changed, when it cannot be had.
    void reserve() { image_.reserve(kBlocks * kBlockSize); }

    // CRC-32 of the image (blocks 0..n-1), nullopt if nothing was ever programmed.
    std::optional<std::uint32_t> image_id() const;

  private:
    std::vector<unsigned char> image_;
    std::size_t next_block_ = 0;
};

} // namespace crlink::emu
