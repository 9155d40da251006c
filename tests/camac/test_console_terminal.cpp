// SPDX-License-Identifier: MIT
// korven_demo at a terminal: line editing and history.  The console runs on a
// pseudo-terminal and the keys are typed as a terminal sends them; the CAMAC
// calls in the trace show which command each line executed.
#include "address_sanitizer.h"
#include "camac_expect.h"
#include "child_process.h"
#include "terminal_session.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using crtest::kBackspace;
using crtest::kCtrlD;
using crtest::kCtrlR;
using crtest::kDown;
using crtest::kEnter;
using crtest::kLeft;
using crtest::kUp;

std::string prompt(const std::string& naf) {
    return "    N,A,F (Comma-separated; x for exit; p for NAF=" + naf + ") -> ";
}
const std::string kData = "     D (Use 0x Prefix for Hexadecimal)-> ";
const std::string kClose = "crlink_device_close";

std::string rd(const std::string& naf) {
    return "CAMAC_read " + naf;
}
std::string wr(const std::string& nafd) {
    return "CAMAC_write " + nafd;
}

// One run of korven_demo on a terminal, with its history under `state`.
class Console {
  public:
    explicit Console(const std::filesystem::path& state, const std::string& home = "",
                     const std::filesystem::path& cwd = {})
        : session_(TOOL_KORVEN_DEMO, options(state, home, cwd)) {}

    // Types a line once `expected_prompt` is shown, the line editor then
    // waiting for it.
    void line(const std::string& expected_prompt, const std::string& keys) {
        ASSERT_TRUE(session_.wait_for(expected_prompt)) << "no prompt " << expected_prompt;
        ASSERT_TRUE(session_.wait_for_key_input()) << "no line editor at " << expected_prompt;
        session_.type(keys);
    }
    void type(const std::string& keys) { session_.type(keys); }
    bool shows(const std::string& text) { return session_.wait_for(text); }
    crtest::RunResult finish() { return session_.finish(); }

  private:
    static crtest::RunOptions options(const std::filesystem::path& state, const std::string& home,
                                      const std::filesystem::path& cwd) {
        crtest::RunOptions opts;
        opts.cwd = cwd;
        opts.env["CRLINK_EMULATE"] = "korven";
        if (!state.empty()) {
            opts.env["XDG_STATE_HOME"] = state.string();
        }
        opts.env["HOME"] = home.empty() ? "/nonexistent" : home;
        opts.timeout = std::chrono::seconds(20);
        return opts;
    }
    crtest::TerminalSession session_;
};

std::filesystem::path history_in(const std::filesystem::path& state) {
    return state / "korven_demo" / "history";
}

// A history file's text with these lines.
std::string history_text(const std::vector<std::string>& lines) {
    std::string text = "_HiStOrY_V2_\n";
    for (const auto& line : lines) {
        text += line + "\n";
    }
    return text;
}

// A whole line comes back, not only its last command.
TEST(ConsoleTerminal, UpThenEnterRepeatsALine) {
    crtest::TempDir state;
    Console c(state.path());
    c.line(prompt("5,5,0"), std::string("1,0,16 0x55 1,0,0") + kEnter);
    ASSERT_TRUE(c.shows("D = 55"));
    c.line(prompt("1,0,0"), std::string(kUp) + kEnter);
    ASSERT_TRUE(c.shows("D = 55"));
    c.line(prompt("1,0,0"), std::string("x") + kEnter);
    const crtest::RunResult r = c.finish();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(camac::calls_after_startup(r),
              (std::vector<std::string>{wr("1 0 16 85"), rd("1 0 0"), wr("1 0 16 85"), rd("1 0 0"),
                                        kClose}));
}

TEST(ConsoleTerminal, UpThreeTimesReachesAnOlderLineAndDownComesBack) {
    crtest::TempDir state;
    Console c(state.path());
    c.line(prompt("5,5,0"), std::string("2,0,0") + kEnter);
    c.line(prompt("2,0,0"), std::string("3,0,0") + kEnter);
    c.line(prompt("3,0,0"), std::string("4,0,0") + kEnter);
    c.line(prompt("4,0,0"), std::string(kUp) + kUp + kUp + kEnter);
    // 2,0,0 then 4, 3 and 2 again, the oldest; Down comes back to 3,0,0.
    c.line(prompt("2,0,0"), std::string(kUp) + kUp + kUp + kUp + kDown + kEnter);
    c.line(prompt("3,0,0"), kCtrlD);
    const crtest::RunResult r = c.finish();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(camac::calls_after_startup(r),
              (std::vector<std::string>{rd("2 0 0"), rd("3 0 0"), rd("4 0 0"), rd("2 0 0"),
                                        rd("3 0 0"), kClose}));
}

