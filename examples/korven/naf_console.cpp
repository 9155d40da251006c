// SPDX-License-Identifier: MIT
#include "naf_console.h"

#include "naf_parse.h"

#include <camac_functions.h>
#include <cstdint>
#include <cstring>
#include <optional>

namespace {

constexpr char kFirstCommand[] = "5,5,0";

// The data word's 32-bit pattern, which the result line shows in hexadecimal.
unsigned long data_pattern(long CamD) {
    return static_cast<std::uint32_t>(static_cast<unsigned long>(CamD));
}

// Reads and control commands both go through CAMAC_read; CamD keeps the
// signed 32-bit word of whatever the library stored.
short camac_read_command(usb_dev_handle* udev, ConsoleState& s) {
    const short result = CAMAC_read(udev, s.CamN, s.CamA, s.CamF, &s.CamD, &s.CamQ, &s.CamX);
    s.CamD = camac_data_word(s.CamD);
    return result;
}

void execute_read(std::FILE* out, usb_dev_handle* udev, ConsoleState& s) {
    if (camac_read_command(udev, s) < 0) {
        std::fputs("Read Operation Failed\n", out);
        return;
    }
    std::fprintf(out, "\n       X = %i, Q = %i, D = %lx\n\n", s.CamX, s.CamQ, data_pattern(s.CamD));
}

void execute_control(std::FILE* out, usb_dev_handle* udev, ConsoleState& s) {
    if (camac_read_command(udev, s) < 0) {
        // "Write" although a control command carries no data: kept byte for
        // byte, since scripts match the tool's messages.
        std::fputs("Write Operation Failed\n", out);
        return;
    }
    std::fprintf(out, "\n       X = %i, Q = %i\n\n", s.CamX, s.CamQ);
}

// Returns how the console ends when the input ends, or an exit token comes,
// before a data value: the write is then not made.
std::optional<ConsoleEnd> execute_write(InputReader& in, std::FILE* out, usb_dev_handle* udev,
                                        ConsoleState& s) {
    std::fputs("     D (Use 0x Prefix for Hexadecimal)-> ", out);
    long value = 0;
    switch (read_data_value(in, value)) {
    case DataRead::EndOfInput:
        return ConsoleEnd::EndOfInput;
    case DataRead::ExitToken:
        return ConsoleEnd::ExitToken;
    case DataRead::Converted:
        s.CamD = camac_data_word(value);
        break;
    case DataRead::NotConverted:
        break; // the write goes with the data word as it was
    }
    CAMAC_write(udev, s.CamN, s.CamA, s.CamF, s.CamD, &s.CamQ, &s.CamX);
    return std::nullopt;
}

void accept_command(ConsoleState& s, const Token& token) {
    std::memcpy(s.nafin, token.text.data(), token.length);
    s.nafin[token.length] = '\0';
}

} // namespace

std::optional<ConsoleEnd> execute_command(InputReader& in, std::FILE* out, usb_dev_handle* udev,
                                          ConsoleState& state) {
    // F7 or less is a read, a negative F included.
    if (state.CamF < 0 || crlink::is_read_function(state.CamF)) {
        execute_read(out, udev, state);
    } else if (crlink::is_control_function(state.CamF)) {
        execute_control(out, udev, state);
    } else if (crlink::is_write_function(state.CamF)) {
        return execute_write(in, out, udev, state);
    }
    return std::nullopt;
}

ConsoleEnd run_console(InputReader& in, std::FILE* out, usb_dev_handle* udev, ConsoleState& state) {
    std::strcpy(state.nafin, kFirstCommand);
    parse_naf(state.nafin, state.CamN, state.CamA, state.CamF);
    while (state.CamN > 0) {
        std::fprintf(out, "    N,A,F (Comma-separated; x for exit; p for NAF=%i,%i,%i) -> ",
                     state.CamN, state.CamA, state.CamF);
        Token token;
        if (!read_token(in, token)) {
            return ConsoleEnd::EndOfInput;
        }
        switch (classify_token(token)) {
        case TokenKind::Exit:
            return ConsoleEnd::ExitToken;
        case TokenKind::TooLong:
            std::fprintf(out, "Command too long (at most %zu characters)\n", Token::kStored);
            continue;
        case TokenKind::Command:
            accept_command(state, token);
            break;
        case TokenKind::Repeat:
            break;
        }
        parse_naf(state.nafin, state.CamN, state.CamA, state.CamF);
        if (const auto end = execute_command(in, out, udev, state)) {
            return *end;
        }
    }
    return ConsoleEnd::StationNotPositive;
}
