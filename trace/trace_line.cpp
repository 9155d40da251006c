// SPDX-License-Identifier: MIT
#include "trace_line.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace crlink::trace {

namespace {

constexpr std::string_view kArrow = " -> ";

void append_number(std::string& out, long long value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

} // namespace

Line::Line(std::string_view function) {
    text_.reserve(64);
    text_.append(function);
}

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

Line& Line::text_field(std::string_view name, std::string_view value) {
    text_.push_back(' ');
    text_.append(name);
    text_.push_back('=');
    text_.append(value);
    return *this;
}

namespace {

// The length of the word at the start of `text`: up to its first blank.
std::size_t word_length(std::string_view text) {
    std::size_t n = 0;
    while (n < text.size() && text[n] != ' ') {
        ++n;
    }
    return n;
}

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
    parts.result = rest.substr(0, word_length(rest));
    parts.fields = rest.substr(parts.result.size());
    return parts;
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

std::string quoted(std::string_view text) {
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
        return problem + quoted(word) + " has a leading zero, which the trace never writes";
    }
    if (!whole || (ec != std::errc{} && ec != std::errc::result_out_of_range)) {
        return problem + quoted(word) + " is not a decimal number";
    }
    return problem + std::string(word) + " is out of range " + range_text(range);
}

// The next blank-separated word of `rest` (which begins with the blank);
// false at the end.  Sets `problem` for an empty word.
[[gnu::always_inline]] inline bool next_word(std::string_view& rest, std::string_view& word,
                                             std::string& problem) {
    if (rest.empty()) {
        return false;
    }
    const char* begin = rest.data() + 1; // after the blank
    const char* end = rest.data() + rest.size();
    const char* blank = begin;
    while (blank != end && *blank != ' ') {
        ++blank;
    }
    word = std::string_view(begin, static_cast<std::size_t>(blank - begin));
    rest = std::string_view(blank, static_cast<std::size_t>(end - blank));
    if (word.empty()) {
        problem = "two blanks in a row, or a blank at the end of the line";
        return false;
    }
    return true;
}

std::string words_text(std::size_t n) {
    return std::to_string(n) + (n == 1 ? " word" : " words");
}

} // namespace

// The checks of check_line, filling a ParsedLine as they go.
class LineChecker {
  public:
    explicit LineChecker(ParsedLine& line) : line_(line) {}
    std::string check(std::string_view text);

  private:
    std::string check_arguments(const FunctionFormat& format, std::string_view rest,
                                long long& camac_f, long long& length);
    std::string check_value(const FieldFormat& format, std::string_view value, long long result,
                            long long& number);

    ParsedLine& line_;
};

