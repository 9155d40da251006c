// SPDX-License-Identifier: MIT
#include "replay.h"

#include <message_sink.h>
#include <protected_files.h>
#include <trace_format.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <sys/file.h>

namespace crlink::front {

using trace::printable;

namespace {

constexpr int kMaxInterrupts = 100; // EINTR in a row before the lock counts as failed

// The starts and ends of a replay in this process, and the latest call off
// a recording of each thread, with the replay it belongs to.
std::atomic<std::uint64_t> runs{0};
struct ThreadMismatch {
    std::uint64_t run = 0;
    std::optional<Mismatch> mismatch;
};
thread_local ThreadMismatch latest_mismatch;

// Takes a shared lock on the recording at `fd` without waiting, so that no
// trace of another process overwrites it while it is replayed; false when a
// trace holds it (an exclusive lock: the recording is still being written).
// A file system that refuses locks replays without one.
bool lock_for_reading(int fd) {
    int tries = 0;
    int locked = 0;
    do {
        locked = ::flock(fd, LOCK_SH | LOCK_NB);
    } while (locked != 0 && errno == EINTR && ++tries < kMaxInterrupts);
    return locked == 0 || errno != EWOULDBLOCK;
}

} // namespace

std::optional<Mismatch> take_mismatch() {
    std::optional<Mismatch> taken;
    taken.swap(latest_mismatch.mismatch);
    if (latest_mismatch.run != runs.load(std::memory_order_relaxed)) {
        taken.reset();
    }
    return taken;
}

Replay::~Replay() {
    finish();
    trace::unprotect(protection_);
}

std::string Replay::use_path(const std::string& path) {
    if (path == path_) {
        return "";
    }
    finish();
    path_ = path;
    reader_.close();
    trace::unprotect(protection_);
    protection_ = 0;
    calls_ = 0;
    made_ = 0;
    line_ = 0;
    left_ = false;
    active_ = !path_.empty();
    run_ =
        runs.fetch_add(1, std::memory_order_relaxed) + 1; // the mismatches of the last one are past
    if (!active_) {
        return "";
    }
    std::string error;
    if (!reader_.open(path_, error)) {
        left_ = true;
        return "crlink: CRLINK_REPLAY: cannot read \"" + printable(path_) + "\": " + error +
               "; no controller attached\n";
    }
    // A trace of this process never goes into its recording.
    protection_ = trace::protect_file(reader_.status(), trace::Protection::Recording);
    if (!lock_for_reading(reader_.fd())) {
        left_ = true;
        reader_.close();
        return "crlink: CRLINK_REPLAY: \"" + printable(path_) +
               "\" is a trace that is still being written; no controller attached\n";
    }
    std::string refusal = check_recording();
    if (!refusal.empty()) {
        left_ = true;
        reader_.close();
    }
    return refusal;
}

// One pass over the whole recording before any call is answered.
std::string Replay::check_recording() {
    std::string_view line;
    bool complete = true;
    std::string problem;
    while (problem.empty() && reader_.next(line, complete)) {
        if (!reader_.problem().empty()) {
            problem = reader_.problem();
        } else if (!complete) {
            problem = "the last line has no line feed (the recording is cut short)";
        } else if (reader_.line_number() == 1 && trace::is_comment(line)) {
            problem = trace::check_header(line);
        } else if (!trace::is_comment(line)) {
            problem = trace::check_line(line, &current_);
            ++calls_;
        }
    }
    if (problem.empty() && reader_.error() != 0) {
        return "crlink: CRLINK_REPLAY: cannot read \"" + printable(path_) +
               "\": " + std::strerror(reader_.error()) + "; no controller attached\n";
    }
    if (!problem.empty()) {
        return "crlink: replay: line " + std::to_string(reader_.line_number()) + ": " +
               printable(problem) + "; the recording is refused, no controller attached\n";
    }
    if (!reader_.rewind()) {
        return "crlink: CRLINK_REPLAY: cannot read \"" + printable(path_) +
               "\" again after checking it; no controller attached\n";
    }
    return "";
}

// The next call line into text_ and line_; false at the end of the recording.
bool Replay::read_call() {
    while (reader_.next(text_, complete_)) {
        if (!trace::is_comment(text_) || !reader_.problem().empty()) {
            line_ = reader_.line_number();
            return true;
        }
    }
    line_ = reader_.line_number() + 1;
    return false;
}

const trace::ParsedLine* Replay::next(const trace::Call& call) {
    if (left_) {
        return nullptr;
    }
    if (!read_call()) {
        leave(line_, "end of recording", call);
        return nullptr;
    }
    // Parsed again as it is answered: the file may have changed since it was checked.
    std::string problem = reader_.problem();
    if (problem.empty() && !complete_) {
        problem = "no line feed: the recording was cut or changed during the replay";
    }
    if (problem.empty()) {
        problem = trace::check_line(text_, &current_);
    }
    if (!problem.empty()) {
        leave(line_, std::string(text_) + " (" + problem + ")", call);
        return nullptr;
    }
    if (!current_.is_call(call)) {
        leave(line_, text_, call);
        return nullptr;
    }
    ++made_;
    return &current_;
}

void Replay::reject(const trace::Call& call, std::string_view reason) {
    if (reason.empty()) {
        leave(line_, text_, call);
    } else {
        leave(line_, std::string(text_) + " (" + std::string(reason) + ")", call);
    }
}

void Replay::leave(std::size_t line, std::string_view recorded, const trace::Call& call) {
    Mismatch mismatch{line, printable(recorded), printable(trace::Line(call).text()),
                      call.function() == trace::Function::DevicesFind &&
                          !recorded.starts_with("crlink_devices_find")};
    trace::say("crlink: replay: line " + std::to_string(line) + ": recorded " + mismatch.recorded +
               ", called " + mismatch.called + "\n");
    latest_mismatch = {run_, std::move(mismatch)};
    left_ = true;
}

// Reports the recorded calls that were never made, if the replay stayed on
// the recording.
void Replay::finish() {
    if (!active_ || left_ || made_ >= calls_) {
        return;
    }
    const std::size_t never_made = calls_ - made_;
    if (read_call()) {
        trace::say("crlink: replay: " + std::to_string(never_made) + " recorded call" +
                   (never_made == 1 ? " was" : "s were") + " never made, the first on line " +
                   std::to_string(line_) + ": " + printable(text_) + "\n");
    }
    left_ = true;
}

} // namespace crlink::front
