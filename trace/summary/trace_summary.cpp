// SPDX-License-Identifier: MIT
#include "trace_summary.h"

#include <line_checker.h>
#include <trace_format.h>
#include <words.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace crlink::trace {

namespace {

constexpr std::size_t kLongestWord = 40; // longer words are cut in the listings
constexpr std::size_t kShownResponses = 5;
// What the listings keep, so that the summary's memory is bounded whatever
// the input: the runs, failed runs and firmware IDs at each end of the trace,
// the first bad lines, the first N,A,F answered with X=0 or Q=0.  What lies
// beyond is counted, and the output says so.
constexpr std::size_t kShownRuns = 200;      // at each end
constexpr std::size_t kShownFailed = 100;    // at each end
constexpr std::size_t kShownIds = 100;       // at each end
constexpr std::size_t kShownBadLines = 100;  // the first ones
constexpr std::size_t kShownNafs = 500;      // the first ones
constexpr std::size_t kLongestProblem = 200; // a longer problem of a bad line is cut

// The line, a good one, with each word over 40 characters cut: a run of hex bytes (a
// flash block, DATA=) shows its first 8 bytes and its length.
std::string shortened(std::string_view line) {
    std::string out;
    for (const std::string_view word : split(line, ' ')) {
        if (!out.empty()) {
            out.push_back(' ');
        }
        if (word.size() <= kLongestWord) {
            out.append(word);
            continue;
        }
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
    const FunctionFormat& format = format_of(c.function);
    std::string key(format.name);
    for (std::size_t i = 0; i < c.args().size(); ++i) {
        if (format.args[i].role != ArgRole::DataWord) {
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

// A listing kept bounded: its first `first` lines and its last `last`,
// and the number of lines between them, which are not kept.
class Listing {
  public:
    Listing(std::size_t first, std::size_t last) : first_limit_(first), last_limit_(last) {}

    void push(std::string line) {
        ++total_;
        if (first_.size() < first_limit_) {
            first_.push_back(std::move(line));
            return;
        }
        if (last_limit_ == 0) {
            return;
        }
        if (last_.size() == last_limit_) {
            last_.pop_front();
        }
        last_.push_back(std::move(line));
    }

    bool empty() const { return total_ == 0; }
    std::size_t size() const { return total_; }
    std::size_t left_out() const { return total_ - first_.size() - last_.size(); }

    // Each line kept on a line of its own, and where lines were left out,
    // the line `gap` makes of their number.
    template <class Gap> void print(std::ostream& out, Gap&& gap) const {
        for (const std::string& line : first_) {
            out << line << "\n";
        }
        if (left_out() > 0) {
            out << gap(left_out()) << "\n";
        }
        for (const std::string& line : last_) {
            out << line << "\n";
        }
    }

  private:
    std::size_t first_limit_;
    std::size_t last_limit_;
    std::vector<std::string> first_;
    std::deque<std::string> last_;
    std::size_t total_ = 0;
};

std::string left_out_text(std::size_t n, std::string_view one, std::string_view many) {
    return "  ... " + std::to_string(n) + " " + std::string(n == 1 ? one : many) + " left out here";
}

// The lines of a listing, each on a line of its own; "  none" when there is
// none.
template <class Gap> void print_lines(std::ostream& out, const Listing& lines, Gap&& gap) {
    if (lines.empty()) {
        out << "  none\n";
    }
    lines.print(out, gap);
}

// A bad line's problem as the listing shows it: cut after kLongestProblem
// characters, as the problem may quote a long line.
std::string shown_problem(const std::string& problem) {
    if (problem.size() <= kLongestProblem) {
        return printable(problem);
    }
    return printable(std::string_view(problem).substr(0, kLongestProblem)) + "...(" +
           std::to_string(problem.size()) + " characters)";
}

class Summary {
  public:
    void add(const ParsedLine& c, std::string_view text, std::size_t number);
    void bad(std::size_t number, const std::string& problem) {
        bad_.push("  line " + std::to_string(number) + ": " + shown_problem(problem));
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
    std::string run_line_, run_command_;     // run_line_: the first line, shortened
    std::vector<std::string> run_responses_; // the first kShownResponses, in the order first seen
    std::map<std::string, std::size_t> run_response_count_; // of those
    bool run_more_responses_ = false;                       // the run has others
    Listing order_{kShownRuns, kShownRuns};

    // The run of the same failing command being folded.
    std::size_t fail_count_ = 0;
    std::size_t fail_first_ = 0, fail_last_ = 0, fail_ordinal_ = 0;
    std::string fail_line_, fail_command_, fail_result_; // fail_line_: shortened
    Listing failed_{kShownFailed, kShownFailed};

    bool responses_seen_ = false;
    std::vector<std::string> nafs_; // in the order first seen
    struct Missing {
        std::size_t calls = 0, no_x = 0, no_q = 0;
    };
    std::map<std::string, Missing> missing_;
    std::size_t missing_left_out_ = 0; // calls of N,A,F beyond the first kShownNafs

    Listing ids_{kShownIds, kShownIds};
    Listing bad_{kShownBadLines, 0};
};

void Summary::end_run() {
    if (run_count_ == 0) {
        return;
    }
    const std::string where = run_count_ == 1
                                  ? std::to_string(run_first_)
                                  : std::to_string(run_first_) + "-" + std::to_string(run_last_);
    std::string text;
    if (run_count_ == 1) {
        text = run_line_;
    } else {
        text = run_command_ + " × " + std::to_string(run_count_);
        if (run_responses_.size() == 1) {
            text += " -> " + run_responses_.front();
        } else {
            text += " ->";
            for (std::size_t i = 0; i < run_responses_.size(); ++i) {
                text += std::string(i > 0 ? "," : "") + " " + run_responses_[i] + " (" +
                        std::to_string(run_response_count_[run_responses_[i]]) + ")";
            }
            if (run_more_responses_) {
                text += ", ...";
            }
        }
    }
    order_.push(padded(where, 15, false) + "  " + text);
    run_count_ = 0;
    run_responses_.clear();
    run_response_count_.clear();
    run_more_responses_ = false;
}

void Summary::end_failed_run() {
    if (fail_count_ == 0) {
        return;
    }
    const std::string text =
        fail_count_ == 1
            ? fail_line_
            : fail_command_ + " × " + std::to_string(fail_count_) + " -> " + fail_result_;
    failed_.push("  " + lines_of(fail_first_, fail_last_) + ": " + text);
    fail_count_ = 0;
}

void Summary::add(const ParsedLine& c, std::string_view text, std::size_t number) {
    ++calls_;
    const std::string function(name_of(c.function));
    if (per_function_[function]++ == 0) {
        functions_.push_back(function);
    }
    const std::string command = command_of(c);
    const std::string response = response_of(c);

    if (run_count_ > 0 && command != run_command_) {
        end_run();
    }
    if (run_count_ == 0) {
        run_first_ = number;
        run_line_ = shortened(text);
        run_command_ = command;
    }
    run_last_ = number;
    ++run_count_;
    if (const auto counted = run_response_count_.find(response);
        counted != run_response_count_.end()) {
        ++counted->second;
    } else if (run_responses_.size() < kShownResponses) {
        run_responses_.push_back(response);
        run_response_count_.emplace(response, 1);
    } else {
        run_more_responses_ = true;
    }

    const bool failing = c.result < 0;
    if (fail_count_ > 0 && (!failing || command != fail_command_ || c.result_text != fail_result_ ||
                            fail_ordinal_ + 1 != calls_)) {
        end_failed_run();
    }
    if (failing) {
        if (fail_count_ == 0) {
            fail_first_ = number;
            fail_line_ = shortened(text);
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
        const bool no_q = q && q->number == 0;
        const bool no_x = x && x->number == 0;
        if (no_q || no_x) {
            const std::string naf = std::to_string(c.args()[0]) + "," +
                                    std::to_string(c.args()[1]) + "," + std::to_string(c.args()[2]);
            auto known = missing_.find(naf);
            if (known == missing_.end() && nafs_.size() < kShownNafs) {
                known = missing_.emplace(naf, Missing{}).first;
                nafs_.push_back(naf);
            }
            if (known == missing_.end()) {
                ++missing_left_out_;
            } else {
                Missing& m = known->second;
                ++m.calls;
                m.no_x += no_x ? 1 : 0;
                m.no_q += no_q ? 1 : 0;
            }
        }
    }

    if ((c.function == Function::CamacRegisterRead || c.function == Function::VmeRegisterRead) &&
        c.args()[0] == 0) {
        if (const ParsedField* v = c.field(field::kValue)) {
            const long long pattern = v->number < 0 ? v->number + 4294967296LL : v->number;
            char hex[32];
            std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(pattern));
            ids_.push("  line " + std::to_string(number) + ": " + function + " 0 -> " +
                      std::string(c.result_text) + " VALUE=" + std::string(v->value) + " (0x" +
                      hex + ")");
        }
    }
}

void Summary::print(std::ostream& out) {
    end_run();
    end_failed_run();
    out << "Trace of " << calls_ << " lines\n";

    out << "\nCalls by function:\n";
    for (const std::string& f : functions_) {
        out << "  " << padded(f, 28, true) << " " << count_text(per_function_[f], 8) << "\n";
    }

    out << "\nFailed calls (negative result):\n";
    print_lines(out, failed_, [](std::size_t n) { return left_out_text(n, "run", "runs"); });

    out << "\nCAMAC commands answered with X=0 or Q=0, by N,A,F:\n";
    const std::size_t camac = per_function_[std::string(name_of(Function::CamacRead))] +
                              per_function_[std::string(name_of(Function::CamacWrite))];
    if (nafs_.empty()) {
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
    if (missing_left_out_ > 0) {
        out << "  ... " << missing_left_out_ << (missing_left_out_ == 1 ? " call" : " calls")
            << " of further N,A,F left out: only the first " << kShownNafs << " are listed\n";
    }

    out << "\nFirmware IDs read (register 0):\n";
    print_lines(out, ids_, [](std::size_t n) { return left_out_text(n, "read", "reads"); });

    out << "\nCalls in order, runs of the same command folded:\n";
    order_.print(out, [](std::size_t n) { return left_out_text(n, "run", "runs"); });

    if (!bad_.empty()) {
        out << "\nLines that are not trace lines, left out above:\n";
        bad_.print(out, [](std::size_t n) {
            return "  ... and " + std::to_string(n) + (n == 1 ? " more line" : " more lines");
        });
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
