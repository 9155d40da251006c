// SPDX-License-Identifier: MIT
// The CAMAC function groups, as the emulated crate and the trace read them.
#pragma once

namespace crlink {

// F0..F7 read a data word, F8..F15 are commands without one, F16..F23 write
// one.  (The standard's other group without data, F24..F31, has no helper:
// nothing here treats it apart.)
constexpr bool is_read_function(long long f) {
    return f >= 0 && f <= 7;
}
constexpr bool is_control_function(long long f) {
    return f >= 8 && f <= 15;
}
constexpr bool is_write_function(long long f) {
    return f >= 16 && f <= 23;
}

} // namespace crlink
