// SPDX-License-Identifier: MIT
#include "line_checker.h"

#include <words.h>

#include <algorithm>
#include <charconv>
#include <cstring>

namespace crlink::trace {

namespace {

constexpr std::string_view kArrow = " -> ";

} // namespace

std::optional<LineParts> split_line(std::string_view text) {
    // The first " -> ": found by its '>', which no call and no number holds.
    const char* begin = text.data();
    const char* end = begin + text.size();
    const char* arrow = begin + 2;
    while (arrow < end && (arrow = static_cast<const char*>(
                               std::memchr(arrow, '>', static_cast<std::size_t>(end - arrow))))) {
        if (arrow + 1 < end && arrow[1] == ' ' && arrow[-1] == '-' && arrow[-2] == ' ') {
            break;
        }
        ++arrow;
    }
    if (!arrow || arrow >= end) {
        return std::nullopt;
    }
    const std::size_t at = static_cast<std::size_t>(arrow - 2 - begin);
    LineParts parts;
    parts.call = text.substr(0, at);
    const std::string_view rest = text.substr(at + kArrow.size());
    parts.result = first_word(rest);
    parts.fields = rest.substr(parts.result.size());
    return parts;
}

const ParsedField* ParsedLine::field(std::string_view name) const {
    for (const ParsedField& f : fields()) {
        if (f.format->name == name) {
            return &f;
        }
    }
    return nullptr;
}

bool ParsedLine::is_call(const Call& c) const {
    if (function != c.function() || !std::ranges::equal(args(), c.args()) ||
        !std::ranges::equal(stack(), c.stack())) {
        return false;
    }
    if (!c.block()) {
        return block_.empty();
    }
    std::string hex;
    append_hex(hex, c.block(), kFlashBlockBytes);
    return block_ == hex;
}

std::string control_character_problem(char c) {
    return "control character " + printable(std::string_view(&c, 1)) + " in the line";
}

namespace {

// `text` in double quotes as the line has it: the message that holds it is
// made printable whole by whoever shows it.
std::string quoted_as_is(std::string_view text) {
    std::string out = "\"";
    out.append(text);
    out.push_back('"');
    return out;
}

std::string range_text(const Range& range) {
    return "(" + std::to_string(range.min) + " to " + std::to_string(range.max) + ")";
}

// A leading zero, or a minus zero, which the trace never writes: a
// hand-edited 010 (octal in C notation) or -0 is not taken for a decimal 10
// or 0.
bool has_leading_zero(std::string_view word) {
    const bool negative = word.starts_with('-');
    const std::string_view digits = word.substr(negative ? 1 : 0);
    return !digits.empty() && digits.front() == '0' && (digits.size() > 1 || negative);
}

// `word` as a decimal number written as the trace writes numbers: an
// optional minus, digits without a leading zero, in the range of long long.
// False for anything else.
[[gnu::always_inline]] inline bool parse_decimal(std::string_view word, long long& value) {
    const char* p = word.data();
    const char* end = p + word.size();
    const bool negative = p != end && *p == '-';
    p += negative ? 1 : 0;
    constexpr std::ptrdiff_t kMostDigits = 19; // of a long long; fits an unsigned long long
    if (p == end || end - p > kMostDigits || (*p == '0' && (end - p > 1 || negative))) {
        return false;
    }
    unsigned long long magnitude = 0;
    for (; p != end; ++p) {
        const unsigned digit = static_cast<unsigned char>(*p) - static_cast<unsigned>('0');
        if (digit > 9) {
            return false;
        }
        magnitude = magnitude * 10 + digit;
    }
    const unsigned long long most = negative ? 1ULL << 63 : (1ULL << 63) - 1;
    if (magnitude > most) {
        return false;
    }
    value = static_cast<long long>(negative ? 0 - magnitude : magnitude);
    return true;
}

// Whether `word` is a number of `range` as the trace writes numbers; then
// `value` holds it.
[[gnu::always_inline]] inline bool is_number(std::string_view word, const Range& range,
                                             long long& value) {
    return parse_decimal(word, value) && range.holds(value);
}

// What is wrong with `word`, which is_number refused, as a number of
// `range` named `prefix` `what`.
std::string number_problem(std::string_view prefix, std::string_view what, std::string_view word,
                           const Range& range) {
    long long v = 0;
    const char* end = word.data() + word.size();
    const auto [ptr, ec] = std::from_chars(word.data(), end, v);
    const bool whole = !word.empty() && ptr == end;
    std::string problem(prefix);
    problem.append(what).append(" ");
    if (whole && ec != std::errc::invalid_argument && has_leading_zero(word)) {
        return problem + quoted_as_is(word) + " has a leading zero, which the trace never writes";
    }
    if (!whole || (ec != std::errc{} && ec != std::errc::result_out_of_range)) {
        return problem + quoted_as_is(word) + " is not a decimal number";
    }
    return problem + std::string(word) + " is out of range " + range_text(range);
}

std::string words_text(std::size_t n) {
    return std::to_string(n) + (n == 1 ? " word" : " words");
}

constexpr char kBlanksProblem[] = "two blanks in a row, or a blank at the end of the line";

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
    case Carried::OnPositiveResult:
        return "field " + name + " with result " + std::to_string(result);
    case Carried::OnSuccess:
        break;
    }
    return "field " + name + " on a failed call";
}

} // namespace

