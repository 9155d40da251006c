// SPDX-License-Identifier: MIT
// The CAMAC function groups, as the emulated crate and the trace read them.
#pragma once

namespace crlink {

// F0..F7 read a data word, F16..F23 write one.
constexpr bool is_read_function(int f) {
    return f >= 0 && f <= 7;
}
constexpr bool is_write_function(int f) {
    return f >= 16 && f <= 23;
}

} // namespace crlink
