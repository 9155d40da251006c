// SPDX-License-Identifier: MIT
// Splits the bytes of successive bulk reads into whole events.  A read may
// end inside a word and inside an event: the piece is carried to the next
// read.  The layouts:
//   counted  a header word whose low 16 bits count the data words that
//            follow (the emulated KORVEN's); an event is the header and
//            its data words;
//   fixed    W words an event;
//   raw      words, no events: each read's whole words are one piece.
// Words are 32-bit little-endian, whatever the host's order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace crlink::acquire {

enum class LayoutKind { Counted, Fixed, Raw };

struct Layout {
    LayoutKind kind = LayoutKind::Counted;
    std::size_t words = 0; // words an event, for Fixed (1 or more)

    // The most words one event can have: a read buffer's worth for Raw.
    std::size_t longest_event(std::size_t read_words) const;
};

class EventSplitter {
  public:
    explicit EventSplitter(Layout layout) : layout_(layout) {}

    // Takes the bytes of one read; calls `event(std::span<const uint32_t>)`
    // for every event completed by them, in order.
    template <class Sink> void feed(std::span<const unsigned char> bytes, Sink&& event);

    // Bytes held back: a piece of a word or of an event still to come.
    std::size_t pending_bytes() const { return carry_.size() + 4 * (words_.size() - start_); }

  private:
    void append(std::span<const unsigned char> bytes);
    // The length in words of the event that starts at words_[start_], or 0
    // if not yet known.
    std::size_t event_length() const;

    Layout layout_;
    std::vector<unsigned char> carry_; // 0 to 3 bytes of a word
    std::vector<std::uint32_t> words_; // words not yet handed out, from start_
    std::size_t start_ = 0;
};

template <class Sink> void EventSplitter::feed(std::span<const unsigned char> bytes, Sink&& event) {
    append(bytes);
    const std::span<const std::uint32_t> words(words_);
    if (layout_.kind == LayoutKind::Raw) {
        if (start_ < words.size()) {
            event(words.subspan(start_));
        }
        start_ = words.size();
    } else {
        for (std::size_t length = event_length(); length != 0 && words.size() - start_ >= length;
             length = event_length()) {
            event(words.subspan(start_, length));
            start_ += length;
        }
    }
    words_.erase(words_.begin(), words_.begin() + static_cast<std::ptrdiff_t>(start_));
    start_ = 0;
}

} // namespace crlink::acquire
