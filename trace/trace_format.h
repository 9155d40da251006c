// SPDX-License-Identifier: MIT
// The call trace format, defined once: for each function of libcrlink.h the
// arguments its line carries and the fields it may carry, with their kinds
// and ranges.  The writer (CallTrace) and the reader (check_line, Replay,
// crlink-trace-summary) both take the names and the rules from here.
//
// A line:   NAME ARG ... -> RESULT FIELD=VALUE ...
// A comment line begins with '#'; the first line of a trace is its header,
// "# crlink trace 1 TOOL VERSION LIBRARY".
#pragma once

#include <crlink_limits.h>
#include <printable.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace crlink::trace {

// The version this writer writes and this reader reads.
inline constexpr int kFormatVersion = 1;
// How the header line begins; the version follows.
inline constexpr std::string_view kHeaderStart = "# crlink trace ";

// The field names.
namespace field {
inline constexpr std::string_view kSerials = "SERIALS"; // crlink_devices_find
inline constexpr std::string_view kD = "D";             // CAMAC_read of F0..F7
inline constexpr std::string_view kQ = "Q";
inline constexpr std::string_view kX = "X";
inline constexpr std::string_view kValue = "VALUE";   // register reads
inline constexpr std::string_view kData = "DATA";     // bulk and FIFO reads
inline constexpr std::string_view kForced = "FORCED"; // a failure forced by CRLINK_FAULTS
} // namespace field

// The value of a DATA field whose bytes were delivered to the caller but
// could not be written into the trace (no memory for the line): the line
// stays a whole one, and a replay says that the data was not recorded.
inline constexpr std::string_view kUnrecorded = "unrecorded";

// The functions, in the order of contract/crlink_functions.h.
enum class Function : std::uint8_t {
    DevicesFind,
    DeviceOpen,
    DeviceClose,
    CamacZ,
    CamacC,
    CamacI,
    CamacRead,
    CamacWrite,
    StackWrite,
    RegisterWrite,
    BulkRead,
    UsbfifoRead,
    ResetToggle,
    FlashblockProgram,
    CamacRegisterRead,
    VmeRegisterRead,
};

struct Range {
    long long min;
    long long max;
    constexpr bool holds(long long v) const { return v >= min && v <= max; }
};
inline constexpr Range kIntRange{INT_MIN, INT_MAX};
inline constexpr Range kLongRange{LONG_MIN, LONG_MAX};
inline constexpr Range kShortRange{SHRT_MIN, SHRT_MAX};

// What an argument is to the rest of its line.
enum class ArgRole : std::uint8_t {
    Plain,
    CamacF,   // the F of a CAMAC command, which says whether D is carried (OnReadGroup)
    Length,   // the bytes the call asks for, which bound its result
    DataWord, // a data word the call writes (CAMAC_write's D), not part of its command
};

struct ArgFormat {
    std::string_view name;
    Range range;
    ArgRole role = ArgRole::Plain;
};

// What may follow a function's fixed arguments.
enum class Tail : std::uint8_t {
    None,
    StackWords, // W0..Wn: n = W0 when W0 is a valid count (0..kMaxStackWords), else W0 alone
    FlashBlock, // the block as 2 * kFlashBlockBytes hex digits, or nothing for a null block
};

enum class FieldKind : std::uint8_t {
    Number,  // decimal
    Hex,     // lower-case hex digits, two per byte, as many bytes as the result; or kUnrecorded
    Serials, // escaped serials separated by commas, as many as the result
};

// When a line carries a field.
enum class Carried : std::uint8_t {
    OnSuccess,        // on every success
    OnReadGroup,      // on a success whose F (the CamacF argument) is F0..F7
    OnPositiveResult, // when the result, the count of what the field holds, is above 0
    OnFailureOnly,    // optional, and only on a failure
};

struct FieldFormat {
    std::string_view name;
    FieldKind kind;
    Range range; // of a Number
    Carried carried;
};

struct FunctionFormat {
    std::string_view name;
    std::span<const ArgFormat> args;
    Tail tail;
    Range result;
    long long success_from;              // results from here up are successes
    std::span<const FieldFormat> fields; // FORCED, which every function has, aside
};

// The contract's limits (crlink_limits.h) in the types the format uses.
inline constexpr long kMaxStackWords =
    crlink::kMaxStackWords; // longest readout stack, count word aside
inline constexpr std::size_t kFlashBlockBytes = crlink::kFlashBlockBytes; // one block
inline constexpr int kMaxDevices =
    crlink::kTraceMaxDevices;              // the most entries a discovery line records
inline constexpr std::size_t kMaxArgs = 4; // the most fixed arguments (CAMAC_write's N, A, F, D)
inline constexpr std::size_t kMaxFields =
    4; // the most fields of a good line (CAMAC_read's, FORCED)

// The table: one entry per Function, in its order.
std::span<const FunctionFormat> functions();

inline const FunctionFormat& format_of(Function f) {
    return functions()[static_cast<std::size_t>(f)];
}
inline std::string_view name_of(Function f) {
    return format_of(f).name;
}

// The function of a name, nullopt for an unknown one.
std::optional<Function> function_named(std::string_view name);

// The FORCED field, the same for every function.
const FieldFormat& forced_field();

// Whether `result` counts as a success of `f`.
inline bool succeeded(Function f, long long result) {
    return result >= format_of(f).success_from;
}

// Whether a line of `f` with `result` carries `field` (`camac_f`: the F of a
// CAMAC command, ignored by other functions).  OnFailureOnly fields are never
// required: this says whether one is allowed.
bool carries(Function f, const FieldFormat& field, long long result, long long camac_f);

// The format of the field `name` of `f`, null if `f` has none of that name.
const FieldFormat* field_of(Function f, std::string_view name);

// Serials and header words, written so that any text survives the round
// trip: bytes 0x21 to 0x7e other than ',', '=' and '\' stand for
// themselves; every other byte is written \xHH (two lower-case hex digits).
// Unlike a message (printable), a word escapes the blank and the separators
// of its line too, so that a serial with a blank or a comma is still one
// word and reads back as it was.
std::string escape_word(std::string_view text);
// The text of an escaped word; nullopt for a raw byte that should have been
// escaped or a bad escape.
std::optional<std::string> unescape_word(std::string_view word);
// Whether unescape_word takes `word`, without building its text.
bool is_escaped_word(std::string_view word);

// `text` with control characters written \xHH (printable.h).
using crlink::printable;

// Whether `c` is a control character (below 0x20, or 0x7f), which no call
// line holds.
inline bool is_control(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
}

// Bytes in hex as the trace writes them: two lower-case digits per byte.
void append_hex(std::string& out, const unsigned char* bytes, std::size_t count);
// Whether `text` is bytes in hex: an even number of lower-case hex digits.
bool is_hex_bytes(std::string_view text);
// The bytes of `hex`, for which is_hex_bytes holds, into `out`
// (hex.size() / 2 bytes).
void bytes_of_hex(std::string_view hex, unsigned char* out);

// The header line of a trace written by `tool`, `version`, driving `library`,
// with its line feed.
std::string header_line(std::string_view tool, std::string_view version, std::string_view library);

// Whether `line` (without its line end) is a whole header of the version
// this build reads: the format's version, then TOOL and VERSION as escaped
// words and a LIBRARY without control characters, none of them empty.
bool is_whole_header(std::string_view line);

} // namespace crlink::trace
