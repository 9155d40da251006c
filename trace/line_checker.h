// SPDX-License-Identifier: MIT
// A line of the call trace read back: cut at its " -> " (split_line), checked
// against the trace format word by word (check_line) and taken apart into a
// ParsedLine, for replay, crlink-trace-summary and the trace's own test of a
// file it may overwrite.
#pragma once

#include "trace_format.h"
#include "trace_line.h"

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace crlink::trace {

// A line cut at its " -> ", nothing checked: the call before it, the result
// word after it and the fields after the result (with their leading blank).
struct LineParts {
    std::string_view call;
    std::string_view result;
    std::string_view fields;
};
// nullopt for a line without " -> ".
std::optional<LineParts> split_line(std::string_view text);

// A field of a parsed line.
struct ParsedField {
    const FieldFormat* format = nullptr;
    std::string_view value; // as written
    long long number = 0;   // the value of a Number field
};

// A good line taken apart: views into the text it was parsed from (valid as
// long as that text) and its numbers, each converted once.
struct ParsedLine {
    Function function = Function::DevicesFind;
    std::string_view call;        // "CAMAC_read 1 0 0": the text before " -> "
    std::string_view result_text; // the result as written
    long long result = 0;

    std::span<const long long> args() const { return {args_.data(), arg_count_}; }
    std::span<const long long> stack() const { return {stack_.data(), stack_count_}; }
    // A flash block's hex digits; empty for a null block.
    std::string_view block() const { return block_; }
    // The fields in the order of the line.
    std::span<const ParsedField> fields() const { return {fields_.data(), field_count_}; }
    // The field `name`, null if the line has none.
    const ParsedField* field(std::string_view name) const;
    // The line is a forced failure (FORCED=1).
    bool forced() const { return field(field::kForced) != nullptr; }

    // Whether `c` is the call of this line: the same function and inputs.
    bool is_call(const Call& c) const;

  private:
    friend class LineChecker;
    std::array<long long, kMaxArgs> args_;
    std::size_t arg_count_ = 0;
    std::array<long long, kMaxStackNumbers> stack_;
    std::size_t stack_count_ = 0;
    std::string_view block_;
    std::array<ParsedField, kMaxFields> fields_;
    std::size_t field_count_ = 0;
};

// Checks one line of a recording, given without its line end, against the
// trace format: a known function, its arguments, a result in range, every
// field it must carry and none it may not, numbers in range, DATA and
// SERIALS as long as the result says.  Returns what is wrong with it (text
// from the line quoted as it is), or an empty string for a good line; fills
// `parsed` (when given) from a good line.
std::string check_line(std::string_view text, ParsedLine* parsed);

// What check_line says of a control character `c` in a line.
std::string control_character_problem(char c);

// Whether `text` begins like a call line: a function name of the table
// followed by a blank or " -> ".  Used to recognise a trace by its first
// line, which may be longer than what was read of it.
bool looks_like_call_line(std::string_view text);

// The number of data bytes that may follow " DATA=" in a line whose head
// (its text up to there) is `head`: the bytes of its result, two hex digits
// each, when check_line takes the head's call and result, those of a read
// whose result is no more than the length it asks for; 0 otherwise.  Bounds
// a line before it is read whole.
std::size_t data_allowance(std::string_view head);

// The serials of a SERIALS field that check_line accepted.
std::vector<std::string> serials_of(std::string_view value);

} // namespace crlink::trace
