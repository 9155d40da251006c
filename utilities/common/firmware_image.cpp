// SPDX-License-Identifier: MIT
#include "firmware_image.h"

#include <algorithm>

namespace {

constexpr unsigned char kErasedFlash = 0xFF;
constexpr unsigned char kZeroFill = 0x00;

// True if [from, to) is empty or holds one fill value throughout: all 0xFF
// or all 0x00.
bool only_padding(const unsigned char* from, const unsigned char* to) {
    if (from == to) {
        return true;
    }
    const unsigned char fill = *from;
    return (fill == kErasedFlash || fill == kZeroFill) &&
           std::all_of(from, to, [fill](unsigned char byte) { return byte == fill; });
}

} // namespace

ImageLoad load_image(std::FILE* f, unsigned char* buf, std::size_t buf_size,
                     std::size_t programmed_size, std::size_t* file_size) {
    unsigned char* p = buf;
    unsigned char* const end = buf + buf_size;
    int chint = EOF;
    while (p != end && (chint = std::getc(f)) != EOF) {
        *p++ = static_cast<unsigned char>(chint);
    }
    if (file_size != nullptr) {
        *file_size = static_cast<std::size_t>(p - buf);
    }
    // A full buffer is only acceptable if the file ends right there.
    if (p == end && std::getc(f) != EOF) {
        return ImageLoad::TooLarge;
    }
    if (std::ferror(f)) {
        return ImageLoad::Unreadable;
    }
    if (p == buf) {
        return ImageLoad::Empty;
    }
    unsigned char* const programmed_end = buf + std::min(programmed_size, buf_size);
    if (p < programmed_end) {
        std::fill(p, programmed_end, kErasedFlash);
        return ImageLoad::Loaded;
    }
    return only_padding(programmed_end, p) ? ImageLoad::Loaded : ImageLoad::DataPastArea;
}
