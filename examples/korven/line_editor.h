// SPDX-License-Identifier: MIT
// Line editing and history for the console at a terminal, through libedit.
// The console writes to output().  Everything it writes after its last line
// feed (one prompt, or a prompt that pending text served followed by the next
// one) is held back and drawn by libedit as the prompt of the next line read,
// so that editing and history keys redraw the line correctly.  The bytes on
// the terminal are those the console wrote, in the same order.
#pragma once

#include "history_file.h"
#include "input_reader.h"

#include <cstdio>
#include <filesystem>
#include <string>

// True when standard input and standard output are both terminals: only then
// does the console read through the line editor.
bool at_terminal();

// The history file: $XDG_STATE_HOME/korven_demo/history, or
// $HOME/.local/state/korven_demo/history when XDG_STATE_HOME is unset, empty
// or not an absolute path.  Empty when neither gives a place: a HOME that is
// not an absolute path gives none either.
std::filesystem::path history_file(const char* xdg_state_home, const char* home);

struct editline; // libedit's EditLine
struct history;  // libedit's History

class LineEditor final : public LineSource {
  public:
    static constexpr int kHistoryLines = 1000;

    // Edits lines read from `in` and drawn on `out`.  Loads the history from
    // `history_path` (see HistoryFile), and appends each line to it as it is
    // entered; a history that cannot be read or written is reported once on
    // `err` and the console goes on without it.
    LineEditor(std::FILE* in, std::FILE* out, std::FILE* err, std::filesystem::path history_path);
    // Trims the history file to its last kHistoryLines lines.
    ~LineEditor() override;
    LineEditor(const LineEditor&) = delete;
    LineEditor& operator=(const LineEditor&) = delete;

    // The stream the console writes its output to; null if it could not be made
    // (then the caller uses the terminal without the line editor).
    std::FILE* output() const;

    bool read_line(std::string& line) override;

    // Called by libedit and by the output stream.
    const char* prompt() const { return held_.c_str(); }
    void write_output(const char* bytes, std::size_t size);

  private:
    void show_held_output();
    void load_history();
    void add_to_history(const std::string& line);
    void report(const std::string& problem);

    int in_fd_;
    std::FILE* out_;
    std::FILE* err_;
    HistoryFile history_file_;
    bool reported_ = false;
    bool keep_file_ = true; // false when the file may not be written
    std::string held_;      // output after its last line feed, not yet shown
    std::FILE* output_ = nullptr;
    struct editline* editor_ = nullptr;
    struct history* history_ = nullptr;
};
