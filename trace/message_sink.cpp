// SPDX-License-Identifier: MIT
#include "message_sink.h"

#include <atomic>
#include <cstdio>

namespace crlink::trace {

namespace {

std::atomic<MessageSink> sink{write_to_standard_error};

} // namespace

void set_message_sink(MessageSink new_sink) {
    sink.store(new_sink ? new_sink : write_to_standard_error, std::memory_order_release);
}

void say(std::string_view text) {
    const MessageSink current = sink.load(std::memory_order_acquire);
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::size_t length = end == std::string_view::npos ? text.size() : end + 1;
        current(text.substr(0, length));
        text.remove_prefix(length);
    }
}

void write_to_standard_error(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
}

} // namespace crlink::trace
