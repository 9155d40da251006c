// SPDX-License-Identifier: MIT
// The host's ring buffer between the drain thread and the consumer: whole
// events only, each stored as its length in words and then its words, in
// one circular array of 32-bit words.  Not thread-safe: the acquisition
// holds its own mutex around every use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace crlink::acquire {

// Events taken out of the ring, their words one after the other.
struct EventBlock {
    std::vector<std::uint32_t> words;
    std::vector<std::uint64_t>
        offsets; // events + 1 entries: event i is words[offsets[i], offsets[i+1])
    std::size_t events() const { return offsets.empty() ? 0 : offsets.size() - 1; }
    // The common length of the events, or 0 if they differ (or there are none).
    std::size_t width() const;
    void clear();
};

class EventRing {
  public:
    explicit EventRing(std::size_t bytes);

    // What an event of `words` words costs in the ring, in words.
    static std::size_t cost(std::size_t words) { return words + 1; }
    std::size_t capacity_words() const { return capacity_; }
    std::size_t used_words() const { return used_; }
    std::size_t events() const { return events_; }
    bool fits(std::size_t words) const { return used_ + cost(words) <= capacity_; }

    // Stores the event whole; false (nothing stored) if it does not fit.
    bool put(std::span<const std::uint32_t> event);

    // Moves up to `max_events` events, and no more than `max_words` words
    // (but always at least one event if there is one), to the end of `out`.
    // Returns the number of events moved.
    std::size_t take(std::size_t max_events, std::size_t max_words, EventBlock& out);

    // take() in three steps, so that a single consumer copies without the
    // lock that the producer needs: the oldest events chosen (with the lock),
    // copied out (without it: put() writes only elsewhere), and their room
    // given back (with it).
    struct Span {
        std::size_t events = 0;
        std::size_t slots = 0; // their lengths and words
    };
    Span choose(std::size_t max_events, std::size_t max_words) const;
    void copy_out(Span span, EventBlock& out) const;
    void release(Span span);

  private:
    void write(std::span<const std::uint32_t> words);
    void copy_from(std::size_t at, std::size_t count, std::uint32_t* out) const;
    // The slot `count` slots after `at`, for a count of at most the
    // capacity: a subtraction, not a division, on every event's way.
    std::size_t after(std::size_t at, std::size_t count) const {
        const std::size_t next = at + count;
        return next >= capacity_ ? next - capacity_ : next;
    }

    // Left uninitialised: a large ring costs no time at the start, and its
    // pages only as they are first filled.
    std::unique_ptr<std::uint32_t[]> slots_;
    std::size_t capacity_;
    std::size_t head_ = 0; // next slot written
    std::size_t tail_ = 0; // next slot read
    std::size_t used_ = 0;
    std::size_t events_ = 0;
};

} // namespace crlink::acquire
