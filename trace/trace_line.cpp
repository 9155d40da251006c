// SPDX-License-Identifier: MIT
#include "trace_line.h"

#include <algorithm>
#include <charconv>

namespace crlink::trace {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr std::string_view kArrow = " -> ";

int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

} // namespace

Line::Line(std::string_view function) {
    text_.reserve(64);
    text_.append(function);
}

Line& Line::arg(long long value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    text_.push_back(' ');
    text_.append(digits, end);
    return *this;
}

Line& Line::hex(const unsigned char* bytes, std::size_t count) {
    text_.reserve(text_.size() + 1 + 2 * count);
    text_.push_back(' ');
    for (std::size_t i = 0; i < count; ++i) {
        text_.push_back(kHexDigits[bytes[i] >> 4]);
        text_.push_back(kHexDigits[bytes[i] & 0xF]);
    }
    return *this;
}

Line& Line::result(long long value) {
    text_.append(" ->");
    return arg(value);
}

Line& Line::field(std::string_view name, long long value) {
    text_.push_back(' ');
    text_.append(name);
    text_.push_back('=');
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    text_.append(digits, end);
    return *this;
}

Line& Line::hex_field(std::string_view name, const unsigned char* bytes, std::size_t count) {
    text_.push_back(' ');
    text_.append(name);
    text_.push_back('=');
    text_.reserve(text_.size() + 2 * count);
    for (std::size_t i = 0; i < count; ++i) {
        text_.push_back(kHexDigits[bytes[i] >> 4]);
        text_.push_back(kHexDigits[bytes[i] & 0xF]);
    }
    return *this;
}

Line& Line::text_field(std::string_view name, std::string_view value) {
    text_.push_back(' ');
    text_.append(name);
    text_.push_back('=');
    text_.append(value);
    return *this;
}

std::optional<long long> number_of(std::string_view text) {
    long long value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc{} || ptr != end) {
        return std::nullopt;
    }
    return value;
}

