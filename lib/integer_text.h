// SPDX-License-Identifier: MIT
// Words and whole integers of the environment variables: blanks at either
// end of a word are no part of it; integers are in C notation.
#pragma once

#include <optional>
#include <string_view>

namespace crlink::emu {

// The text without the blanks (white space) at either end.
std::string_view without_blanks(std::string_view text);

// The integer that `text` is, whole, blanks at either end aside: an optional
// sign, then 0x and hexadecimal digits, a leading 0 and octal digits, or
// decimal digits.  nullopt for an empty text, any other character, or a value
// outside [min, max].
std::optional<long long> parse_whole_integer(std::string_view text, long long min, long long max);

} // namespace crlink::emu
