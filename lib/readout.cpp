// SPDX-License-Identifier: MIT
#include "readout.h"

#include <algorithm>
#include <cstring>

namespace crlink::emu {

namespace {

struct Command {
    int n, a, f;
};

// Undoes N*512 + A*32 + F: 2640 gives N 5, A 2, F 16.
bool decode(long word, Command& command) {
    if (word < 0 || word >= (1 << 14)) {
        return false;
    }
    command = {static_cast<int>(word >> 9), static_cast<int>((word >> 5) & 0xF),
               static_cast<int>(word & 0x1F)};
    return command.n >= 1;
}

} // namespace

void AcquisitionBuffer::append_word(std::uint32_t word) {
    for (int shift = 0; shift < 32; shift += 8) {
        bytes_.push_back(static_cast<unsigned char>(word >> shift));
    }
}

std::size_t AcquisitionBuffer::take(unsigned char* out, std::size_t length) {
    const std::size_t count = std::min(length, size());
    // An empty vector may have a null data pointer, which memcpy() must not get.
    if (count > 0) {
        std::memcpy(out, bytes_.data() + read_, count);
    }
    // Read bytes stay in the vector and only the offset moves; the storage starts over once all is
    // read.
    read_ += count;
    if (read_ == bytes_.size()) {
        clear();
    }
    return count;
}

void AcquisitionBuffer::clear() {
    bytes_.clear();
    read_ = 0;
}

bool ReadoutStack::run_event(Crate& crate, std::uint32_t event, AcquisitionBuffer& buffer) const {
    // Eight stack words need 4 * 9 = 36 bytes with the header. The check precedes the gate, so a
    // refused event executes nothing.
    if (!buffer.fits(4 * (words_.size() + 1))) { // room for the longest possible event
        return false;
    }
    std::vector<std::uint32_t> data;
    crate.gate(event);
    for (std::size_t i = 0; i < words_.size(); ++i) {
        Command c{};
        if (!decode(words_[i], c)) {
            break;
        }
        long write_data = 0;
        if (is_write_function(c.f)) {
            // Steps over the data word, so that it is not decoded as a command; a write function
            // without one ends the list.
            if (++i == words_.size()) {
                break;
            }
            write_data = words_[i];
        }
        const CamacReply reply = crate.execute(c.n, c.a, c.f, write_data);
        if (reply.data) {
            data.push_back((*reply.data & 0xFFFFFFu) | (reply.x ? 1u << 24 : 0) |
                           (reply.q ? 1u << 25 : 0));
        }
    }
    // Appended after the commands have run, as the count is known only then: event 65537 with 3
    // data words gives 0x00010003.
    buffer.append_word(((event & 0xFFFFu) << 16) | static_cast<std::uint32_t>(data.size()));
    for (const std::uint32_t word : data) {
        buffer.append_word(word);
    }
    return true;
}

} // namespace crlink::emu
