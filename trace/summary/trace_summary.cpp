// SPDX-License-Identifier: MIT
#include "trace_summary.h"

#include <trace_format.h>
#include <trace_line.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace crlink::trace {

namespace {

// Condenses a call trace into a report in a single pass. summarise() takes lines from the reader,
// gives each well-formed call to Summary::add() and each unusable line to Summary::bad(). add()
// updates the counts and folds repeated calls into two independent runs, one for the listing of
// calls in order and one for the failures. A run becomes text when it ends, so print() first
// closes the two that may still be open and then writes the sections.
constexpr std::size_t kLongestWord = 40; // longer words are cut in the listings
constexpr std::size_t kShownResponses = 5;

// The views point into `text`, which must outlive them. Two blanks in a row give an empty word,
// but a blank at the end gives none.
std::vector<std::string_view> words_of(std::string_view text) {
    std::vector<std::string_view> words;
    while (!text.empty()) {
        // find() returns npos for the last word, which the minimum turns into the rest of the
        // text. The second minimum keeps remove_prefix() from going past the end, where no blank
        // is left to skip.
        const std::size_t blank = std::min(text.find(' '), text.size());
        words.push_back(text.substr(0, blank));
        text.remove_prefix(std::min(blank + 1, text.size()));
    }
    return words;
}

// The line with each word over 40 characters cut: a run of hex bytes (a
// flash block, DATA=) shows its first 8 bytes and its length.
std::string shortened(std::string_view line) {
    std::string out;
    for (const std::string_view word : words_of(line)) {
        if (!out.empty()) {
            out.push_back(' ');
        }
        if (word.size() <= kLongestWord) {
            out.append(word);
            continue;
        }
        // Splits off a field name, a run of capitals followed by "=", so that only the value is
        // tested for hex. DATA= with 64 hex digits comes out as DATA=, the first 16 digits and
        // "...(32 bytes)".
        std::size_t name_end = 0;
        while (name_end < word.size() && word[name_end] >= 'A' && word[name_end] <= 'Z') {
            ++name_end;
        }
        const bool named = name_end > 0 && name_end < word.size() && word[name_end] == '=';
        const std::string_view name = named ? word.substr(0, name_end + 1) : std::string_view{};
        const std::string_view hex = word.substr(name.size());
        if (is_hex_bytes(hex)) {
            out.append(name).append(hex.substr(0, 16));
            out.append("...(" + std::to_string(hex.size() / 2) + " bytes)");
        } else {
            // Anything else that is too long keeps its first 24 characters, and the length given
            // is that of the whole word, name included.
            out.append(word.substr(0, 24));
            out.append("...(" + std::to_string(word.size()) + " characters)");
        }
    }
    return out;
}

std::string lines_of(std::size_t first, std::size_t last) {
    return first == last ? "line " + std::to_string(first)
                         : "lines " + std::to_string(first) + "-" + std::to_string(last);
}

// The command of a call: its function and arguments, its data aside (the
// data word of CAMAC_write, the flash block, the stack words).
std::string command_of(const ParsedLine& c) {
    // Arguments and format entries are paired by position. Writes that differ only in their data
    // get the same key, and so fold into one run.
    const FunctionFormat& format = format_of(c.function);
    std::string key(format.name);
    for (std::size_t i = 0; i < c.args().size(); ++i) {
        if (!format.args[i].data) {
            key.push_back(' ');
            key.append(std::to_string(c.args()[i]));
        }
    }
    return key;
}

// The response without the data read (D= and DATA=).
std::string response_of(const ParsedLine& c) {
    // The result is copied as the trace spells it, and fields such as Q=, X= and VALUE= stay.
    // Register reads that returned different values therefore count as different responses.
    std::string text(c.result_text);
    for (const ParsedField& f : c.fields()) {
        if (f.format->name != field::kD && f.format->name != field::kData) {
            text.push_back(' ');
            text.append(f.format->name).append("=").append(f.value);
        }
    }
    return text;
}

// Pads to `width` bytes, with `left` putting the text first and the blanks after it. Longer text
// is returned whole, so a column may widen but nothing is lost.
std::string padded(std::string_view text, std::size_t width, bool left) {
    std::string out(text);
    if (out.size() < width) {
        out.insert(left ? out.end() : out.begin(), width - out.size(), ' ');
    }
    return out;
}

std::string count_text(std::size_t n, std::size_t width) {
    return padded(std::to_string(n), width, false);
}

// The lines of a listing, each on a line of its own; "  none" when there is
// none.
void print_lines(std::ostream& out, const std::vector<std::string>& lines) {
    if (lines.empty()) {
        out << "  none\n";
    }
    for (const std::string& line : lines) {
        out << line << "\n";
    }
}

// A run count of 0 means that no run is open, and the line, command and result texts of that run
// are then leftovers not to be read. Lists kept in first-seen order are paired with a map that
// holds the counts, since the map alone would sort its keys.
class Summary {
  public:
    void add(const ParsedLine& c, std::string_view text, std::size_t number);
    void bad(std::size_t number, const std::string& problem) {
        bad_.push_back("  line " + std::to_string(number) + ": " + printable(problem));
    }
    void print(std::ostream& out);
    std::size_t bad_lines() const { return bad_.size(); }

