// SPDX-License-Identifier: MIT
// The KORVEN's readout: the stack of CAMAC command words that every event
// executes, and the acquisition buffer that bulk reads empty.
//
// Event layout in the buffer, 32-bit little-endian words:
//   header: bits 31..16 event number (modulo 65536), bits 15..0 the number
//           of data words that follow;
//   data:   one word per read command (F0..F7) of the stack, bits 23..0 the
//           data word, bit 24 X, bit 25 Q, bits 31..26 zero.
#pragma once

#include "camac_crate.h"

#include <crlink_limits.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace crlink::emu {

// The controller's buffer of acquired data: a ring of at most kCapacity
// bytes, which grows with what it holds.  Bulk reads take from its front.
class AcquisitionBuffer {
  public:
    static constexpr std::size_t kCapacity = std::size_t{4} * 1024 * 1024; // a power of two

    bool fits(std::size_t bytes) const { return size() + bytes <= kCapacity; }
    // Appends a little-endian word; the caller has made sure that it fits.
    void append_word(std::uint32_t word);
    // Overwrites the word that begins `at` bytes after the first unread one.
    void set_word(std::size_t at, std::uint32_t word);
    std::size_t size() const { return size_; }
    // Moves up to `length` bytes to `out`; returns how many.
    std::size_t take(unsigned char* out, std::size_t length);
    void clear();

  private:
    void make_room(std::size_t bytes);
    unsigned char& at(std::size_t offset) { return ring_[(first_ + offset) & (ring_.size() - 1)]; }

    std::vector<unsigned char> ring_; // empty or a power of two bytes
    std::size_t first_ = 0;           // index of the first unread byte
    std::size_t size_ = 0;            // bytes held
};

// Command words are N*512 + A*32 + F.  The first word that does not decode to
// N 1..31 (N 0, a negative word or bits above 13 set) ends the event's command
// list.  A write function (F16..F23) takes the next stack word as its data.
class ReadoutStack {
  public:
    static constexpr int kAddress = 2;                       // the one stack address the KORVEN has
    static constexpr int kMaxWords = crlink::kMaxStackWords; // longest stack, count word excluded

    void load(std::span<const long> words);

    // The commands that each event runs.
    std::size_t commands() const { return commands_.size(); }

    // Runs one event; false (nothing appended) if the buffer has no room for it.
    bool run_event(Crate& crate, std::uint32_t event, AcquisitionBuffer& buffer) const;

  private:
    struct Command {
        int n, a, f;
        long data; // a write function's data word
    };

    std::vector<Command> commands_; // the event's command list, decoded at load
    std::size_t longest_event_ = 4; // bytes: a header and a data word for every stack word
};

} // namespace crlink::emu
