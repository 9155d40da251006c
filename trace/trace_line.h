// SPDX-License-Identifier: MIT
// One line of the call trace:
//
//   NAME ARG ... -> RESULT NAME=VALUE ...
//
// the function's name, its input arguments after the handle in decimal (a
// flash block as one run of hex digits), the call's result and, for a call
// that succeeded, what it stored for the caller as NAME=VALUE fields.
#pragma once

#include "trace_format.h"

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace crlink::trace {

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
    Function function = Function::DevicesFind;
    std::string call;     // "CAMAC_read 1 0 0": the text before " -> "
    long long result = 0; // the number after " -> "
    std::map<std::string, std::string, std::less<>> fields; // "Q" -> "1", as written
    std::vector<std::string> serials; // SERIALS decoded, one entry per controller
};

// Checks one line of a recording, given without its line end, against the
// trace format: a known function, its arguments, a result in range, every
// field it must carry and none it may not, numbers in range, DATA and
// SERIALS as long as the result says.  Returns what is wrong with it (text
// from the line quoted as it is), or an empty string for a good line; fills
// `parsed` (when given) from a good line.
std::string check_line(std::string_view text, ParsedLine* parsed);

// nullopt if the text is not a good trace line.
std::optional<ParsedLine> parse_line(std::string_view text);

// Whether `text` begins like a call line: a function name of the table
// followed by a blank or " -> ".  Used to recognise a trace by its first
// line, which may be longer than what was read of it.
bool looks_like_call_line(std::string_view text);

// Lower-case hex digits back to bytes; nullopt for an odd count or a non-hex digit.
std::optional<std::string> bytes_of_hex(std::string_view hex);

// A decimal field value; nullopt if it is not one.
std::optional<long long> number_of(std::string_view text);

} // namespace crlink::trace
