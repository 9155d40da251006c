// SPDX-License-Identifier: MIT
#include <splitter.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using crlink::acquire::EventSplitter;
using crlink::acquire::Layout;
using crlink::acquire::LayoutKind;
using Events = std::vector<std::vector<std::uint32_t>>;

std::vector<unsigned char> bytes_of(const Events& events) {
    std::vector<unsigned char> bytes;
    for (const auto& event : events) {
        for (const std::uint32_t word : event) {
            for (int shift = 0; shift < 32; shift += 8) {
                bytes.push_back(static_cast<unsigned char>(word >> shift));
            }
        }
    }
    return bytes;
}

// Feeds `bytes` in reads of `piece` bytes (the last one shorter).
Events split(Layout layout, const std::vector<unsigned char>& bytes, std::size_t piece,
             std::size_t* pending = nullptr) {
    EventSplitter splitter(layout);
    Events out;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        const std::size_t n = std::min(piece, bytes.size() - at);
        splitter.feed(std::span(bytes.data() + at, n), [&](std::span<const std::uint32_t> e) {
            out.emplace_back(e.begin(), e.end());
        });
    }
    if (pending != nullptr) {
        *pending = splitter.pending_bytes();
    }
    return out;
}

// Counted events of lengths 1, 13, 4 and 2 (a header whose low 16 bits
// count the words that follow; the high ones are the event number).
const Events kCounted = {{0x00000000},
                         {0x0001000C, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0x03FFFFFF},
                         {0x00020003, 0xA5A5A5A5, 0, 0xFFFFFFFF},
                         {0xFFFF0001, 0x12345678}};

TEST(EventSplitter, CountedEventsComeWholeWhereverTheReadsEnd) {
    const auto bytes = bytes_of(kCounted);
    for (std::size_t piece = 1; piece <= bytes.size(); ++piece) {
        std::size_t pending = 1;
        EXPECT_EQ(split({LayoutKind::Counted, 0}, bytes, piece, &pending), kCounted)
            << "reads of " << piece << " bytes";
        EXPECT_EQ(pending, 0U);
    }
}

TEST(EventSplitter, AnEventNotYetCompleteIsHeldBack) {
    auto bytes = bytes_of(kCounted);
    bytes.resize(bytes.size() - 3); // the last word cut after its first byte
    std::size_t pending = 0;
    EXPECT_EQ(split({LayoutKind::Counted, 0}, bytes, 7, &pending),
              Events(kCounted.begin(), kCounted.end() - 1));
    EXPECT_EQ(pending, 5U); // the header and one byte of its data word
}

TEST(EventSplitter, FixedAndRawLayouts) {
    const Events words = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
    const auto bytes = bytes_of(words);
    for (const std::size_t piece : {1U, 5U, 12U, 13U, 36U}) {
        EXPECT_EQ(split({LayoutKind::Fixed, 3}, bytes, piece), words) << piece;
        Events raw = split({LayoutKind::Raw, 0}, bytes, piece);
        std::vector<std::uint32_t> flat;
        for (const auto& chunk : raw) {
            flat.insert(flat.end(), chunk.begin(), chunk.end());
        }
        EXPECT_EQ(flat, (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9})) << piece;
    }
}

} // namespace