TEST(ConsoleTerminal, AnEditInTheMiddleOfALineExecutesTheEditedCommand) {
    crtest::TempDir state;
    Console c(state.path());
    c.line(prompt("5,5,0"), std::string("3,0,1") + kEnter);
    // Back to the 0 of A, which is replaced by 2: 3,2,1.
    c.line(prompt("3,0,1"), std::string(kUp) + kLeft + kLeft + kBackspace + "2" + kEnter);
    // Ctrl-R finds the older line again.
    c.line(prompt("3,2,1"), std::string(kCtrlR) + "0," + kEnter);
    c.line(prompt("3,0,1"), std::string("x") + kEnter);
    const crtest::RunResult r = c.finish();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(camac::calls_after_startup(r),
              (std::vector<std::string>{rd("3 0 1"), rd("3 2 1"), rd("3 0 1"), kClose}));
}

// The console's language and prompts are those of a pipe: text after a token
// waits for the next read, whose prompt is shown all the same; a 20-byte
// token is refused; Ctrl-D on an empty line ends the console.
TEST(ConsoleTerminal, TheLanguageIsUnchanged) {
    crtest::TempDir state;
    Console c(state.path());
    c.line(prompt("5,5,0"), std::string("1,0,16 7 1,0,0") + kEnter);
    ASSERT_TRUE(c.shows(kData + prompt("1,0,16") + "\r\n       X = 1, Q = 1, D = 7"));
    c.line(prompt("1,0,0"), std::string("1,0,0x00000000000010") + kEnter);
    ASSERT_TRUE(c.shows("Command too long (at most 19 characters)\r\n"));
    c.line(prompt("1,0,0"), kCtrlD);
    const crtest::RunResult r = c.finish();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.substr(r.out.size() - 6), "\r\n\r\n\r\n");
    EXPECT_EQ(camac::calls_after_startup(r),
              (std::vector<std::string>{wr("1 0 16 7"), rd("1 0 0"), kClose}));
}

TEST(ConsoleTerminal, HistoryIsKeptAcrossRuns) {
    crtest::TempDir state;
    {
        Console c(state.path());
        c.line(prompt("5,5,0"), std::string("1,0,9") + kEnter);
        c.line(prompt("1,0,9"), std::string("1,0,0") + kEnter);
        // A line equal to the one before, and blank lines, are not kept.
        c.line(prompt("1,0,0"), std::string("1,0,0") + kEnter);
        // An empty line gives no prompt: the console goes on waiting.
        c.line(prompt("1,0,0"), std::string(kEnter) + "  " + kEnter + "x" + kEnter);
        const crtest::RunResult r = c.finish();
        EXPECT_EQ(r.err, "");
    }
    const std::string saved = crtest::read_file(history_in(state.path()));
    EXPECT_NE(saved.find("\n1,0,9\n1,0,0\nx\n"), std::string::npos) << saved;

    Console again(state.path());
    again.line(prompt("5,5,0"), std::string(kUp) + kUp + kEnter); // x, then 1,0,0
    // x, 1,0,0 (just typed), x, 1,0,0 and 1,0,9 of the first run.
    again.line(prompt("1,0,0"), std::string(kUp) + kUp + kUp + kUp + kEnter);
    again.line(prompt("1,0,9"), std::string("x") + kEnter);
    const crtest::RunResult r = again.finish();
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(camac::calls_after_startup(r),
              (std::vector<std::string>{rd("1 0 0"), rd("1 0 9"), kClose}));
}

TEST(ConsoleTerminal, HistoryAtMostAThousandLines) {
    crtest::TempDir state;
    std::filesystem::create_directories(history_in(state.path()).parent_path());
    std::vector<std::string> old;
    for (int i = 0; i < 1200; ++i) {
        old.push_back(std::to_string(i) + ",0,0");
    }
    crtest::write_file(history_in(state.path()), history_text(old));
    Console c(state.path());
    c.line(prompt("5,5,0"), std::string("x") + kEnter);
    c.finish();
    const std::string saved = crtest::read_file(history_in(state.path()));
    EXPECT_EQ(std::count(saved.begin(), saved.end(), '\n'), 1 + 1000);
    EXPECT_EQ(saved.find("\n200,0,0\n"), std::string::npos);
    EXPECT_NE(saved.find("\n201,0,0\n"), std::string::npos);
}