// The checks of check_line, filling a ParsedLine as they go: first the call
// and its result, then the fields, which the result and the call's CAMAC F
// decide.
class LineChecker {
  public:
    explicit LineChecker(ParsedLine& line) : line_(line) {}

    std::string check(std::string_view text);
    // The function, its arguments and the result of `parts`.
    std::string check_call(const LineParts& parts);
    // The Length argument of the call checked, when its function has one.
    const std::optional<long long>& length() const { return length_; }

  private:
    std::string check_arguments(const FunctionFormat& format, Words& words);
    std::string check_argument(const ArgFormat& arg, std::string_view word);
    std::string check_stack(std::size_t words);
    std::string check_fields(std::string_view text);
    std::string check_value(const FieldFormat& format, std::string_view value, long long& number);

    ParsedLine& line_;
    long long camac_f_ = -1;            // the CamacF argument; -1 when the function has none
    std::optional<long long> length_{}; // the Length argument, when the function has one
};

std::string LineChecker::check(std::string_view text) {
    if (text.empty()) {
        return "empty line";
    }
    const auto parts = split_line(text);
    if (!parts) {
        return "no \" -> \" between the call and its result";
    }
    std::string problem = check_call(*parts);
    return problem.empty() ? check_fields(parts->fields) : problem;
}

std::string LineChecker::check_call(const LineParts& parts) {
    Words words(parts.call);
    std::string_view name;
    words.next(name);
    const auto function = function_named(name);
    if (!function) {
        return "unknown function " + quoted_as_is(name);
    }
    const FunctionFormat& format = format_of(*function);
    line_.arg_count_ = 0;
    line_.stack_count_ = 0;
    line_.block_ = {};
    line_.field_count_ = 0;
    std::string problem = check_arguments(format, words);
    if (!problem.empty()) {
        return problem;
    }

    long long result = 0;
    if (!is_number(parts.result, format.result, result)) {
        return number_problem("", "result", parts.result, format.result);
    }
    // A negative length asks for no bytes.
    if (length_ && result > std::max(*length_, 0LL)) {
        return *length_ < 0
                   ? "result " + std::to_string(result) + " for the length " +
                         std::to_string(*length_) + " that the call asks for, which reads no bytes"
                   : "result " + std::to_string(result) + " is more than the length " +
                         std::to_string(*length_) + " that the call asks for";
    }
    line_.function = *function;
    line_.call = parts.call;
    line_.result_text = parts.result;
    line_.result = result;
    return {};
}

