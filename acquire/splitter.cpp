// SPDX-License-Identifier: MIT
#include "splitter.h"

#include <bit>
#include <cstring>

namespace crlink::acquire {

namespace {

constexpr std::uint32_t kCountMask = 0xFFFF; // the header's count of data words

std::uint32_t little_endian_word(const unsigned char* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

} // namespace

std::size_t Layout::longest_event(std::size_t read_words) const {
    switch (kind) {
    case LayoutKind::Counted:
        return 1 + kCountMask;
    case LayoutKind::Fixed:
        return words;
    case LayoutKind::Raw:
        break;
    }
    return read_words;
}

void EventSplitter::append(std::span<const unsigned char> bytes) {
    std::size_t i = 0;
    while (!carry_.empty() && i < bytes.size()) {
        carry_.push_back(bytes[i++]);
        if (carry_.size() == 4) {
            words_.push_back(little_endian_word(carry_.data()));
            carry_.clear();
        }
    }
    const std::size_t whole = (bytes.size() - i) / 4;
    const std::size_t first = words_.size();
    words_.resize(first + whole);
    if constexpr (std::endian::native == std::endian::little) {
        if (whole > 0) {
            std::memcpy(words_.data() + first, bytes.data() + i, whole * 4);
        }
        i += whole * 4;
    } else {
        for (std::size_t w = 0; w < whole; ++w, i += 4) {
            words_[first + w] = little_endian_word(bytes.data() + i);
        }
    }
    carry_.insert(carry_.end(), bytes.begin() + static_cast<std::ptrdiff_t>(i), bytes.end());
}

std::size_t EventSplitter::event_length() const {
    if (layout_.kind == LayoutKind::Fixed) {
        return layout_.words;
    }
    if (start_ == words_.size()) {
        return 0;
    }
    return 1 + (words_[start_] & kCountMask);
}

} // namespace crlink::acquire