TEST(ConsoleTerminal, DefaultHistoryPlaceIsUnderHome) {
    crtest::TempDir home;
    Console c("", home.path().string());
    c.line(prompt("5,5,0"), std::string("x") + kEnter);
    c.finish();
    EXPECT_TRUE(std::filesystem::exists(home.path() / ".local/state/korven_demo/history"));
}

// A HOME that is not an absolute path gives no place, as XDG_STATE_HOME.
TEST(ConsoleTerminal, RelativeHomeIsIgnored) {
    crtest::TempDir cwd;
    Console c("", "home", cwd.path());
    c.line(prompt("5,5,0"), std::string("1,0,0") + kEnter);
    c.line(prompt("1,0,0"), std::string("x") + kEnter);
    const crtest::RunResult r = c.finish();
    EXPECT_EQ(r.err, "korven_demo: no history file: XDG_STATE_HOME is not an absolute path and "
                     "HOME is not set or not an absolute path\n");
    EXPECT_TRUE(std::filesystem::is_empty(cwd.path()));
}

// A history that cannot be read or written is reported once, and the console
// goes on, its history kept for the session; a file that is not a history is
// left as it is.
TEST(ConsoleTerminal, UnusableHistoryIsReportedOnceAndTheConsoleGoesOn) {
    crtest::TempDir dir;
    const std::filesystem::path a_file = dir.path() / "file";
    crtest::write_file(a_file, "");
    const std::filesystem::path a_directory = dir.path() / "directory";
    std::filesystem::create_directories(history_in(a_directory));
    const std::filesystem::path foreign = dir.path() / "foreign";
    std::filesystem::create_directories(history_in(foreign).parent_path());
    crtest::write_file(history_in(foreign), "notes of my own\n");
    const struct {
        const char* name;
        std::filesystem::path state;
        std::string says;
    } cases[] = {
        {"state is a file", a_file, " cannot be read (Not a directory)"},
        {"history is a directory", a_directory, " cannot be read (Is a directory)"},
        {"history of another kind", foreign, " cannot be read (not a history file)"},
        {"no place to write", "/proc/self", " cannot be written (No such file or directory)"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Console c(k.state);
        c.line(prompt("5,5,0"), std::string("1,0,0") + kEnter);
        c.line(prompt("1,0,0"), std::string("p") + kEnter);
        c.line(prompt("1,0,0"), std::string(kUp) + kUp + kEnter);
        c.line(prompt("1,0,0"), std::string("x") + kEnter);
        const crtest::RunResult r = c.finish();
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(
            r.err.rfind("korven_demo: history file " + history_in(k.state).string() + k.says, 0), 0)
            << r.err;
        EXPECT_EQ(camac::calls_after_startup(r),
                  (std::vector<std::string>{rd("1 0 0"), rd("1 0 0"), rd("1 0 0"), kClose}));
    }
    EXPECT_EQ(crtest::read_file(history_in(foreign)), "notes of my own\n");
}

// Two consoles typing in turn both keep their lines, in the order typed, and
// each line is in the file as soon as it is entered: the second console
// still runs (it is killed at the end, as when its window is closed).
TEST(ConsoleTerminal, TwoConsolesShareTheHistory) {
    crtest::TempDir state;
    Console a(state.path());
    Console b(state.path());
    // Types the keys, then waits until the console has taken them.
    const auto turn = [](Console& c, const std::string& keys, const std::string& naf) {
        c.type(keys + kEnter);
        return c.shows(prompt(naf));
    };
    ASSERT_TRUE(a.shows(prompt("5,5,0")) && b.shows(prompt("5,5,0")));
    ASSERT_TRUE(turn(a, "1,0,1", "1,0,1"));
    ASSERT_TRUE(turn(b, "2,0,1", "2,0,1"));
    ASSERT_TRUE(turn(a, "1,0,2", "1,0,2"));
    ASSERT_TRUE(turn(b, "2,0,2 p", "2,0,2") && b.shows(prompt("2,0,2")));
    a.type(std::string("x") + kEnter);
    EXPECT_EQ(a.finish().err, "");
    EXPECT_EQ(crtest::read_file(history_in(state.path())),
              history_text({"1,0,1", "2,0,1", "1,0,2", "2,0,2\\040p", "x"}));

    // A console started now finds both sets of lines, in that order.
    Console c(state.path());
    c.line(prompt("5,5,0"), std::string(kUp) + kUp + kUp + kEnter);
    c.line(prompt("1,0,2"), std::string(kUp) + kUp + kUp + kUp + kUp + kEnter);
    c.line(prompt("2,0,1"), std::string("x") + kEnter);
    const crtest::RunResult r = c.finish();
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(camac::calls_after_startup(r),
              (std::vector<std::string>{rd("1 0 2"), rd("2 0 1"), kClose}));
}

// The history is written where it is: through a symbolic link, into a file
// with a second hard link and mode 0644, appending a line and then trimming
// the file to its last 1000 lines, which rewrites it.
TEST(ConsoleTerminal, HistoryIsWrittenInPlace) {
    crtest::TempDir state;
    const std::filesystem::path history = history_in(state.path());
    const std::filesystem::path real = state.path() / "real";
    const std::filesystem::path other_link = state.path() / "other";
    std::vector<std::string> old;
    for (int i = 0; i < 1100; ++i) {
        old.push_back(std::to_string(i) + ",0,0");
    }
    crtest::write_file(real, history_text(old));
    ASSERT_EQ(::chmod(real.c_str(), 0644), 0);
    std::filesystem::create_hard_link(real, other_link);
    std::filesystem::create_directories(history.parent_path());
    std::filesystem::create_symlink(real, history);
    struct stat before {};
    ASSERT_EQ(::stat(real.c_str(), &before), 0);

    Console c(state.path());
    c.line(prompt("5,5,0"), std::string("1,0,0") + kEnter);
    c.line(prompt("1,0,0"), std::string("x") + kEnter);
    EXPECT_EQ(c.finish().err, "");

    EXPECT_TRUE(std::filesystem::is_symlink(history));
    struct stat after {};
    ASSERT_EQ(::stat(real.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_nlink, 2U);
    EXPECT_EQ(after.st_mode & 07777, 0644U);
    std::vector<std::string> kept(old.begin() + 102, old.end());
    kept.insert(kept.end(), {"1,0,0", "x"});
    EXPECT_EQ(crtest::read_file(real), history_text(kept));
    EXPECT_EQ(crtest::read_file(other_link), history_text(kept));
}

// A history of another user is read but never written, and nothing is made
// in a folder of another user; one line says so and the console goes on.
TEST(ConsoleTerminal, HistoryOfAnotherUserIsNeverWritten) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root, to give files to another user";
    }
    constexpr uid_t kOther = 12345;
    crtest::TempDir foreign_file;
    const std::filesystem::path history = history_in(foreign_file.path());
    std::filesystem::create_directories(history.parent_path());
    const std::string text = history_text({"1,0,3"});
    crtest::write_file(history, text);
    ASSERT_EQ(::chown(history.c_str(), kOther, kOther), 0);
    crtest::TempDir foreign_folder; // korven_demo/ is not made yet
    ASSERT_EQ(::chown(foreign_folder.path().c_str(), kOther, kOther), 0);

    const struct {
        const char* name;
        std::filesystem::path state;
        std::string first_keys; // Up: the line of the file
        std::string first_naf;
        std::string says;
    } cases[] = {
        {"file of another user", foreign_file.path(), kUp, "1,0,3",
         " belongs to another user (uid 12345); this session's lines are not saved\n"},
        {"folder of another user", foreign_folder.path(), "p", "5,5,0",
         " cannot be made in a folder of another user (uid 12345)\n"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Console c(k.state);
        c.line(prompt("5,5,0"), k.first_keys + kEnter);
        c.line(prompt(k.first_naf), std::string("1,0,0") + kEnter);
        c.line(prompt("1,0,0"), std::string("x") + kEnter);
        const crtest::RunResult r = c.finish();
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "korven_demo: history file " + history_in(k.state).string() + k.says);
        std::string naf = k.first_naf;
        std::replace(naf.begin(), naf.end(), ',', ' ');
        EXPECT_EQ(camac::calls_after_startup(r),
                  (std::vector<std::string>{rd(naf), rd("1 0 0"), kClose}));
    }
    EXPECT_EQ(crtest::read_file(history), text);
    struct stat st {};
    ASSERT_EQ(::stat(history.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kOther);
    EXPECT_TRUE(std::filesystem::is_empty(foreign_folder.path()));
}

// A signal sent to the console alone ends the console alone: the shell
// that started it (the same process group, as a script's children are) goes
// on, the terminal is back in the mode it had before the console, and the
// trace ends on a whole line.
TEST(ConsoleTerminal, ASignalToTheConsoleEndsTheConsoleAlone) {
    for (const int signo : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(strsignal(signo));
        crtest::TempDir dir;
        const std::filesystem::path trace = dir.path() / "trace.txt";
        crtest::RunOptions opts;
        opts.trace = false;
        opts.env["CRLINK_EMULATE"] = "korven";
        opts.env["CRLINK_TRACE"] = trace.string();
        opts.env["HOME"] = "/nonexistent";
        opts.env["XDG_STATE_HOME"] = dir.path().string();
        opts.timeout = std::chrono::seconds(20);
        // The shell runs the console in its own process group and reports
        // how it ended; stty shows the terminal's mode before and after.
        opts.args = {"-c",
                     "stty -g >\"$2/before\"; \"$1\"; echo $? >\"$2/status\"; stty -g "
                     ">\"$2/after\"",
                     "sh", TOOL_KORVEN_DEMO, dir.path().string()};
        crtest::TerminalSession session("/bin/sh", opts);
        ASSERT_TRUE(session.wait_for(prompt("5,5,0")));
        ASSERT_TRUE(session.wait_for_key_input());
        const pid_t console = crtest::child_named(session.pid(), "korven_demo");
        ASSERT_GT(console, 0);
        ASSERT_EQ(::kill(console, signo), 0);

        const crtest::RunResult r = session.finish();
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.signal, 0) << "the shell was killed too";
        EXPECT_EQ(r.status, 0);
        ASSERT_TRUE(std::filesystem::exists(dir.path() / "status"));
        EXPECT_EQ(crtest::read_file(dir.path() / "status"), std::to_string(128 + signo) + "\n");
        EXPECT_EQ(crtest::read_file(dir.path() / "after"),
                  crtest::read_file(dir.path() / "before"));
        const std::string traced = crtest::read_file(trace);
        ASSERT_FALSE(traced.empty());
        EXPECT_EQ(traced.back(), '\n');
        EXPECT_NE(traced.find("\nCAMAC_Z -> 0\n"), std::string::npos);
    }
}

