// SPDX-License-Identifier: MIT
#include "ring.h"

#include <algorithm>
#include <cstring>

namespace crlink::acquire {

namespace {

void copy_words(const std::uint32_t* from, std::size_t count, std::uint32_t* to) {
    if (count > 0) {
        std::memcpy(to, from, count * sizeof(std::uint32_t));
    }
}

} // namespace

std::size_t EventBlock::width() const {
    const std::size_t count = events();
    if (count == 0) {
        return 0;
    }
    const std::uint64_t first = offsets[1] - offsets[0];
    for (std::size_t i = 1; i < count; ++i) {
        if (offsets[i + 1] - offsets[i] != first) {
            return 0;
        }
    }
    return static_cast<std::size_t>(first);
}

void EventBlock::clear() {
    words.clear();
    offsets.clear();
}

EventRing::EventRing(std::size_t bytes) : slots_(bytes / sizeof(std::uint32_t)) {}

bool EventRing::put(std::span<const std::uint32_t> event) {
    if (!fits(event.size())) {
        return false;
    }
    const auto length = static_cast<std::uint32_t>(event.size());
    write(std::span(&length, 1));
    write(event);
    ++events_;
    return true;
}

std::size_t EventRing::take(std::size_t max_events, std::size_t max_words, EventBlock& out) {
    if (out.offsets.empty()) {
        out.offsets.push_back(out.words.size());
    }
    std::size_t moved = 0;
    while (moved < max_events && events_ > 0) {
        const std::size_t length = slots_[tail_];
        if (moved > 0 && out.words.size() + length > max_words) {
            break;
        }
        tail_ = (tail_ + 1) % slots_.size();
        --used_;
        const std::size_t at = out.words.size();
        out.words.resize(at + length);
        read(length, out.words.data() + at);
        out.offsets.push_back(out.words.size());
        --events_;
        ++moved;
    }
    return moved;
}

void EventRing::write(std::span<const std::uint32_t> words) {
    const std::size_t first = std::min(words.size(), slots_.size() - head_);
    copy_words(words.data(), first, slots_.data() + head_);
    copy_words(words.data() + first, words.size() - first, slots_.data());
    head_ = (head_ + words.size()) % slots_.size();
    used_ += words.size();
}

void EventRing::read(std::size_t count, std::uint32_t* out) {
    const std::size_t first = std::min(count, slots_.size() - tail_);
    copy_words(slots_.data() + tail_, first, out);
    copy_words(slots_.data(), count - first, out + first);
    tail_ = (tail_ + count) % slots_.size();
    used_ -= count;
}

} // namespace crlink::acquire