  private:
    void end_run();
    void end_failed_run();

    std::size_t calls_ = 0;
    std::vector<std::string> functions_; // in the order first seen
    std::map<std::string, std::size_t, std::less<>> per_function_;

    // The run of the same command being folded.
    std::size_t run_count_ = 0;
    std::size_t run_first_ = 0, run_last_ = 0;
    // The first line of the run in full, shown only if the run stays at one call.
    std::string run_line_, run_command_;
    std::vector<std::string> run_responses_; // in the order first seen
    std::map<std::string, std::size_t> run_response_count_;
    std::vector<std::string> order_;

    // The run of the same failing command being folded.
    std::size_t fail_count_ = 0;
    std::size_t fail_first_ = 0, fail_last_ = 0, fail_ordinal_ = 0;
    std::string fail_line_, fail_command_, fail_result_;
    std::vector<std::string> failed_;

    // Whether a CAMAC read or write had a Q= or X= field at all, which tells "no bad response"
    // apart from "responses not recorded".
    bool responses_seen_ = false;
    std::vector<std::string> nafs_; // in the order first seen
    // `calls` counts commands that lacked X, Q or both, so no_x and no_q can add up to more than
    // it.
    struct Missing {
        std::size_t calls = 0, no_x = 0, no_q = 0;
    };
    std::map<std::string, Missing> missing_;

    std::vector<std::string> ids_;
    std::vector<std::string> bad_;
};

// Turns the open run into one line of the listing. A single call shows its own line; a longer run
// shows the command, the count and the responses, as in "CAMAC_write 5 0 16 × 3 -> 0 Q=1 X=1 (2),
// 0 Q=0 X=1 (1)".
void Summary::end_run() {
    if (run_count_ == 0) {
        return;
    }
    const std::string where = run_count_ == 1
                                  ? std::to_string(run_first_)
                                  : std::to_string(run_first_) + "-" + std::to_string(run_last_);
    std::string text;
    if (run_count_ == 1) {
        text = shortened(run_line_);
    } else {
        text = run_command_ + " × " + std::to_string(run_count_);
        // With one distinct response its count would equal that of the run, so it is left out.
        if (run_responses_.size() == 1) {
            text += " -> " + run_responses_.front();
        } else {
            text += " ->";
            for (std::size_t i = 0; i < run_responses_.size() && i < kShownResponses; ++i) {
                text += std::string(i > 0 ? "," : "") + " " + run_responses_[i] + " (" +
                        std::to_string(run_response_count_[run_responses_[i]]) + ")";
            }
            // Responses after the fifth are not listed, and the dots show that there were more.
            if (run_responses_.size() > kShownResponses) {
                text += ", ...";
            }
        }
    }
    order_.push_back(padded(where, 15, false) + "  " + text);
    run_count_ = 0;
    // The counts must go too: add() takes a count of 0 as the sign of a response new to this run.
    run_responses_.clear();
    run_response_count_.clear();
}

void Summary::end_failed_run() {
    if (fail_count_ == 0) {
        return;
    }
    // One result is enough for the whole run, since add() ends the run when the result text
    // changes.
    const std::string text =
        fail_count_ == 1
            ? shortened(fail_line_)
            : fail_command_ + " × " + std::to_string(fail_count_) + " -> " + fail_result_;
    failed_.push_back("  " + lines_of(fail_first_, fail_last_) + ": " + text);
    fail_count_ = 0;
}

void Summary::add(const ParsedLine& c, std::string_view text, std::size_t number) {
    ++calls_;
    const std::string function(name_of(c.function));
    // A key not yet in the map starts at 0, so the old value is 0 exactly at the first call of a
    // function.
    if (per_function_[function]++ == 0) {
        functions_.push_back(function);
    }
    const std::string command = command_of(c);
    const std::string response = response_of(c);

    // Only the command decides here; a changed response stays within the run. The old run has to
    // be closed before its command and first line are overwritten below.
    if (run_count_ > 0 && command != run_command_) {
        end_run();
    }
    if (run_count_ == 0) {
        run_first_ = number;
        run_line_.assign(text);
        run_command_ = command;
    }
    run_last_ = number;
    ++run_count_;
    if (run_response_count_[response]++ == 0) {
        run_responses_.push_back(response);
    }

    const bool failing = c.result < 0;
    // A success, another command or another result ends the run of failures. Three calls that
    // return -1 followed by one that returns -2 thus give two entries, even though the listing in
    // order folds all four.
    if (fail_count_ > 0 && (!failing || command != fail_command_ || c.result_text != fail_result_ ||
                            fail_ordinal_ + 1 != calls_)) {
        end_failed_run();
    }
    if (failing) {
        if (fail_count_ == 0) {
            fail_first_ = number;
            fail_line_.assign(text);
            fail_command_ = command;
            fail_result_.assign(c.result_text);
        }
        fail_last_ = number;
        fail_ordinal_ = calls_;
        ++fail_count_;
    }

    if (c.function == Function::CamacRead || c.function == Function::CamacWrite) {
        const ParsedField* q = c.field(field::kQ);
        const ParsedField* x = c.field(field::kX);
        responses_seen_ = responses_seen_ || q || x;
        // A missing field is not a zero: without Q= in the line, nothing is held against Q.
        const bool no_q = q && q->number == 0;
        const bool no_x = x && x->number == 0;
        if (no_q || no_x) {
            // N, A and F are the first three arguments of both functions, so the data word of a
            // write stays out of the key.
            const std::string naf = std::to_string(c.args()[0]) + "," +
                                    std::to_string(c.args()[1]) + "," + std::to_string(c.args()[2]);
            Missing& m = missing_[naf];
            if (m.calls++ == 0) {
                nafs_.push_back(naf);
            }
            m.no_x += no_x ? 1 : 0;
            m.no_q += no_q ? 1 : 0;
        }
    }

    if ((c.function == Function::CamacRegisterRead || c.function == Function::VmeRegisterRead) &&
        c.args()[0] == 0) {
        if (const ParsedField* v = c.field(field::kValue)) {
            // A negative value is shown as its 32-bit pattern by adding 2 to the power 32: -1
            // becomes 4294967295, printed as ffffffff. The decimal VALUE beside it stays as
            // recorded.
            const long long pattern = v->number < 0 ? v->number + 4294967296LL : v->number;
            char hex[32];
            std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(pattern));
            ids_.push_back("  line " + std::to_string(number) + ": " + function + " 0 -> " +
                           std::string(c.result_text) + " VALUE=" + std::string(v->value) + " (0x" +
                           hex + ")");
        }
    }
}

