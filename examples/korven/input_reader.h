// SPDX-License-Identifier: MIT
// Console input: tokens and data values, consumed strictly in order.  Text
// that a read looked at but did not use goes back in front of the input, so
// nothing the user typed ahead is ever lost.
#pragma once

#include <array>
#include <cstddef>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

// Where an InputReader takes whole lines from instead of a stream: the line
// editor at a terminal.
class LineSource {
  public:
    virtual ~LineSource() = default;
    // Reads the next line into `line`, its line feed included when it has one.
    // Returns false at the end of input or on a read error.
    virtual bool read_line(std::string& line) = 0;
};

class InputReader {
  public:
    // Reads the stream `in`.  Before each read from it, `flush` (if not null)
    // is flushed, so a prompt is visible before the console waits for input.
    explicit InputReader(std::FILE* in, std::FILE* flush = nullptr);
    // Reads the given bytes, then reports end of input.
    explicit InputReader(std::span<const unsigned char> bytes);
    // Reads the lines of `lines`, one line whenever everything before it is used.
    explicit InputReader(LineSource& lines);

    // The next byte (0 to 255), or EOF at the end of input or on a read error;
    // once the input has reported EOF it is not read again.
    int get();
    // Puts text back in front of everything still to be read.
    void unget(std::string_view text);

  private:
    int next_line();

    std::FILE* in_ = nullptr;
    std::FILE* flush_ = nullptr;
    LineSource* lines_ = nullptr;
    bool ended_ = false;
    std::string back_; // bytes put back, the next one to be read last
};

// A run of bytes other than white space (blank, tab, line feed, vertical tab,
// form feed, carriage return).  The first kStored bytes are kept, followed by
// a NUL; `length` counts all of the token's bytes, so a longer token is
// recognised while no buffer is overrun.  A NUL byte is a token byte.
struct Token {
    static constexpr std::size_t kStored = 19;
    std::array<char, kStored + 1> text{};
    std::size_t length = 0;
};

// Skips white space and reads one token; the white space byte that ends it is
// consumed.  Returns false at the end of input (or on a read error) before a
// token begins.
bool read_token(InputReader& in, Token& token);

// True for the bytes that separate tokens: blank, tab, line feed, vertical
// tab, form feed, carriage return.
bool is_space(int c);

// Skips white space; returns the first other byte, consumed, or EOF.
int skip_space(InputReader& in);
