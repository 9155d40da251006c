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

EventRing::EventRing(std::size_t bytes)
    : slots_(std::make_unique_for_overwrite<std::uint32_t[]>(bytes / sizeof(std::uint32_t))),
      capacity_(bytes / sizeof(std::uint32_t)) {}

bool EventRing::put(std::span<const std::uint32_t> event) {
    if (!fits(event.size())) {
        return false;
    }
    const auto length = static_cast<std::uint32_t>(event.size());
    if (head_ + cost(event.size()) <= capacity_) {
        // The usual case, away from the end of the array: one store and one copy.
        slots_[head_] = length;
        copy_words(event.data(), event.size(), slots_.get() + head_ + 1);
        head_ = after(head_, cost(event.size()));
        used_ += cost(event.size());
    } else {
        write(std::span(&length, 1));
        write(event);
    }
    ++events_;
    return true;
}

std::size_t EventRing::take(std::size_t max_events, std::size_t max_words, EventBlock& out) {
    const Span span = choose(max_events, max_words);
    copy_out(span, out);
    release(span);
    return span.events;
}

EventRing::Span EventRing::choose(std::size_t max_events, std::size_t max_words) const {
    Span span;
    std::size_t words = 0;
    std::size_t at = tail_;
    while (span.events < std::min(max_events, events_)) {
        const std::size_t length = slots_[at];
        if (span.events > 0 && words + length > max_words) {
            break;
        }
        words += length;
        span.slots += 1 + length;
        ++span.events;
        at = after(at, 1 + length);
    }
    return span;
}

void EventRing::copy_out(Span span, EventBlock& out) const {
    if (out.offsets.empty()) {
        out.offsets.push_back(out.words.size());
    }
    out.words.reserve(out.words.size() + span.slots - span.events);
    out.offsets.reserve(out.offsets.size() + span.events);
    std::size_t at = tail_;
    for (std::size_t e = 0; e < span.events; ++e) {
        const std::size_t length = slots_[at];
        at = after(at, 1);
        const std::size_t end = out.words.size();
        out.words.resize(end + length);
        copy_from(at, length, out.words.data() + end);
        at = after(at, length);
        out.offsets.push_back(out.words.size());
    }
}

void EventRing::release(Span span) {
    tail_ = after(tail_, span.slots);
    used_ -= span.slots;
    events_ -= span.events;
}

void EventRing::write(std::span<const std::uint32_t> words) {
    const std::size_t first = std::min(words.size(), capacity_ - head_);
    copy_words(words.data(), first, slots_.get() + head_);
    copy_words(words.data() + first, words.size() - first, slots_.get());
    head_ = after(head_, words.size());
    used_ += words.size();
}

void EventRing::copy_from(std::size_t at, std::size_t count, std::uint32_t* out) const {
    const std::size_t first = std::min(count, capacity_ - at);
    copy_words(slots_.get() + at, first, out);
    copy_words(slots_.get(), count - first, out + first);
}

} // namespace crlink::acquire