// Checks the words after the function's name: its fixed arguments, then its
// stack words or flash block.
std::string LineChecker::check_arguments(const FunctionFormat& format, Words& words) {
    std::size_t fixed = 0;
    std::size_t tail_words = 0;
    for (std::string_view word; words.next(word);) {
        if (word.empty()) {
            return kBlanksProblem;
        }
        if (fixed < format.args.size()) {
            std::string problem = check_argument(format.args[fixed], word);
            if (!problem.empty()) {
                return problem;
            }
            ++fixed;
        } else if (format.tail == Tail::StackWords) {
            // Numbers, as many as W0 says (check_stack); a stack that
            // differs from the call's is a call off the recording, named
            // when it comes.
            long long value = 0;
            if (!is_number(word, kLongRange, value)) {
                return number_problem("", "stack word", word, kLongRange);
            }
            if (tail_words < kMaxStackNumbers) {
                line_.stack_[tail_words] = value;
            }
            ++tail_words;
        } else if (format.tail == Tail::FlashBlock && tail_words == 0) {
            if (word.size() != 2 * kFlashBlockBytes || !is_hex_bytes(word)) {
                return "the flash block is not " + std::to_string(2 * kFlashBlockBytes) +
                       " lower-case hex digits";
            }
            line_.block_ = word;
            ++tail_words;
        } else {
            return "too many arguments for " + std::string(format.name);
        }
    }
    if (format.tail == Tail::StackWords && tail_words > 0) {
        std::string problem = check_stack(tail_words);
        if (!problem.empty()) {
            return problem;
        }
    }
    if (fixed < format.args.size()) {
        return std::string(format.name) + " takes " + std::to_string(format.args.size()) +
               " argument" + (format.args.size() == 1 ? "" : "s") + ", the line has " +
               std::to_string(fixed);
    }
    return {};
}

// Checks one fixed argument and keeps its value, and what its role makes of it.
std::string LineChecker::check_argument(const ArgFormat& arg, std::string_view word) {
    long long value = 0;
    if (!is_number(word, arg.range, value)) {
        return number_problem("argument ", arg.name, word, arg.range);
    }
    switch (arg.role) {
    case ArgRole::CamacF:
        camac_f_ = value;
        break;
    case ArgRole::Length:
        length_ = value;
        break;
    case ArgRole::Plain:
    case ArgRole::DataWord:
        break;
    }
    line_.args_[line_.arg_count_++] = value;
    return {};
}

// Checks the count of a stack of `words` words: the trace writes W0 and then
// W0 words when W0 is a count, else W0 alone.
std::string LineChecker::check_stack(std::size_t words) {
    const long long first = line_.stack_[0];
    const std::size_t after = words - 1;
    const bool count = first >= 0 && first <= kMaxStackWords;
    if (count && after != static_cast<std::size_t>(first)) {
        return "the stack's first word counts " + words_text(static_cast<std::size_t>(first)) +
               ", the line has " + std::to_string(after) + " after it";
    }
    if (!count && after != 0) {
        return "the stack's first word " + std::to_string(first) + " is no count (0 to " +
               std::to_string(kMaxStackWords) + ") and stands alone, the line has " +
               words_text(after) + " after it";
    }
    line_.stack_count_ = words;
    return {};
}

