// SPDX-License-Identifier: MIT
// The limits of the controller library's contract, each stated once: the
// emulation (lib/), the call trace (trace/), the front layer (front/) and the
// tools take them from here.  Nothing here depends on a libcrlink.h, so that
// code compiled against the maker's header can use it too.
// cmake/CrlinkLimits.cmake reads kTraceMaxDevices from this file: keep its
// definition on one line.
#pragma once

namespace crlink {

// Discovery fills at most this many entries: include/libcrlink.h's
// CRLINK_MAX_DEVICES, and the number of controllers the emulation attaches.
inline constexpr int kMaxDevices = 100;

// The most entries a trace line of discovery records, and so the largest
// CRLINK_MAX_DEVICES of a maker's header that a build accepts.  The format is
// shared by every build, so that a recording of any build replays on any.
inline constexpr int kTraceMaxDevices = 1024;

// The longest readout stack, its count word aside.
inline constexpr int kMaxStackWords = 255;

// The bytes of one flash block (crlink_flashblock_program).
inline constexpr int kFlashBlockBytes = 256;

// The entries of the tools' device table for a header whose limit is
// `header_limit`: the header's own when it is larger, never fewer than
// kMaxDevices.
constexpr int device_table_entries(int header_limit) {
    return header_limit > kMaxDevices ? header_limit : kMaxDevices;
}

static_assert(kMaxDevices <= kTraceMaxDevices);

} // namespace crlink
