// SPDX-License-Identifier: MIT
#include "naf_parse.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

constexpr std::size_t kShortestCommand = 5;
constexpr std::size_t kLongestCommand = Token::kStored;

bool is_sign(char c) {
    return c == '+' || c == '-';
}

// The bytes that can take part in a number: digits and letters (hexadecimal
// digits and the x of the prefix; parse_integer decides which are used).
bool is_number_byte(int c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

int clamp_to_int(long value) {
    if (value > INT_MAX) {
        return INT_MAX;
    }
    if (value < INT_MIN) {
        return INT_MIN;
    }
    return static_cast<int>(value);
}

} // namespace

TokenKind classify_token(const Token& token) {
    if (token.text[0] == 'x' || token.text[0] == 'X') {
        return TokenKind::Exit;
    }
    if (token.length > kLongestCommand) {
        return TokenKind::TooLong;
    }
    if (token.length >= kShortestCommand) {
        return TokenKind::Command;
    }
    return TokenKind::Repeat;
}

std::size_t parse_integer(const char* text, long& value) {
    if (is_space(static_cast<unsigned char>(*text))) {
        return 0; // strtol would skip it; a field or data value never starts so
    }
    char* end = nullptr;
    const long parsed = std::strtol(text, &end, 0);
    auto used = static_cast<std::size_t>(end - text);
    if (used == 0) {
        return 0;
    }
    // strtol stops before the x of a 0x prefix that no hexadecimal digit
    // follows; the "%i" conversion takes the prefix as the number 0.
    const std::size_t zero_end = is_sign(text[0]) ? 2 : 1;
    if (used == zero_end && (text[used] == 'x' || text[used] == 'X')) {
        ++used;
    }
    value = parsed;
    return used;
}

int parse_naf(const char* text, int& N, int& A, int& F) {
    int* fields[] = {&N, &A, &F};
    const char* p = text;
    int stored = 0;
    for (int* field : fields) {
        if (stored > 0) {
            if (*p != ',') {
                break;
            }
            ++p;
        }
        long value = 0;
        const std::size_t used = parse_integer(p, value);
        if (used == 0) {
            break;
        }
        *field = clamp_to_int(value);
        p += used;
        ++stored;
    }
    return stored;
}

DataRead read_data_value(InputReader& in, long& value) {
    int c = skip_space(in);
    if (c == EOF) {
        return DataRead::EndOfInput;
    }
    if (c == 'x' || c == 'X') {
        const char exit_byte = static_cast<char>(c);
        in.unget({&exit_byte, 1});
        return DataRead::ExitToken;
    }
    // Gather the bytes that may form the number, then give back the unused ones.
    std::string text;
    if (is_sign(static_cast<char>(c))) {
        text += static_cast<char>(c);
        c = in.get();
    }
    while (is_number_byte(c)) {
        text += static_cast<char>(c);
        c = in.get();
    }
    if (c != EOF) {
        const char stop = static_cast<char>(c);
        in.unget({&stop, 1});
    }
    const std::size_t used = parse_integer(text.c_str(), value);
    in.unget(std::string_view(text).substr(used));
    return used > 0 ? DataRead::Converted : DataRead::NotConverted;
}

long camac_data_word(long value) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}
