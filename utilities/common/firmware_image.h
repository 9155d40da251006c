// SPDX-License-Identifier: MIT
// Copying a firmware image file into the image buffer.
#pragma once

#include <cstddef>
#include <cstdio>

enum class ImageLoad {
    Loaded,       // the file fits; the programmed area holds it, then 0xFF
    DataPastArea, // loaded whole, but past the programmed area it holds data:
                  // bytes other than one fill value (all 0xFF or all 0x00)
    TooLarge,     // more bytes than the buffer holds (an unbounded stream too)
    Empty,        // the file holds no byte
    Unreadable,   // a read failed (a directory, an I/O error): the copy may be cut short
};

// The image file as open_image_file opened it: `file` is null unless the
// file is a regular one (or a link to one) that could be opened.
struct ImageFile {
    std::FILE* file = nullptr;
    bool not_regular = false; // opened, but a FIFO, a device, a directory...: closed again
    int error = 0;            // errno of a failed open
};

// Opens the image file `name` for reading.  The open does not block (a FIFO
// without a writer would hold the tool there), and anything but a regular
// file is closed again: a FIFO or a device would stream, or wait, forever.
ImageFile open_image_file(const char* name);

// Reads `f` one byte at a time into `buf`, never storing past `buf_size`
// bytes.  A read error ends the copy and refuses the image, since what was
// read may be only part of the file.  When the file fits the buffer, the
// bytes of the first `programmed_size` (at most `buf_size`) that the file did
// not fill are set to 0xFF, the value of erased flash; a file longer than
// `programmed_size` is Loaded only if the bytes past it are padding, all
// 0xFF or all 0x00, and DataPastArea otherwise (the buffer holds it whole in
// both cases).  `file_size`, when not null, receives the number of bytes
// stored.
ImageLoad load_image(std::FILE* f, unsigned char* buf, std::size_t buf_size,
                     std::size_t programmed_size, std::size_t* file_size = nullptr);
