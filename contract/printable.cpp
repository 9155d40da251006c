// SPDX-License-Identifier: MIT
#include "printable.h"

namespace crlink {

void append_hex_escape(std::string& out, unsigned char c) {
    constexpr char kHexDigits[] = "0123456789abcdef";
    out.append("\\x");
    // The high digit comes first: 0x1b gives 1 and 11, so "\x1b".
    out.push_back(kHexDigits[c >> 4]);
    out.push_back(kHexDigits[c & 0xF]);
}

std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        // Where char is signed, bytes from 0x80 up would be negative and pass the < 0x20 test;
        // unsigned, they are copied unchanged.
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7f) {
            append_hex_escape(out, c);
        } else {
            out.push_back(ch);
        }
    }
    return out;
}

} // namespace crlink
