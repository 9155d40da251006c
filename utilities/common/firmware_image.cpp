// SPDX-License-Identifier: MIT
#include "firmware_image.h"

#include <algorithm>

namespace {

constexpr unsigned char kErasedFlash = 0xFF;

} // namespace

ImageLoad load_image(std::FILE* f, unsigned char* buf, std::size_t buf_size,
                     std::size_t programmed_size) {
    unsigned char* p = buf;
    unsigned char* const end = buf + buf_size;
    int chint = EOF;
    while (p != end && (chint = std::getc(f)) != EOF) {
        *p++ = static_cast<unsigned char>(chint);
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
    }
    return ImageLoad::Loaded;
}