// Checks the fields after the result (`text`, from the blank before the
// first): each known to the function, once, allowed by the result, with a
// good value; and every field that the result requires.
std::string LineChecker::check_fields(std::string_view text) {
    const Function function = line_.function;
    const FunctionFormat& format = format_of(function);
    const long long result = line_.result;
    if (!text.empty()) {
        Words words(text.substr(1));
        for (std::string_view word; words.next(word);) {
            if (word.empty()) {
                return kBlanksProblem;
            }
            const std::size_t equals = word.find('=');
            if (equals == std::string_view::npos || equals == 0) {
                return quoted_as_is(word) + " is not a NAME=VALUE field";
            }
            const std::string_view name = word.substr(0, equals);
            const FieldFormat* field = field_of(function, name);
            if (!field) {
                return "unknown field " + std::string(name) + " for " + std::string(format.name);
            }
            if (line_.field(name)) {
                return "duplicated field " + std::string(name);
            }
            if (!carries(function, *field, result, camac_f_)) {
                return not_carried(format, *field, result, camac_f_);
            }
            const std::string_view value = word.substr(equals + 1);
            long long number = 0;
            std::string problem = check_value(*field, value, number);
            if (!problem.empty()) {
                return problem;
            }
            line_.fields_[line_.field_count_++] = ParsedField{field, value, number};
        }
    }
    for (const FieldFormat& field : format.fields) {
        if (!line_.field(field.name) && carries(function, field, result, camac_f_)) {
            return "missing field " + std::string(field.name);
        }
    }
    return {};
}

// Checks the value of a field of kind `format` against the line's result;
// sets `number` for a Number.
std::string LineChecker::check_value(const FieldFormat& format, std::string_view value,
                                     long long& number) {
    const long long result = line_.result;
    switch (format.kind) {
    case FieldKind::Number:
        return is_number(value, format.range, number)
                   ? std::string()
                   : number_problem("", format.name, value, format.range);
    case FieldKind::Hex:
        if (value == kUnrecorded && result > 0) {
            return {};
        }
        if (!is_hex_bytes(value)) {
            return std::string(format.name) + " is not lower-case hex digits, two per byte";
        }
        if (static_cast<long long>(value.size() / 2) != result) {
            return std::string(format.name) + " holds " + std::to_string(value.size() / 2) +
                   " bytes, the result says " + std::to_string(result);
        }
        return {};
    case FieldKind::Serials: {
        std::size_t count = 0;
        Words serials(value, ',');
        for (std::string_view serial; serials.next(serial); ++count) {
            if (!is_escaped_word(serial)) {
                return "serial " + quoted_as_is(serial) +
                       " is not written as the trace writes serials";
            }
        }
        if (static_cast<long long>(count) != result) {
            return std::string(format.name) + " lists " + std::to_string(count) + " serial" +
                   (count == 1 ? "" : "s") + ", the result says " + std::to_string(result);
        }
        return {};
    }
    }
    return {};
}

std::string check_line(std::string_view text, ParsedLine* parsed) {
    if (!parsed) {
        ParsedLine scratch;
        return check_line(text, &scratch);
    }
    std::string problem = LineChecker(*parsed).check(text);
    // Each byte of a good line is one of a name, a number, hex digits, an
    // escaped serial or a separator, none of which is a control character;
    // a control character in a bad line is what is wrong with it first.
    if (!problem.empty()) {
        const auto control = std::find_if(text.begin(), text.end(), is_control);
        if (control != text.end()) {
            return control_character_problem(*control);
        }
    }
    return problem;
}

bool looks_like_call_line(std::string_view text) {
    const std::string_view name = first_word(text);
    return function_named(name) && name.size() < text.size();
}

std::size_t data_allowance(std::string_view head) {
    const std::string data = " " + std::string(field::kData) + "=";
    const std::size_t at = head.find(data);
    const auto parts = split_line(head.substr(0, at));
    if (at == std::string_view::npos || !parts) {
        return 0;
    }
    // The head as check_line reads it, up to the fields.
    ParsedLine scratch;
    LineChecker checker(scratch);
    if (!checker.check_call(*parts).empty() || !checker.length() || scratch.result <= 0) {
        return 0;
    }
    return 2 * static_cast<std::size_t>(scratch.result);
}

std::vector<std::string> serials_of(std::string_view value) {
    std::vector<std::string> serials;
    Words words(value, ',');
    for (std::string_view word; words.next(word);) {
        serials.push_back(unescape_word(word).value_or(""));
    }
    return serials;
}

} // namespace crlink::trace
