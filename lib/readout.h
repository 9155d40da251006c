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

class AcquisitionBuffer {
  public:
    static constexpr std::size_t kCapacity = std::size_t{4} * 1024 * 1024;

    bool fits(std::size_t bytes) const { return size() + bytes <= kCapacity; }
    void append_word(std::uint32_t word);
    std::size_t size() const { return bytes_.size() - read_; }
    // Moves up to `length` bytes to `out`; returns how many.
    std::size_t take(unsigned char* out, std::size_t length);
    void clear();

  private:
    std::vector<unsigned char> bytes_;
    std::size_t read_ = 0;
};

// Command words are N*512 + A*32 + F.  The first word that does not decode to
// N 1..31 (N 0, a negative word or bits above 13 set) ends the event's command
// list.  A write function (F16..F23) takes the next stack word as its data.
class ReadoutStack {
  public:
    static constexpr int kAddress = 2;                       // the one stack address the KORVEN has
    static constexpr int kMaxWords = crlink::kMaxStackWords; // longest stack, count word excluded

    void load(std::span<const long> words) { words_.assign(words.begin(), words.end()); }

    // Runs one event; false (nothing appended) if the buffer has no room for it.
    bool run_event(Crate& crate, std::uint32_t event, AcquisitionBuffer& buffer) const;

  private:
    std::vector<long> words_;
};

} // namespace crlink::emu
