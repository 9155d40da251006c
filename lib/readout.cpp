// SPDX-License-Identifier: MIT
#include "readout.h"

#include <algorithm>
#include <cstring>

namespace crlink::emu {

namespace {

struct Decoded {
    int n, a, f;
};

bool decode(long word, Decoded& command) {
    if (word < 0 || word >= (1 << 14)) {
        return false;
    }
    command = {static_cast<int>(word >> 9), static_cast<int>((word >> 5) & 0xF),
               static_cast<int>(word & 0x1F)};
    return command.n >= 1;
}

constexpr std::size_t kWordBytes = 4;
constexpr std::size_t kSmallestRing = std::size_t{64} * 1024;

} // namespace

void AcquisitionBuffer::make_room(std::size_t bytes) {
    if (size_ + bytes <= ring_.size()) {
        return;
    }
    std::size_t grown = std::max(ring_.size(), kSmallestRing);
    while (grown < size_ + bytes) {
        grown *= 2;
    }
    std::vector<unsigned char> bigger(std::min(grown, kCapacity));
    const std::size_t held = size_;
    take(bigger.data(), held);
    ring_ = std::move(bigger);
    first_ = 0;
    size_ = held;
}

void AcquisitionBuffer::append_word(std::uint32_t word) {
    make_room(kWordBytes);
    for (std::size_t i = 0; i < kWordBytes; ++i) {
        at(size_ + i) = static_cast<unsigned char>(word >> (8 * i));
    }
    size_ += kWordBytes;
}

void AcquisitionBuffer::set_word(std::size_t offset, std::uint32_t word) {
    for (std::size_t i = 0; i < kWordBytes; ++i) {
        at(offset + i) = static_cast<unsigned char>(word >> (8 * i));
    }
}

std::size_t AcquisitionBuffer::take(unsigned char* out, std::size_t length) {
    const std::size_t count = std::min(length, size_);
    if (count > 0) {
        const std::size_t first_part = std::min(count, ring_.size() - first_);
        std::memcpy(out, ring_.data() + first_, first_part);
        std::memcpy(out + first_part, ring_.data(), count - first_part);
        first_ = (first_ + count) & (ring_.size() - 1);
        size_ -= count;
    }
    if (size_ == 0) {
        first_ = 0;
    }
    return count;
}

void AcquisitionBuffer::clear() {
    first_ = 0;
    size_ = 0;
}

void ReadoutStack::load(std::span<const long> words) {
    commands_.clear();
    longest_event_ = kWordBytes * (words.size() + 1);
    for (std::size_t i = 0; i < words.size(); ++i) {
        Decoded c{};
        if (!decode(words[i], c)) {
            break;
        }
        long data = 0;
        if (is_write_function(c.f)) {
            if (++i == words.size()) {
                break;
            }
            data = words[i];
        }
        commands_.push_back({c.n, c.a, c.f, data});
    }
}

bool ReadoutStack::run_event(Crate& crate, std::uint32_t event, AcquisitionBuffer& buffer) const {
    if (!buffer.fits(longest_event_)) { // room for the longest possible event
        return false;
    }
    crate.gate(event);
    const std::size_t header = buffer.size();
    buffer.append_word(0);
    std::uint32_t words = 0;
    for (const Command& c : commands_) {
        const CamacReply reply = crate.execute(c.n, c.a, c.f, c.data);
        if (reply.data) {
            buffer.append_word((*reply.data & 0xFFFFFFu) | (reply.x ? 1u << 24 : 0) |
                               (reply.q ? 1u << 25 : 0));
            ++words;
        }
    }
    buffer.set_word(header, ((event & 0xFFFFu) << 16) | words);
    return true;
}

} // namespace crlink::emu