// The history is read from its end: a console whose history file has grown
// far beyond the lines it keeps starts in the memory of those lines, in an
// address space that the whole file would not fit in, offers the last line,
// and trims the file to the lines kept when it ends.
TEST(ConsoleTerminal, AHistoryFarLongerThanItsLinesIsReadFromItsEnd) {
    if (crtest::kAddressSanitizer) {
        GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit";
    }
    crtest::TempDir state;
    const std::filesystem::path file = history_in(state.path());
    std::filesystem::create_directories(file.parent_path());
    std::string text = "_HiStOrY_V2_\n";
    for (int i = 0; i < 3000000; ++i) { // 45 MB
        text += "1,0,16\\0400x55\n";
    }
    text += "2,0,0\n";
    crtest::write_file(file, text);
    text.clear();
    text.shrink_to_fit();

    crtest::RunOptions opts;
    opts.env["CRLINK_EMULATE"] = "korven";
    opts.env["XDG_STATE_HOME"] = state.path().string();
    opts.env["HOME"] = "/nonexistent";
    opts.timeout = std::chrono::seconds(60);
    opts.args = {"-c", "ulimit -v 100000 && exec \"$0\"", TOOL_KORVEN_DEMO}; // KiB
    crtest::TerminalSession session("/bin/sh", opts);
    ASSERT_TRUE(session.wait_for(prompt("5,5,0")));
    ASSERT_TRUE(session.wait_for_key_input());
    session.type(std::string(kUp) + kEnter);
    ASSERT_TRUE(session.wait_for(prompt("2,0,0")));
    ASSERT_TRUE(session.wait_for_key_input());
    session.type(std::string("x") + kEnter);
    const crtest::RunResult r = session.finish();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::string trimmed = crtest::read_file(file);
    EXPECT_EQ(std::count(trimmed.begin(), trimmed.end(), '\n'), 1001)
        << "the header and 1000 lines";
    EXPECT_TRUE(trimmed.starts_with("_HiStOrY_V2_\n1,0,16\\0400x55\n"));
    EXPECT_TRUE(trimmed.ends_with("\n2,0,0\nx\n"));
}

} // namespace
