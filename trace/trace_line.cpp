// SPDX-License-Identifier: MIT
#include "trace_line.h"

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

std::optional<ParsedLine> parse_line(std::string_view text) {
    const std::size_t at = text.find(kArrow);
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    ParsedLine line;
    line.call = text.substr(0, at);
    std::string_view rest = text.substr(at + kArrow.size());
    const auto result = number_of(rest.substr(0, rest.find(' ')));
    if (!result) {
        return std::nullopt;
    }
    line.result = *result;
    std::size_t blank = rest.find(' ');
    while (blank != std::string_view::npos) {
        rest.remove_prefix(blank + 1);
        blank = rest.find(' ');
        const std::string_view item = rest.substr(0, blank);
        const std::size_t equals = item.find('=');
        if (equals == std::string_view::npos || equals == 0) {
            return std::nullopt;
        }
        line.fields.emplace(item.substr(0, equals), item.substr(equals + 1));
    }
    return line;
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
