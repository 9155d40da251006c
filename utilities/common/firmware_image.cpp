// SPDX-License-Identifier: MIT
#include "firmware_image.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Opens a firmware file, insisting on a regular one, and copies it into a caller's buffer, where
// the area to be programmed is topped up with the erased value or the surplus is judged to be
// padding or data.
constexpr unsigned char kErasedFlash = 0xFF;
constexpr unsigned char kZeroFill = 0x00;

// True if [from, to) is empty or holds one fill value throughout: all 0xFF
// or all 0x00.
bool only_padding(const unsigned char* from, const unsigned char* to) {
    if (from == to) {
        return true;
    }
    // The first byte picks the fill, so FF FF passes, but FF 00 fails although both are fill
    // values.
    const unsigned char fill = *from;
    return (fill == kErasedFlash || fill == kZeroFill) &&
           std::all_of(from, to, [fill](unsigned char byte) { return byte == fill; });
}

} // namespace

ImageFile open_image_file(const char* name) {
    ImageFile image;
    const int fd = ::open(name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        image.error = errno;
        return image;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        image.error = errno;
        ::close(fd);
        return image;
    }
    if (!S_ISREG(st.st_mode)) {
        image.not_regular = true;
        ::close(fd);
        return image;
    }
    // A regular file is read as always: blocking.
    const int flags = ::fcntl(fd, F_GETFL);
    // On success the stream owns fd; on failure `file` is still null, so fd is closed here.
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0 ||
        (image.file = ::fdopen(fd, "rb")) == nullptr) {
        image.error = errno;
        ::close(fd);
    }
    return image;
}

ImageLoad load_image(std::FILE* f, unsigned char* buf, std::size_t buf_size,
                     std::size_t programmed_size, std::size_t* file_size) {
    unsigned char* p = buf;
    unsigned char* const end = buf + buf_size;
    int chint = EOF;
    // Testing for a full buffer first keeps a byte from being read and lost.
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
    // Checked before Empty, since a failed first read also leaves p at buf.
    if (std::ferror(f)) {
        return ImageLoad::Unreadable;
    }
    if (p == buf) {
        return ImageLoad::Empty;
    }
    unsigned char* const programmed_end = buf + std::min(programmed_size, buf_size);
    // With 131072 bytes to program, a 100000-byte file gets 31072 bytes of 0xFF.
    if (p < programmed_end) {
        std::fill(p, programmed_end, kErasedFlash);
        return ImageLoad::Loaded;
    }
    return only_padding(programmed_end, p) ? ImageLoad::Loaded : ImageLoad::DataPastArea;
}
