// SPDX-License-Identifier: MIT
#include "line_editor.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <histedit.h>
#include <iterator>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr char kProgram[] = "korven_demo";

LineEditor* editor_of(EditLine* el) {
    void* data = nullptr;
    el_get(el, EL_CLIENTDATA, &data);
    return static_cast<LineEditor*>(data);
}

char* draw_prompt(EditLine* el) {
    return const_cast<char*>(editor_of(el)->prompt());
}

ssize_t write_console_output(void* cookie, const char* bytes, size_t size) {
    static_cast<LineEditor*>(cookie)->write_output(bytes, size);
    return static_cast<ssize_t>(size);
}

// Ctrl-D: the end of input on an empty line, as at a terminal without the
// line editor (and, unlike libedit's own binding, without echoing "^D");
// otherwise it deletes the character under the cursor.
unsigned char end_or_delete(EditLine* el, int) {
    const LineInfo* line = el_line(el);
    if (line->buffer == line->lastchar) {
        return CC_EOF;
    }
    if (line->cursor == line->lastchar) {
        return CC_ERROR;
    }
    el_cursor(el, 1);
    el_deletestr(el, 1);
    return CC_REFRESH;
}

bool is_blank(const std::string& line) {
    return std::all_of(line.begin(), line.end(), [](char c) { return is_space(c); });
}

// While a line is read the terminal is in the editor's own mode.  A signal
// that ends the program, or stops it, puts the terminal back in the mode it
// had before, then takes its usual course for this process alone.  (libedit's
// own handling, EL_SIGNAL, sends the signal on to the whole process group:
// a kill of the console alone would end the script that started it.)
constexpr int kTerminalSignals[] = {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGTSTP};
constexpr std::size_t kSignalCount = std::size(kTerminalSignals);

struct TerminalRestore {
    int fd = -1;
    termios mode{}; // the terminal's mode before the line
    struct sigaction previous[kSignalCount] {};
    bool installed[kSignalCount]{};
};
TerminalRestore terminal_restore;
volatile std::sig_atomic_t resized = 0;

void on_terminal_signal(int signo) {
    const int saved_errno = errno;
    std::size_t i = 0;
    while (i < kSignalCount && kTerminalSignals[i] != signo) {
        ++i;
    }
    termios editing{};
    const bool editing_known = ::tcgetattr(terminal_restore.fd, &editing) == 0;
    ::tcsetattr(terminal_restore.fd, TCSANOW, &terminal_restore.mode);
    // The signal again, as it was before the line: it ends the process, or
    // stops it (Ctrl-Z) until it is continued.
    struct sigaction ours {};
    ::sigaction(signo, &terminal_restore.previous[i], &ours);
    sigset_t just_this;
    sigemptyset(&just_this);
    sigaddset(&just_this, signo);
    ::sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
    ::raise(signo);
    // Continued (or the signal's previous handler returned): editing goes on.
    ::sigprocmask(SIG_BLOCK, &just_this, nullptr);
    ::sigaction(signo, &ours, nullptr);
    if (editing_known) {
        ::tcsetattr(terminal_restore.fd, TCSANOW, &editing);
    }
    errno = saved_errno;
}

void on_resize(int) {
    resized = 1;
}

// Installs the handlers for the reading of one line; a signal that was
// ignored stays ignored.
void catch_terminal_signals(int fd) {
    terminal_restore.fd = fd;
    if (::tcgetattr(fd, &terminal_restore.mode) != 0) {
        return;
    }
    struct sigaction action {};
    action.sa_handler = on_terminal_signal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < kSignalCount; ++i) {
        terminal_restore.installed[i] =
            ::sigaction(kTerminalSignals[i], nullptr, &terminal_restore.previous[i]) == 0 &&
            terminal_restore.previous[i].sa_handler != SIG_IGN &&
            ::sigaction(kTerminalSignals[i], &action, nullptr) == 0;
    }
}

void release_terminal_signals() {
    for (std::size_t i = 0; i < kSignalCount; ++i) {
        if (terminal_restore.installed[i]) {
            ::sigaction(kTerminalSignals[i], &terminal_restore.previous[i], nullptr);
            terminal_restore.installed[i] = false;
        }
    }
}

} // namespace

bool at_terminal() {
    return ::isatty(STDIN_FILENO) == 1 && ::isatty(STDOUT_FILENO) == 1;
}

std::filesystem::path history_file(const char* xdg_state_home, const char* home) {
    std::filesystem::path state;
    if (xdg_state_home != nullptr && xdg_state_home[0] == '/') {
        state = xdg_state_home;
    } else if (home != nullptr && home[0] == '/') {
        state = std::filesystem::path(home) / ".local" / "state";
    } else {
        return {};
    }
    return state / kProgram / "history";
}