// Checks the arguments after the function's name; sets the CAMAC F and
// the length that bounds the result when the function has them.
std::string LineChecker::check_arguments(const FunctionFormat& format, std::string_view rest,
                                         long long& camac_f, long long& length) {
    std::string problem;
    std::string_view word;
    std::size_t index = 0;
    std::size_t tail_words = 0;
    while (next_word(rest, word, problem)) {
        if (index < format.args.size()) {
            const ArgFormat& arg = format.args[index];
            long long value = 0;
            if (!is_number(word, arg.range, value)) {
                return number_problem("argument ", arg.name, word, arg.range);
            }
            if (arg.name == "F") {
                camac_f = value;
            }
            if (static_cast<int>(index) == format.length_arg) {
                length = value;
            }
            line_.args_[line_.arg_count_++] = value;
        } else if (format.tail == Tail::StackWords) {
            // Numbers, as many as W0 says (checked after the loop); a stack
            // that differs from the call's is a call off the recording,
            // named when it comes.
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
        ++index;
    }
    if (!problem.empty()) {
        return problem;
    }
    if (format.tail == Tail::StackWords && tail_words > 0) {
        // The trace writes W0 and then W0 words when W0 is a count, else W0 alone.
        const long long first = line_.stack_[0];
        const std::size_t after = tail_words - 1;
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
        line_.stack_count_ = tail_words;
    }
    if (index < format.args.size()) {
        return std::string(format.name) + " takes " + std::to_string(format.args.size()) +
               " argument" + (format.args.size() == 1 ? "" : "s") + ", the line has " +
               std::to_string(index);
    }
    return {};
}

// Checks the value of a field of kind `format` against the result; sets
// `number` for a Number.
std::string LineChecker::check_value(const FieldFormat& format, std::string_view value,
                                     long long result, long long& number) {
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
        std::size_t from = 0;
        while (true) {
            const std::size_t comma = std::min(value.find(',', from), value.size());
            const std::string_view word = value.substr(from, comma - from);
            if (!is_escaped_word(word)) {
                return "serial " + quoted(word) + " is not written as the trace writes serials";
            }
            ++count;
            if (comma == value.size()) {
                break;
            }
            from = comma + 1;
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

namespace {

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

std::string LineChecker::check(std::string_view text) {
    if (text.empty()) {
        return "empty line";
    }
    const auto parts = split_line(text);
    if (!parts) {
        return "no \" -> \" between the call and its result";
    }
    const std::string_view name = parts->call.substr(0, word_length(parts->call));
    const auto function = function_named(name);
    if (!function) {
        return "unknown function " + quoted(name);
    }
    const FunctionFormat& format = format_of(*function);
    line_.arg_count_ = 0;
    line_.stack_count_ = 0;
    line_.block_ = {};
    line_.field_count_ = 0;
    long long camac_f = -1;
    long long length = -1;
    std::string problem = check_arguments(format, parts->call.substr(name.size()), camac_f, length);
    if (!problem.empty()) {
        return problem;
    }

    long long result = 0;
    if (!is_number(parts->result, format.result, result)) {
        return number_problem("", "result", parts->result, format.result);
    }
    // A negative length asks for no bytes.
    if (format.length_arg >= 0 && result > std::max(length, 0LL)) {
        return length < 0
                   ? "result " + std::to_string(result) + " for the length " +
                         std::to_string(length) + " that the call asks for, which reads no bytes"
                   : "result " + std::to_string(result) + " is more than the length " +
                         std::to_string(length) + " that the call asks for";
    }
    line_.function = *function;
    line_.call = parts->call;
    line_.result_text = parts->result;
    line_.result = result;

    unsigned seen = 0; // bit i: format.fields[i]; the bit after them: FORCED
    std::string_view rest = parts->fields;
    std::string_view word;
    while (next_word(rest, word, problem)) {
        std::size_t equals = 0;
        while (equals < word.size() && word[equals] != '=') {
            ++equals;
        }
        if (equals == word.size() || equals == 0) {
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
        long long number = 0;
        problem = check_value(*field, value, result, number);
        if (!problem.empty()) {
            return problem;
        }
        line_.fields_[line_.field_count_++] = ParsedField{field, value, number};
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
    const std::size_t end = std::min(text.find(' '), text.size());
    return function_named(text.substr(0, end)) && end < text.size();
}

std::size_t data_allowance(std::string_view head) {
    const std::string data = " " + std::string(field::kData) + "=";
    const std::size_t at = head.find(data);
    const auto parts = split_line(head.substr(0, at));
    if (at == std::string_view::npos || !parts) {
        return 0;
    }
    const std::string_view name = parts->call.substr(0, parts->call.find(' '));
    const auto function = function_named(name);
    const int length_arg = function ? format_of(*function).length_arg : -1;
    if (length_arg < 0) {
        return 0;
    }
    std::string_view rest = parts->call.substr(name.size());
    std::string_view word;
    std::string problem;
    for (int i = 0; i <= length_arg; ++i) {
        if (!next_word(rest, word, problem)) {
            return 0;
        }
    }
    const auto length = number_of(word);
    const auto result = number_of(parts->result);
    if (!length || !result || *result < 0 || *result > *length) {
        return 0;
    }
    return 2 * static_cast<std::size_t>(*result);
}

std::vector<std::string> serials_of(std::string_view value) {
    std::vector<std::string> serials;
    std::size_t from = 0;
    while (true) {
        const std::size_t comma = std::min(value.find(',', from), value.size());
        serials.push_back(unescape_word(value.substr(from, comma - from)).value_or(""));
        if (comma == value.size()) {
            return serials;
        }
        from = comma + 1;
    }
}

} // namespace crlink::trace
