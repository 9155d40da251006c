// SPDX-License-Identifier: MIT
// One line of the call trace:
//
//   NAME ARG ... -> RESULT NAME=VALUE ...
//
// the function's name, its input arguments after the handle in decimal (a
// flash block as one run of hex digits), the call's result and, for a call
// that succeeded, what it stored for the caller as NAME=VALUE fields.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace crlink::trace {

// The field that marks a forced failure: " FORCED=1" on a failed line.
inline constexpr std::string_view kForcedField = "FORCED";

// Builds a line, left to right.
class Line {
  public:
    explicit Line(std::string_view function);

    Line& arg(long long value);                               // " 12"
    Line& hex(const unsigned char* bytes, std::size_t count); // " 00ff..."
    Line& result(long long value);                            // " -> 12"
    Line& field(std::string_view name, long long value);      // " Q=1"
    Line& hex_field(std::string_view name, const unsigned char* bytes, std::size_t count);
    Line& text_field(std::string_view name, std::string_view value); // " SERIALS=CC0001"

    // The line so far, without a line feed.
    const std::string& text() const { return text_; }

    // The whole line with its line feed; nothing may be added after it.
    const std::string& finish() {
        text_.push_back('\n');
        return text_;
    }

  private:
    std::string text_;
};

// A recorded line taken apart.
struct ParsedLine {
    std::string call;                          // "CAMAC_read 1 0 0": the text before " -> "
    long long result = 0;                      //
    std::map<std::string, std::string> fields; // "Q" -> "1"
};

// nullopt if the text is not a trace line.
std::optional<ParsedLine> parse_line(std::string_view text);

// Lower-case hex digits back to bytes; nullopt for an odd count or a non-hex digit.
std::optional<std::string> bytes_of_hex(std::string_view hex);

// A decimal field value; nullopt if it is not one.
std::optional<long long> number_of(std::string_view text);

} // namespace crlink::trace
