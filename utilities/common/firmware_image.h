// Copying a firmware image file into the image buffer.
#pragma once

#include <cstddef>
#include <cstdio>

enum class ImageLoad {
    loaded,    // the file fits; the programmed area holds it, then 0xFF
    too_large, // more bytes than the buffer holds (an unbounded stream too)
    empty,     // not a single byte could be read
};

// Reads `f` one byte at a time into `buf`, never storing past `buf_size`
// bytes.  A read error ends the copy as the end of the file does.  When the
// file fits, the bytes of the first `programmed_size` (at most `buf_size`)
// that the file did not fill are set to 0xFF, the value of erased flash.
ImageLoad load_image(std::FILE* f, unsigned char* buf, std::size_t buf_size,
                     std::size_t programmed_size);
