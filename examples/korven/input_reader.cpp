// SPDX-License-Identifier: MIT
#include "input_reader.h"

#include <algorithm>

bool is_space(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int skip_space(InputReader& in) {
    int c = in.get();
    while (is_space(c)) {
        c = in.get();
    }
    return c;
}

InputReader::InputReader(std::FILE* in, std::FILE* flush) : in_(in), flush_(flush) {}

// Stored in reverse so that get() can pop from the end; ended_ is set at once, so EOF follows the
// last byte.
InputReader::InputReader(std::span<const unsigned char> bytes)
    : ended_(true), back_(bytes.rbegin(), bytes.rend()) {}

InputReader::InputReader(LineSource& lines) : lines_(&lines) {}

int InputReader::get() {
    if (!back_.empty()) {
        // Where char is signed, byte 0xFF would otherwise come out as -1 and pass for EOF.
        const auto c = static_cast<unsigned char>(back_.back());
        back_.pop_back();
        return c;
    }
    if (ended_) {
        return EOF;
    }
    if (lines_ != nullptr) {
        return next_line();
    }
    if (in_ == nullptr) {
        return EOF;
    }
    if (flush_ != nullptr) {
        std::fflush(flush_);
    }
    const int c = std::getc(in_);
    if (c == EOF) {
        ended_ = true;
    }
    return c;
}

int InputReader::next_line() {
    std::string line;
    // An empty line counts as the end, since get() would find back_ still empty and call here
    // again.
    if (!lines_->read_line(line) || line.empty()) {
        ended_ = true;
        return EOF;
    }
    back_.assign(line.rbegin(), line.rend());
    return get();
}

void InputReader::unget(std::string_view text) {
    // With "c" still pending, putting back "ab" makes back_ "cba", which is read as a, b, c.
    back_.append(text.rbegin(), text.rend());
}

bool read_token(InputReader& in, Token& token) {
    int c = skip_space(in);
    if (c == EOF) {
        return false;
    }
    token.length = 0;
    do {
        if (token.length < Token::kStored) {
            token.text[token.length] = static_cast<char>(c);
        }
        ++token.length;
        c = in.get();
    } while (c != EOF && !is_space(c));
    // A 25-byte token keeps bytes 0 to 18, has its NUL at index 19 and reports length 25.
    token.text[std::min(token.length, Token::kStored)] = '\0';
    return true;
}
