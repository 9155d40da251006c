// SPDX-License-Identifier: MIT
#include "replay.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>

namespace crlink::emu {

namespace {

// A line without FORCED, or a failed line with FORCED=1 (for an open, a
// null handle: result 0; for any other call a negative result).
bool valid_forced_mark(const trace::ParsedLine& line) {
    const auto field = line.fields.find(std::string(trace::kForcedField));
    if (field == line.fields.end()) {
        return true;
    }
    const bool open = line.call.starts_with("crlink_device_open ");
    const bool failed = open ? line.result == 0 : line.result < 0;
    return failed && field->second == "1";
}

} // namespace

void Replay::use_path(const std::string& path, std::ostream& err) {
    if (path == path_) {
        return;
    }
    path_ = path;
    lines_.clear();
    next_ = 0;
    left_ = false;
    active_ = false;
    if (path_.empty()) {
        return;
    }
    std::ifstream in(path_, std::ios::binary);
    if (!in) {
        err << "crlink: CRLINK_REPLAY: cannot read \"" << path_ << "\": " << std::strerror(errno)
            << "; no controller attached\n";
        return;
    }
    for (std::string line; std::getline(in, line);) {
        lines_.push_back(std::move(line));
    }
    if (in.bad()) {
        err << "crlink: CRLINK_REPLAY: cannot read \"" << path_ << "\"; no controller attached\n";
        lines_.clear();
        return;
    }
    active_ = true;
}

const trace::ParsedLine* Replay::next(const trace::Line& call) {
    forced_ = false;
    if (left_) {
        return nullptr;
    }
    if (next_ == lines_.size()) {
        leave(next_ + 1, "end of recording", call.text());
        return nullptr;
    }
    const std::string& recorded = lines_[next_];
    auto parsed = trace::parse_line(recorded);
    if (!parsed || parsed->call != call.text() || !valid_forced_mark(*parsed)) {
        leave(next_ + 1, recorded, call.text());
        return nullptr;
    }
    forced_ = parsed->fields.contains(std::string(trace::kForcedField));
    ++next_;
    current_ = std::move(*parsed);
    return &current_;
}

void Replay::reject(const trace::Line& call) {
    leave(next_, lines_[next_ - 1], call.text());
}

void Replay::leave(std::size_t line, const std::string& recorded, const std::string& called) {
    std::cerr << "crlink: replay: line " << line << ": recorded " << recorded << ", called "
              << called << '\n';
    left_ = true;
}

} // namespace crlink::emu
