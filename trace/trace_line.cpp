// SPDX-License-Identifier: MIT
#include "trace_line.h"

#include <charconv>

namespace crlink::trace {

namespace {

void append_number(std::string& out, long long value) {
    // The longest long long, -9223372036854775808, takes 20 characters, so to_chars always has
    // room here and its error code needs no look. It writes no terminating zero, hence the append
    // by pointer range.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

} // namespace

Line::Line(std::string_view function) {
    text_.reserve(64);
    text_.append(function);
}

// Writes the inputs in the order check_arguments reads them back: fixed arguments, then stack
// words, then the flash block. The stack goes out as the Call holds it, so the caller must already
// have cut it to W0 and the words W0 counts. A null block adds nothing, not even a blank.
Line::Line(const Call& call) : Line(name_of(call.function())) {
    for (const long long value : call.args()) {
        arg(value);
    }
    for (const long word : call.stack()) {
        arg(word);
    }
    if (call.block()) {
        hex(call.block(), kFlashBlockBytes);
    }
}

// Each appended part brings its own leading blank and leaves none behind. next_word depends on
// this, since it refuses a doubled blank and a blank at the end of the line.
Line& Line::arg(long long value) {
    text_.push_back(' ');
    append_number(text_, value);
    return *this;
}

Line& Line::hex(const unsigned char* bytes, std::size_t count) {
    text_.push_back(' ');
    append_hex(text_, bytes, count);
    return *this;
}

Line& Line::result(long long value) {
    // The blank after the arrow comes from arg: " ->" and then " 12" make " -> 12".
    text_.append(" ->");
    return arg(value);
}

Line& Line::field(std::string_view name, long long value) {
    text_.push_back(' ');
    text_.append(name);
    text_.push_back('=');
    append_number(text_, value);
    return *this;
}

Line& Line::hex_field(std::string_view name, const unsigned char* bytes, std::size_t count) {
    // All of it at once, the line feed of finish() too: either the field
    // fits, or the line is left as it was.
    text_.reserve(text_.size() + 1 + name.size() + 1 + 2 * count + 1);
    text_.push_back(' ');
    text_.append(name);
    text_.push_back('=');
    append_hex(text_, bytes, count);
    return *this;
}

// The value goes in as it is. A blank in it would end the field when the line is read back, so
// text such as serials must be escaped before it gets here.
Line& Line::text_field(std::string_view name, std::string_view value) {
    text_.push_back(' ');
    text_.append(name);
    text_.push_back('=');
    text_.append(value);
    return *this;
}

} // namespace crlink::trace
