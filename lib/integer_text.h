// Whole integers in the environment variables' C notation.
#pragma once

#include <optional>
#include <string_view>

namespace crlink::emu {

// The integer that `text` is, whole: an optional sign, then 0x and
// hexadecimal digits, a leading 0 and octal digits, or decimal digits.
// nullopt for an empty text, any other character, or a value outside
// [min, max].
std::optional<long long> parse_whole_integer(std::string_view text, long long min, long long max);

} // namespace crlink::emu