LineEditor::LineEditor(std::FILE* in, std::FILE* out, std::FILE* err,
                       std::filesystem::path history_path)
    : in_fd_(::fileno(in)), out_(out), err_(err), history_file_(std::move(history_path)) {
    const cookie_io_functions_t functions{nullptr, write_console_output, nullptr, nullptr};
    output_ = ::fopencookie(this, "w", functions);
    editor_ = el_init(kProgram, in, out, err);
    history_ = history_init();
    if (output_ == nullptr || editor_ == nullptr || history_ == nullptr) {
        return; // not usable: output() tells the caller
    }
    // Unbuffered, so that the prompt is held here as soon as it is printed.
    std::setvbuf(output_, nullptr, _IONBF, 0);

    HistEvent event;
    ::history(history_, &event, H_SETSIZE, kHistoryLines);
    ::history(history_, &event, H_SETUNIQUE, 1); // not a line equal to the one before
    el_set(editor_, EL_CLIENTDATA, this);
    el_set(editor_, EL_PROMPT, draw_prompt);
    el_set(editor_, EL_EDITOR, "emacs");
    // Not EL_SIGNAL: read_line restores the terminal itself (see above).
    struct sigaction on_winch {};
    on_winch.sa_handler = on_resize;
    on_winch.sa_flags = SA_RESTART;
    sigemptyset(&on_winch.sa_mask);
    ::sigaction(SIGWINCH, &on_winch, nullptr);
    el_set(editor_, EL_HIST, ::history, history_);
    el_set(editor_, EL_BIND, "^R", "em-inc-search-prev", nullptr);
    // The wide form keeps the static names; the narrow one copies them and
    // never frees the copies.
    el_wset(editor_, EL_ADDFN, L"korven-end-or-delete",
            L"End of input on an empty line, else delete", end_or_delete);
    el_set(editor_, EL_BIND, "^D", "korven-end-or-delete", nullptr);
    load_history();
}

LineEditor::~LineEditor() {
    if (keep_file_ && output() != nullptr) {
        std::string problem;
        if (!history_file_.trim(kHistoryLines, problem)) {
            report(problem);
        }
    }
    if (output_ != nullptr) {
        std::fclose(output_);
    }
    show_held_output();
    if (editor_ != nullptr) {
        el_end(editor_);
    }
    if (history_ != nullptr) {
        history_end(history_);
    }
}

std::FILE* LineEditor::output() const {
    return editor_ != nullptr && history_ != nullptr ? output_ : nullptr;
}

void LineEditor::write_output(const char* bytes, std::size_t size) {
    held_.append(bytes, size);
    const std::size_t last_line_feed = held_.rfind('\n');
    if (last_line_feed != std::string::npos) {
        std::fwrite(held_.data(), 1, last_line_feed + 1, out_);
        std::fflush(out_);
        held_.erase(0, last_line_feed + 1);
    }
}

void LineEditor::show_held_output() {
    std::fwrite(held_.data(), 1, held_.size(), out_);
    std::fflush(out_);
    held_.clear();
}

bool LineEditor::read_line(std::string& line) {
    std::fflush(out_);
    int count = 0;
    const char* text = nullptr;
    do {
        if (resized != 0) {
            resized = 0;
            el_resize(editor_);
        }
        catch_terminal_signals(in_fd_);
        errno = 0;
        text = el_gets(editor_, &count); // draws held_ as the prompt
        const int read_errno = errno;
        release_terminal_signals();
        errno = read_errno;
    } while (text == nullptr && count < 0 && errno == EINTR);
    held_.clear();
    if (text == nullptr || count <= 0) {
        return false;
    }
    line.assign(text, static_cast<std::size_t>(count));
    add_to_history(line);
    return true;
}

void LineEditor::add_to_history(const std::string& line) {
    std::string entry = line;
    if (!entry.empty() && entry.back() == '\n') {
        entry.pop_back();
    }
    if (is_blank(entry)) {
        return;
    }
    HistEvent event;
    if (::history(history_, &event, H_FIRST) == 0 && entry == event.str) {
        return; // the same as the line before: neither kept again nor written
    }
    ::history(history_, &event, H_ENTER, entry.c_str());
    std::string problem;
    if (keep_file_ && !history_file_.append(entry, problem)) {
        report(problem);
    }
}

void LineEditor::load_history() {
    if (history_file_.path().empty()) {
        keep_file_ = false;
        report("");
        return;
    }
    std::vector<std::string> entries;
    std::string problem;
    keep_file_ = history_file_.load(entries, problem, kHistoryLines);
    HistEvent event;
    for (const std::string& entry : entries) {
        ::history(history_, &event, H_ENTER, entry.c_str());
    }
    if (!problem.empty()) {
        report(problem);
    }
}

void LineEditor::report(const std::string& problem) {
    if (reported_) {
        return;
    }
    reported_ = true;
    if (history_file_.path().empty()) {
        std::fprintf(err_,
                     "%s: no history file: XDG_STATE_HOME is not an absolute path and HOME is "
                     "not set or not an absolute path\n",
                     kProgram);
        return;
    }
    std::fprintf(err_, "%s: history file %s %s%s\n", kProgram, history_file_.path().c_str(),
                 problem.c_str(), keep_file_ ? "" : "; this session's lines are not saved");
}
