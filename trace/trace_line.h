// SPDX-License-Identifier: MIT
// One line of the call trace:
//
//   NAME ARG ... -> RESULT NAME=VALUE ...
//
// the function's name, its input arguments after the handle in decimal (a
// flash block as one run of hex digits), the call's result and, for a call
// that succeeded, what it stored for the caller as NAME=VALUE fields.
//
// Written here, from a Call, by a Line; read back and checked by
// line_checker.h.
#pragma once

#include "trace_format.h"

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace crlink::trace {

// The most words of a stack: its count word and the words it counts.
inline constexpr std::size_t kMaxStackNumbers = kMaxStackWords + 1;

// A call as its line carries it: the function and its inputs after the
// handle.  Holds pointers to the caller's stack and flash block.
class Call {
  public:
    explicit Call(Function function) : function_(function) {}

    Call& arg(long long value) {
        args_[arg_count_++] = value;
        return *this;
    }
    // The words of a stack as the trace writes them (W0, then W0 words when
    // W0 is a count).
    Call& stack(const long* words, std::size_t count) {
        stack_ = words;
        stack_count_ = count;
        return *this;
    }
    // A flash block of kFlashBlockBytes bytes; none for a null block.
    Call& block(const unsigned char* bytes) {
        block_ = bytes;
        return *this;
    }

    Function function() const { return function_; }
    std::span<const long long> args() const { return {args_.data(), arg_count_}; }
    std::span<const long> stack() const { return {stack_, stack_count_}; }
    const unsigned char* block() const { return block_; }

  private:
    Function function_;
    std::array<long long, kMaxArgs> args_{};
    std::size_t arg_count_ = 0;
    const long* stack_ = nullptr;
    std::size_t stack_count_ = 0;
    const unsigned char* block_ = nullptr;
};

// Builds a line, left to right.
class Line {
  public:
    explicit Line(std::string_view function);
    // The call part of the line of `call`: "CAMAC_read 1 0 0".
    explicit Line(const Call& call);

    Line& arg(long long value);                               // " 12"
    Line& hex(const unsigned char* bytes, std::size_t count); // " 00ff..."
    Line& result(long long value);                            // " -> 12"
    Line& field(std::string_view name, long long value);      // " Q=1"
    // Adds all of the field or, when its memory cannot be had (std::bad_alloc),
    // nothing.
    Line& hex_field(std::string_view name, const unsigned char* bytes, std::size_t count);
    Line& text_field(std::string_view name, std::string_view value); // " SERIALS=CC0001"

    // The line so far, without a line feed.
    const std::string& text() const { return text_; }

    // The whole line with its line feed; nothing may be added after it.
    const std::string& finish() {
        text_.push_back('\n');
        return text_;
    }

  private:
    std::string text_;
};

} // namespace crlink::trace
