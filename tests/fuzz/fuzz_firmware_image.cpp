// SPDX-License-Identifier: MIT
// Feeds arbitrary image files to the loader the flash tools call.  The first
// bytes of the input choose the file's length (0 to well over the buffer) and
// the programmed area; the rest is the pattern the file repeats.  Checks that
// oversize and empty files are refused, that data past the programmed area
// is told from padding, and that an accepted image's programmed area is the
// file's bytes followed by 0xFF.  The buffer is
// allocated at its exact size, so a store past it is an AddressSanitizer
// report.
#include "firmware_image.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr std::size_t kBufferSize = 220000;
constexpr std::size_t kProgrammed[] = {212480, 131072};
constexpr std::size_t kLongestFile = 300000;

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "firmware image check failed: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) {
        return -1;
    }
    const std::size_t length =
        (static_cast<std::size_t>(data[0]) | static_cast<std::size_t>(data[1]) << 8 |
         static_cast<std::size_t>(data[2]) << 16) %
        (kLongestFile + 1);
    const std::size_t programmed = kProgrammed[data[3] & 1];
    const uint8_t* pattern = data + 4;
    const std::size_t pattern_size = size - 4;

    std::vector<unsigned char> file(length);
    for (std::size_t i = 0; i < length; ++i) {
        file[i] = pattern_size ? pattern[i % pattern_size] : static_cast<unsigned char>(i);
    }
    // fmemopen refuses a zero-size buffer: an empty file is /dev/null.
    std::FILE* f = length ? fmemopen(file.data(), length, "rb") : std::fopen("/dev/null", "rb");
    check(f != nullptr, "cannot open the in-memory file");

    auto* buf = static_cast<unsigned char*>(std::malloc(kBufferSize));
    check(buf != nullptr, "cannot allocate the image buffer");
    const ImageLoad result = load_image(f, buf, kBufferSize, programmed);
    std::fclose(f);

    if (length == 0) {
        check(result == ImageLoad::Empty, "an empty file was not refused");
    } else if (length > kBufferSize) {
        check(result == ImageLoad::TooLarge, "an oversize file was not refused");
    } else if (length > programmed) {
        const unsigned char fill = file[programmed];
        bool padding = fill == 0xFF || fill == 0x00;
        for (std::size_t i = programmed; i < length && padding; ++i) {
            padding = file[i] == fill;
        }
        check(result == (padding ? ImageLoad::Loaded : ImageLoad::DataPastArea),
              "data past the programmed area was not told from padding");
        check(std::memcmp(buf, file.data(), length) == 0, "image bytes differ from the file");
    } else {
        check(result == ImageLoad::Loaded, "a file that fits was refused");
        check(std::memcmp(buf, file.data(), length) == 0, "image bytes differ from the file");
        for (std::size_t i = length; i < programmed; ++i) {
            check(buf[i] == 0xFF, "the programmed area past the file is not 0xFF");
        }
    }
    std::free(buf);
    return 0;
}
