// SPDX-License-Identifier: MIT
// CRC-32 (IEEE 802.3, as zlib computes it), the emulated firmware ID.
#pragma once

#include <cstddef>
#include <cstdint>

namespace crlink::emu {

std::uint32_t crc32(const unsigned char* bytes, std::size_t count);

} // namespace crlink::emu