namespace {

std::string quoted(std::string_view text) {
    std::string out = "\"";
    out.append(text);
    out.push_back('"');
    return out;
}

std::string range_text(const Range& range) {
    return "(" + std::to_string(range.min) + " to " + std::to_string(range.max) + ")";
}

// What is wrong with `word` as a number of `range` named `prefix` `what`;
// empty if nothing.
std::string check_number(std::string_view prefix, std::string_view what, std::string_view word,
                         const Range& range, long long& value) {
    long long v = 0;
    const char* end = word.data() + word.size();
    const auto [ptr, ec] = std::from_chars(word.data(), end, v);
    std::string problem(prefix);
    problem.append(what).append(" ");
    // The trace writes 0, or a number without a leading zero: a hand-edited
    // 010 (octal in C notation) or -0 is not taken for a decimal 10 or 0.
    const std::string_view digits = word.substr(word.starts_with('-') ? 1 : 0);
    const bool only_digits = !word.empty() && ptr == end && ec != std::errc::invalid_argument;
    if (only_digits && ((digits.size() > 1 && digits.front() == '0') || word == "-0")) {
        return problem + quoted(word) + " has a leading zero, which the trace never writes";
    }
    if (!word.empty() && ptr == end && ec == std::errc{} && range.holds(v)) {
        value = v;
        return {};
    }
    if (word.empty() || ptr != end || (ec != std::errc{} && ec != std::errc::result_out_of_range)) {
        return problem + quoted(word) + " is not a decimal number";
    }
    return problem + std::string(word) + " is out of range " + range_text(range);
}

bool is_lower_hex(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The next blank-separated word of `rest` (which begins with the blank);
// false at the end.  Sets `problem` for an empty word.
bool next_word(std::string_view& rest, std::string_view& word, std::string& problem) {
    if (rest.empty()) {
        return false;
    }
    rest.remove_prefix(1); // the blank
    const std::size_t blank = rest.find(' ');
    word = rest.substr(0, blank);
    rest.remove_prefix(word.size());
    if (word.empty()) {
        problem = "two blanks in a row, or a blank at the end of the line";
        return false;
    }
    return true;
}

// Checks the arguments after the function's name; sets the CAMAC F and
// the length that bounds the result when the function has them.
std::string check_arguments(const FunctionFormat& format, std::string_view rest, long long& camac_f,
                            long long& length) {
    std::string problem;
    std::string_view word;
    std::size_t index = 0;
    std::size_t tail_words = 0;
    long long stack_count = 0; // W0 of a stack
    while (next_word(rest, word, problem)) {
        if (index < format.args.size()) {
            const ArgFormat& arg = format.args[index];
            long long value = 0;
            problem = check_number("argument ", arg.name, word, arg.range, value);
            if (!problem.empty()) {
                return problem;
            }
            if (arg.name == "F") {
                camac_f = value;
            }
            if (static_cast<int>(index) == format.length_arg) {
                length = value;
            }
        } else if (format.tail == Tail::StackWords) {
            // Numbers, as many as W0 says (checked after the loop); a stack
            // that differs from the call's is a call off the recording,
            // named when it comes.
            long long value = 0;
            problem = check_number("", "stack word", word, kLongRange, value);
            if (!problem.empty()) {
                return problem;
            }
            if (tail_words == 0) {
                stack_count = value;
            }
            ++tail_words;
        } else if (format.tail == Tail::FlashBlock && tail_words == 0) {
            if (word.size() != 2 * kFlashBlockBytes || !is_lower_hex(word)) {
                return "the flash block is not " + std::to_string(2 * kFlashBlockBytes) +
                       " lower-case hex digits";
            }
            ++tail_words;
        } else {
            return "too many arguments for " + std::string(format.name);
        }
        ++index;
    }
    if (!problem.empty()) {
        return problem;
    }
    if (format.tail == Tail::StackWords && tail_words > 0) {
        // The trace writes W0 and then W0 words when W0 is a count, else W0 alone.
        const bool count = stack_count >= 0 && stack_count <= kMaxStackWords;
        const std::size_t expected = count ? static_cast<std::size_t>(stack_count) + 1 : 1;
        if (tail_words != expected) {
            return "the stack has " + std::to_string(tail_words) + " words, its first word says " +
                   std::to_string(expected);
        }
    }
    if (index < format.args.size()) {
        return std::string(format.name) + " takes " + std::to_string(format.args.size()) +
               " argument" + (format.args.size() == 1 ? "" : "s") + ", the line has " +
               std::to_string(index);
    }
    return {};
}

// Checks the value of a field of kind `format` against the result.
std::string check_value(const FieldFormat& format, std::string_view value, long long result,
                        ParsedLine* parsed) {
    switch (format.kind) {
    case FieldKind::Number: {
        long long v = 0;
        return check_number("", format.name, value, format.range, v);
    }
    case FieldKind::Hex:
        if (value.size() % 2 != 0 || !is_lower_hex(value)) {
            return std::string(format.name) + " is not lower-case hex digits, two per byte";
        }
        if (static_cast<long long>(value.size() / 2) != result) {
            return std::string(format.name) + " holds " + std::to_string(value.size() / 2) +
                   " bytes, the result says " + std::to_string(result);
        }
        return {};
    case FieldKind::Serials: {
        std::vector<std::string> serials;
        std::size_t from = 0;
        while (true) {
            const std::size_t comma = std::min(value.find(',', from), value.size());
            const std::string_view word = value.substr(from, comma - from);
            auto serial = unescape_word(word);
            if (!serial) {
                return "serial " + quoted(word) + " is not written as the trace writes serials";
            }
            serials.push_back(std::move(*serial));
            if (comma == value.size()) {
                break;
            }
            from = comma + 1;
        }
        if (static_cast<long long>(serials.size()) != result) {
            return std::string(format.name) + " lists " + std::to_string(serials.size()) +
                   " serial" + (serials.size() == 1 ? "" : "s") + ", the result says " +
                   std::to_string(result);
        }
        if (parsed) {
            parsed->serials = std::move(serials);
        }
        return {};
    }
    }
    return {};
}

// Why `format` may not be on this line.
std::string not_carried(const FunctionFormat& function, const FieldFormat& format, long long result,
                        long long camac_f) {
    const std::string name(format.name);
    switch (format.carried) {
    case Carried::OnFailureOnly:
        return name + " on a call that succeeded";
    case Carried::OnReadGroup:
        if (result >= function.success_from) {
            return "field " + name + " for F" + std::to_string(camac_f) +
                   ", which reads no data word";
        }
        break;
    case Carried::WhenPositive:
        return "field " + name + " with result " + std::to_string(result);
    case Carried::OnSuccess:
        break;
    }
    return "field " + name + " on a failed call";
}

} // namespace

std::string check_line(std::string_view text, ParsedLine* parsed) {
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7f) {
            return "control character " + printable(std::string_view(&ch, 1)) + " in the line";
        }
    }
    if (text.empty()) {
        return "empty line";
    }
    const std::size_t at = text.find(kArrow);
    if (at == std::string_view::npos) {
        return "no \" -> \" between the call and its result";
    }
    const std::string_view call = text.substr(0, at);
    const std::string_view name = call.substr(0, call.find(' '));
    const auto function = function_named(name);
    if (!function) {
        return "unknown function " + quoted(name);
    }
    const FunctionFormat& format = format_of(*function);
    long long camac_f = -1;
    long long length = -1;
    std::string problem = check_arguments(format, call.substr(name.size()), camac_f, length);
    if (!problem.empty()) {
        return problem;
    }

    std::string_view rest = text.substr(at + kArrow.size());
    const std::string_view result_word = rest.substr(0, rest.find(' '));
    rest.remove_prefix(result_word.size());
    long long result = 0;
    problem = check_number("", "result", result_word, format.result, result);
    if (!problem.empty()) {
        return problem;
    }
    if (format.length_arg >= 0 && result > length) {
        return "result " + std::to_string(result) + " is more than the length " +
               std::to_string(length) + " that the call asks for";
    }
    if (parsed) {
        parsed->function = *function;
        parsed->call.assign(call);
        parsed->result = result;
        parsed->fields.clear();
        parsed->serials.clear();
    }

    unsigned seen = 0; // bit i: format.fields[i]; the bit after them: FORCED
    std::string_view word;
    while (next_word(rest, word, problem)) {
        const std::size_t equals = word.find('=');
        if (equals == std::string_view::npos || equals == 0) {
            return quoted(word) + " is not a NAME=VALUE field";
        }
        const std::string_view field_name = word.substr(0, equals);
        const std::string_view value = word.substr(equals + 1);
        const FieldFormat* field = field_of(*function, field_name);
        if (!field) {
            return "unknown field " + std::string(field_name) + " for " + std::string(format.name);
        }
        const std::size_t index = field == &forced_field()
                                      ? format.fields.size()
                                      : static_cast<std::size_t>(field - format.fields.data());
        if (seen & (1u << index)) {
            return "duplicated field " + std::string(field_name);
        }
        seen |= 1u << index;
        if (!carries(*function, *field, result, camac_f)) {
            return not_carried(format, *field, result, camac_f);
        }
        problem = check_value(*field, value, result, parsed);
        if (!problem.empty()) {
            return problem;
        }
        if (parsed) {
            parsed->fields.emplace(field_name, value);
        }
    }
    if (!problem.empty()) {
        return problem;
    }
    for (std::size_t i = 0; i < format.fields.size(); ++i) {
        if (!(seen & (1u << i)) && carries(*function, format.fields[i], result, camac_f)) {
            return "missing field " + std::string(format.fields[i].name);
        }
    }
    return {};
}

std::optional<ParsedLine> parse_line(std::string_view text) {
    ParsedLine line;
    if (!check_line(text, &line).empty()) {
        return std::nullopt;
    }
    return line;
}

bool looks_like_call_line(std::string_view text) {
    const std::size_t end = std::min(text.find(' '), text.size());
    return function_named(text.substr(0, end)) && end < text.size();
}

std::optional<std::string> bytes_of_hex(std::string_view hex) {
    if (hex.size() % 2 != 0) {
        return std::nullopt;
    }
    std::string bytes(hex.size() / 2, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const int high = hex_value(hex[2 * i]);
        const int low = hex_value(hex[2 * i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        bytes[i] = static_cast<char>(high * 16 + low);
    }
    return bytes;
}

} // namespace crlink::trace
