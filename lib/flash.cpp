// SPDX-License-Identifier: MIT
#include "flash.h"

#include "crc32.h"

namespace crlink::emu {

// The caller's block must hold kBlockSize bytes, which are copied.
bool Flash::program_next(const unsigned char* block) {
    if (next_block_ >= kBlocks) {
        return false;
    }
    // The old image goes only now, not in restart(), so image_id() still answers for it in
    // between.
    if (next_block_ == 0) {
        image_.clear();
    }
    image_.insert(image_.end(), block, block + kBlockSize);
    ++next_block_;
    return true;
}

std::optional<std::uint32_t> Flash::image_id() const {
    if (image_.empty()) {
        return std::nullopt;
    }
    return crc32(image_.data(), image_.size());
}

} // namespace crlink::emu
