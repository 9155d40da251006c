// SPDX-License-Identifier: MIT
#include "trace_format.h"

#include <camac_functions.h>
#include <crlink_functions.h>
#include <words.h>

#include <algorithm>
#include <array>

namespace crlink::trace {

namespace {

using field::kD;
using field::kData;
using field::kQ;
using field::kSerials;
using field::kValue;
using field::kX;

constexpr Range kDeviceIndex{-1, kMaxDevices - 1}; // -1: a usbdev discovery did not hand out
// A failure may be any negative int, so the range is open downwards; a count of devices stops at
// kMaxDevices.
constexpr Range kFound{INT_MIN, kMaxDevices};
constexpr Range kHandle{0, 1}; // crlink_device_open: 1 for a handle, 0 for null
constexpr Range kForcedRange{1, 1};

constexpr ArgFormat kNoArgs[] = {{"", kIntRange}};
constexpr std::span<const ArgFormat> kNone(kNoArgs, 0);
constexpr ArgFormat kOpenArgs[] = {{"index", kDeviceIndex}};
constexpr ArgFormat kInhibitArgs[] = {{"inhibit", kIntRange}};
constexpr ArgFormat kNafArgs[] = {
    {"N", kIntRange}, {"A", kIntRange}, {"F", kIntRange, ArgRole::CamacF}};
constexpr ArgFormat kNafdArgs[] = {{"N", kIntRange},
                                   {"A", kIntRange},
                                   {"F", kIntRange, ArgRole::CamacF},
                                   {"D", kLongRange, ArgRole::DataWord}};
constexpr ArgFormat kAddressArgs[] = {{"address", kIntRange}};
constexpr ArgFormat kLongAddressArgs[] = {{"address", kLongRange}};
constexpr ArgFormat kRegisterWriteArgs[] = {{"address", kIntRange}, {"value", kLongRange}};
constexpr ArgFormat kReadArgs[] = {{"length", kIntRange, ArgRole::Length}, {"timeout", kIntRange}};

constexpr FieldFormat kNoFieldList[] = {{"", FieldKind::Number, kIntRange, Carried::OnSuccess}};
constexpr std::span<const FieldFormat> kNoFields(kNoFieldList, 0);
constexpr FieldFormat kFoundFields[] = {
    {kSerials, FieldKind::Serials, kIntRange, Carried::OnPositiveResult}};
constexpr FieldFormat kCamacReadFields[] = {
    {kD, FieldKind::Number, kLongRange, Carried::OnReadGroup},
    {kQ, FieldKind::Number, kIntRange, Carried::OnSuccess},
    {kX, FieldKind::Number, kIntRange, Carried::OnSuccess}};
constexpr FieldFormat kCamacWriteFields[] = {
    {kQ, FieldKind::Number, kIntRange, Carried::OnSuccess},
    {kX, FieldKind::Number, kIntRange, Carried::OnSuccess}};
constexpr FieldFormat kRegisterReadFields[] = {
    {kValue, FieldKind::Number, kLongRange, Carried::OnSuccess}};
constexpr FieldFormat kDataFields[] = {
    {kData, FieldKind::Hex, kIntRange, Carried::OnPositiveResult}};
constexpr FieldFormat kForced{field::kForced, FieldKind::Number, kForcedRange,
                              Carried::OnFailureOnly};

constexpr FunctionFormat kTable[] = {
    {"crlink_devices_find", kNone, Tail::None, kFound, 0, kFoundFields},
    {"crlink_device_open", kOpenArgs, Tail::None, kHandle, 1, kNoFields},
    {"crlink_device_close", kNone, Tail::None, kIntRange, 0, kNoFields},
    {"CAMAC_Z", kNone, Tail::None, kIntRange, 0, kNoFields},
    {"CAMAC_C", kNone, Tail::None, kIntRange, 0, kNoFields},
    {"CAMAC_I", kInhibitArgs, Tail::None, kIntRange, 0, kNoFields},
    {"CAMAC_read", kNafArgs, Tail::None, kShortRange, 0, kCamacReadFields},
    {"CAMAC_write", kNafdArgs, Tail::None, kIntRange, 0, kCamacWriteFields},
    {"crlink_stack_write", kAddressArgs, Tail::StackWords, kIntRange, 0, kNoFields},
    {"crlink_register_write", kRegisterWriteArgs, Tail::None, kIntRange, 0, kNoFields},
    {"crlink_bulk_read", kReadArgs, Tail::None, kIntRange, 0, kDataFields},
    {"crlink_usbfifo_read", kReadArgs, Tail::None, kIntRange, 0, kDataFields},
    {"crlink_reset_toggle", kNone, Tail::None, kIntRange, 0, kNoFields},
    {"crlink_flashblock_program", kNone, Tail::FlashBlock, kIntRange, 0, kNoFields},
    {"CAMAC_register_read", kAddressArgs, Tail::None, kIntRange, 0, kRegisterReadFields},
    {"VME_register_read", kLongAddressArgs, Tail::None, kIntRange, 0, kRegisterReadFields},
};

// The table holds the functions of contract/crlink_functions.h, in its order:
// CMake reads their names from there (cmake/CrlinkFunctions.cmake) and
// hands them over, separated by commas.
constexpr std::string_view kListedNames = CRLINK_FUNCTION_NAMES;

constexpr bool table_follows_the_list() {
    Words names(kListedNames, ',');
    std::string_view name;
    for (const FunctionFormat& format : kTable) {
        if (!names.next(name) || name != format.name) {
            return false;
        }
    }
    return !names.next(name);
}
static_assert(table_follows_the_list(), "the trace table and crlink_functions.h disagree");
static_assert(std::size(kTable) == static_cast<std::size_t>(Function::VmeRegisterRead) + 1,
              "trace/trace_format.h: enum Function has one value per row of the trace table, in "
              "its order, the last one VmeRegisterRead");

// Each function of the list has its row: a missing one is named.
constexpr bool has_row(std::string_view name) {
    return std::any_of(std::begin(kTable), std::end(kTable),
                       [name](const FunctionFormat& format) { return format.name == name; });
}
#define CRLINK_CHECK_TRACE_ROW(RESULT, NAME, PARAMETERS, ARGUMENTS)                                \
    static_assert(has_row(#NAME), "the trace table (trace/trace_format.cpp) has no row "           \
                                  "of " #NAME);
CRLINK_FOR_EACH_FUNCTION(CRLINK_CHECK_TRACE_ROW)
#undef CRLINK_CHECK_TRACE_ROW

constexpr bool table_fits_the_limits() {
    for (const FunctionFormat& format : kTable) {
        // The extra field is kForced, which a call may carry beside those of its row.
        if (format.args.size() > kMaxArgs || format.fields.size() + 1 > kMaxFields) {
            return false;
        }
    }
    return true;
}
static_assert(table_fits_the_limits(), "kMaxArgs or kMaxFields is too small for the table");

constexpr char kHexDigits[] = "0123456789abcdef";

// The value of a hex digit of either case, -1 for anything else.
int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Stricter than hex_value(), which also takes upper case for escapes: data bytes have the one
// spelling that append_hex() writes.
bool is_lower_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// Space, comma, equals sign and backslash are left out, so an escaped word can't be split at a
// separator or mistaken for an escape. The parameter is unsigned so that bytes from 0x80 up
// compare as large values, not negative ones.
bool stands_for_itself(unsigned char c) {
    return c >= 0x21 && c <= 0x7e && c != ',' && c != '=' && c != '\\';
}

} // namespace

std::span<const FunctionFormat> functions() {
    return kTable;
}

std::optional<Function> function_named(std::string_view name) {
    for (std::size_t i = 0; i < std::size(kTable); ++i) {
        if (kTable[i].name == name) {
            return static_cast<Function>(i);
        }
    }
    return std::nullopt;
}

const FieldFormat& forced_field() {
    return kForced;
}

bool carries(Function f, const FieldFormat& field, long long result, long long camac_f) {
    const bool success = succeeded(f, result);
    switch (field.carried) {
    case Carried::OnSuccess:
        return success;
    case Carried::OnReadGroup:
        return success && is_read_function(camac_f);
    case Carried::OnPositiveResult:
        return result > 0;
    case Carried::OnFailureOnly:
        return !success;
    }
    return false;
}

const FieldFormat* field_of(Function f, std::string_view name) {
    for (const FieldFormat& field : format_of(f).fields) {
        if (field.name == name) {
            return &field;
        }
    }
    return kForced.name == name ? &kForced : nullptr;
}

std::string escape_word(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (stands_for_itself(c)) {
            out.push_back(ch);
        } else {
            append_hex_escape(out, c);
        }
    }
    return out;
}

namespace {

// Walks the escaped `word`, handing each byte of its text to `put`; false
// for a raw byte that should have been escaped or a bad escape.
template <class Put> bool unescape_into(std::string_view word, Put&& put) {
    for (std::size_t i = 0; i < word.size(); ++i) {
        const auto c = static_cast<unsigned char>(word[i]);
        if (c == '\\') {
            // An escape takes four characters, a backslash, x and two digits, so index i + 3 must
            // exist: `\x20` passes with size 4, `\x2` fails with size 3.
            if (i + 3 >= word.size()) {
                return false;
            }
            const int high = word[i + 1] == 'x' ? hex_value(word[i + 2]) : -1;
            // A missing x or a bad first digit makes `high` -1, which passes on to `low`, so the
            // one test below catches all three errors.
            const int low = high < 0 ? -1 : hex_value(word[i + 3]);
            if (low < 0) {
                return false;
            }
            put(static_cast<char>(high * 16 + low));
            // The loop's own increment steps over the fourth character. In `a\x20b` the escape
            // starts at 1, i becomes 4 here, and the next round reads b at 5.
            i += 3;
        } else if (stands_for_itself(c)) {
            put(word[i]);
        } else {
            return false;
        }
    }
    return true;
}

} // namespace

// An empty word gives an empty string, not nullopt; text decoded before an error is dropped.
std::optional<std::string> unescape_word(std::string_view word) {
    std::string out;
    out.reserve(word.size());
    if (!unescape_into(word, [&out](char c) { out.push_back(c); })) {
        return std::nullopt;
    }
    return out;
}

// Shares the walk with unescape_word(), so the two accept exactly the same words, but builds no
// string.
bool is_escaped_word(std::string_view word) {
    return unescape_into(word, [](char) {});
}

void append_hex(std::string& out, const unsigned char* bytes, std::size_t count) {
    out.reserve(out.size() + 2 * count);
    for (std::size_t i = 0; i < count; ++i) {
        out.push_back(kHexDigits[bytes[i] >> 4]);
        out.push_back(kHexDigits[bytes[i] & 0xF]);
    }
}

bool is_hex_bytes(std::string_view text) {
    // Empty text passes, as zero bytes.
    return text.size() % 2 == 0 && std::all_of(text.begin(), text.end(), is_lower_hex_digit);
}

// The caller provides room for hex.size() / 2 bytes and passes text that is_hex_bytes() accepts,
// because a bad digit is not reported here. "0aff" gives 10 and 255.
void bytes_of_hex(std::string_view hex, unsigned char* out) {
    for (std::size_t i = 0; 2 * i + 1 < hex.size(); ++i) {
        out[i] = static_cast<unsigned char>(hex_value(hex[2 * i]) * 16 + hex_value(hex[2 * i + 1]));
    }
}

// Begins with kHeaderStart, by which start_of() recognises a trace that may be overwritten. Empty
// parts become "unknown", since an empty word would leave two spaces together and shift the words
// after it.
std::string header_line(std::string_view tool, std::string_view version, std::string_view library) {
    std::string line(kHeaderStart);
    line.append(std::to_string(kFormatVersion));
    line.push_back(' ');
    line.append(escape_word(tool.empty() ? "unknown" : tool));
    line.push_back(' ');
    line.append(escape_word(version.empty() ? "unknown" : version));
    line.push_back(' ');
    line.append(printable(library.empty() ? "unknown" : library));
    line.push_back('\n');
    return line;
}

bool is_whole_header(std::string_view line) {
    if (!line.starts_with(kHeaderStart)) {
        return false;
    }
    Words words(line.substr(kHeaderStart.size()));
    std::string_view format;
    std::string_view tool;
    std::string_view version;
    if (!words.next(format) || !words.next(tool) || !words.next(version)) {
        return false;
    }
    const std::string_view library = words.rest();
    return format == std::to_string(kFormatVersion) && !tool.empty() && is_escaped_word(tool) &&
           !version.empty() && is_escaped_word(version) && !library.empty() &&
           std::none_of(library.begin(), library.end(), is_control);
}

} // namespace crlink::trace