void Summary::print(std::ostream& out) {
    // Without these two calls, the last run of the trace and a failure still open at its end would
    // be missing from the report.
    end_run();
    end_failed_run();
    out << "Trace of " << calls_ << " lines\n";

    out << "\nCalls by function:\n";
    for (const std::string& f : functions_) {
        out << "  " << padded(f, 28, true) << " " << count_text(per_function_[f], 8) << "\n";
    }

    out << "\nFailed calls (negative result):\n";
    print_lines(out, failed_);

    out << "\nCAMAC commands answered with X=0 or Q=0, by N,A,F:\n";
    // The lookup adds a zero entry for a function that was not called. The table above does not
    // show it, as it goes by functions_.
    const std::size_t camac = per_function_[std::string(name_of(Function::CamacRead))] +
                              per_function_[std::string(name_of(Function::CamacWrite))];
    if (nafs_.empty()) {
        // A plain "none" needs either a recorded response or a trace without CAMAC reads and
        // writes; otherwise the trace cannot tell.
        out << (responses_seen_ || camac == 0
                    ? "  none\n"
                    : "  none recorded (the trace has no Q= and X= fields)\n");
    } else {
        out << "  " << padded("N,A,F", 20, true) << " " << padded("calls", 8, false) << " "
            << padded("X=0", 8, false) << " " << padded("Q=0", 8, false) << "\n";
    }
    for (const std::string& naf : nafs_) {
        const Missing& m = missing_[naf];
        out << "  " << padded(naf, 20, true) << " " << count_text(m.calls, 8) << " "
            << count_text(m.no_x, 8) << " " << count_text(m.no_q, 8) << "\n";
    }

    out << "\nFirmware IDs read (register 0):\n";
    print_lines(out, ids_);

    out << "\nCalls in order, runs of the same command folded:\n";
    for (const std::string& o : order_) {
        out << o << "\n";
    }

    if (!bad_.empty()) {
        out << "\nLines that are not trace lines, left out above:\n";
        for (const std::string& b : bad_) {
            out << b << "\n";
        }
    }
}

} // namespace

// Returns the number of bad lines. The summary is printed even if reading stopped early, and then
// covers the calls up to that point.
std::size_t summarise(LineReader& reader, std::ostream& out) {
    Summary summary;
    ParsedLine parsed;
    std::string_view line;
    bool complete = true;
    while (reader.next(line, complete)) {
        const std::size_t number = reader.line_number();
        // The reader's own complaint comes first, before the content of the line is looked at.
        if (!reader.problem().empty()) {
            summary.bad(number,
                        reader.problem() +
                            (reader.stopped() ? "; the rest of the trace is not read" : ""));
        } else if (!complete) {
            // A line without its line feed may have been cut short and still parse, as VALUE=123
            // cut to VALUE=12 would, so it is reported and not counted.
            summary.bad(number, "the last line has no line feed");
        } else if (number == 1 && is_comment(line)) {
            if (const std::string problem = check_header(line); !problem.empty()) {
                summary.bad(number, problem);
            }
        } else if (!is_comment(line)) {
            if (const std::string problem = check_line(line, &parsed); !problem.empty()) {
                summary.bad(number, problem);
            } else {
                summary.add(parsed, line, number);
            }
        }
    }
    summary.print(out);
    return summary.bad_lines();
}

} // namespace crlink::trace
