// SPDX-License-Identifier: MIT
// The options every tool shares, on all five tools: help and version with no
// side effect, the listing and the choice of a controller by its serial, and
// the report of lost standard output.
#include "flash_expect.h"
#include "tool_option_table.h"
#include "tool_runner.h"
#include "tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// What a test must know of one tool to judge a run of it. The tests compare name with the names in
// tools.h and with the text that the tool prints, run the binary at path, and choose between two
// sets of expectations by flash.
struct Tool {
    const char* name;
    const char* path;
    bool flash;
    std::string before_open; // output up to the open
    // When no controller is opened, the whole of standard output is before_open, the line that
    // gives the reason, and this text. The comparison is exact, so spacing and line feeds count.
    std::string open_failure;
};

const std::string kKorvenOpenFailed = "\n\nFailedto Open KORVEN \n\n";

// The index k is the parameter of ToolTest and the tool field of a Chosen row. It must lie in 0 to
// kToolCount - 1, as nothing checks it here. The order of the rows carries meaning: kChosen names
// tools by number, and index 1 has to stay korven_daq_2249 for the data file check in
// OpensTheNamedController.
const Tool& tool_of(int k) {
    // Built at the first call and then shared, so the references handed out stay valid. The name
    // is local to this function: the man page test walks another kTools, one that holds ToolInfo
    // pointers.
    static const Tool kTools[] = {
        {"korven_demo", TOOL_KORVEN_DEMO, false, "", kKorvenOpenFailed},
        {"korven_daq_2249", TOOL_KORVEN_DAQ_2249, false, "", kKorvenOpenFailed},
        {"taslin_reset", TOOL_TASLIN_RESET, false, "", "\n\nFailed to Open TASLIN \n\n"},
        {"taslin_flash", TOOL_TASLIN_FLASH, true, flashtest::banner(flashtest::taslin_flash()),
         flashtest::taslin_flash().open_failure},
        {"korven_flash", TOOL_KORVEN_FLASH, true, flashtest::banner(flashtest::korven_flash()),
         flashtest::korven_flash().open_failure},
    };
    return kTools[k];
}
// Must equal the number of rows in tool_of. A row added without raising it is not tested by the
// Tools suite, and a higher value would index past the table.
constexpr int kToolCount = 5;

// The position in this list is the entry index that the tools print and open: AAA1 is 0, BBB2 is 1
// and CCC3 is 2. Entry 0 is a korven, so a taslin tool without an option meets a controller of the
// other kind.
const std::string kThree = "korven:AAA1,korven:BBB2,taslin:CCC3";
const std::string kDataFile = "KORVEN_Data.txt";
// A marker for the data file. A run that leaves this text in place has neither emptied nor
// rewritten the file.
const std::string kEarlierData = "left by an earlier run\n";

// GoogleTest accepts only letters, digits and underscores in the name of a parameterized test, so
// a tool name has to keep to these.
std::string name_of_tool(const testing::TestParamInfo<int>& info) {
    return tool_of(info.param).name;
}

// Runs one tool, chosen by the test parameter, in a temporary directory of its own. GoogleTest
// makes a new fixture for each test, so files pass between the runs of one test but not from one
// test to the next.
class ToolTest : public testing::TestWithParam<int> {
  protected:
    const Tool& tool() const { return tool_of(GetParam()); }
    crtest::RunResult run(std::vector<std::string> args, const std::string& emulate = kThree,
                          const std::string& input = "", const std::string& faults = "") {
        // Written before each run, not once in SetUp, so that a test which loops over many runs
        // can check the file after each of them without seeing the effect of the one before.
        crtest::write_file(dir_.path() / kDataFile, kEarlierData);
        crtest::RunOptions opts;
        opts.args = std::move(args);
        // An empty string leaves the variable out of the options, and the tests use that for a bus
        // with no controller attached. The faults below are handled in the same way.
        if (!emulate.empty()) {
            opts.env["CRLINK_EMULATE"] = emulate;
        }
        if (!faults.empty()) {
            opts.env["CRLINK_FAULTS"] = faults;
        }
        opts.input = input;
        opts.cwd = dir_.path();
        opts.timeout = std::chrono::seconds(60);
        return crtest::run_tool(tool().path, opts);
    }
    std::string data_file() const { return crtest::read_file(dir_.path() / kDataFile); }
    std::string image() const { return (dir_.path() / "image").string(); }
    // The letter g is 0x67 in ASCII, which is why kFirstBlock consists of the digits 67. The
    // letter here and in OpensTheNamedController has to agree with that constant, and the length
    // has to cover its 256 bytes.
    void SetUp() override { crtest::write_file(dir_.path() / "image", std::string(1000, 'g')); }

    crtest::TempDir dir_;
};

// --- Help, version and usage errors: text on standard output, status 0, no
// library call (not even discovery: no trace line) and no file touched.

enum class Shown { Help, Version, Problem };

struct Asked {
    const char* name;
    std::vector<std::string> args;
    Shown shown;
    const char* problem = ""; // Shown::Problem: the line before the help text
};

// The rows also fix which of several arguments decides. Arguments count from left to right:
// --version before --help prints the version, and --hepl before --help is a problem although help
// was asked for later. A value is consumed with its option, so -h after --serial BBB2 is still
// seen as help.
const Asked kAsked[] = {
    {"help", {"--help"}, Shown::Help},
    {"short_help", {"-h"}, Shown::Help},
    {"version", {"--version"}, Shown::Version},
    {"help_after_a_serial", {"--serial", "BBB2", "-h"}, Shown::Help},
    {"version_first_wins", {"--version", "--help"}, Shown::Version},
    {"serial_without_value", {"--serial"}, Shown::Problem, "option --serial needs a serial"},
    {"serial_equals_empty", {"--serial="}, Shown::Problem, "option --serial needs a serial"},
    {"serial_empty_argument", {"--serial", ""}, Shown::Problem, "option --serial needs a serial"},
    {"serial_twice",
     {"--serial", "AAA1", "--serial=BBB2"},
     Shown::Problem,
     "option --serial given more than once"},
    // No guessing: a near miss is no option, and nothing runs.
    {"misspelt_serial", {"--serail", "CCC3"}, Shown::Problem, "unknown option --serail"},
    {"short_unknown", {"-x"}, Shown::Problem, "unknown option -x"},
    {"misspelt_force", {"--frce", "fw.bin"}, Shown::Problem, "unknown option --frce"},
    {"unknown_after_a_serial",
     {"--serial", "BBB2", "--lsit"},
     Shown::Problem,
     "unknown option --lsit"},
    {"prefix_of_an_option", {"--ser", "BBB2"}, Shown::Problem, "unknown option --ser"},
    {"option_with_a_tail", {"--serialBBB2"}, Shown::Problem, "unknown option --serialBBB2"},
    {"unknown_before_help", {"--hepl", "--help"}, Shown::Problem, "unknown option --hepl"},
    {"device_without_value",
     {"--device"},
     Shown::Problem,
     "option --device needs an entry index (see --list)"},
    {"device_equals_empty",
     {"--device="},
     Shown::Problem,
     "option --device needs an entry index (see --list)"},
    {"device_not_a_number",
     {"--device", "BBB2"},
     Shown::Problem,
     "option --device needs a number, not BBB2"},
    {"device_negative", {"--device=-1"}, Shown::Problem, "option --device needs a number, not -1"},
    {"device_hexadecimal",
     {"--device", "0x1"},
     Shown::Problem,
     "option --device needs a number, not 0x1"},
    {"device_twice",
     {"--device", "1", "--device=2"},
     Shown::Problem,
     "option --device given more than once"},
    {"device_and_serial",
     {"--device", "1", "--serial", "BBB2"},
     Shown::Problem,
     "options --serial and --device cannot be used together"},
    {"serial_and_device",
     {"--serial=BBB2", "--device=1"},
     Shown::Problem,
     "options --serial and --device cannot be used together"},
};

// For taslin_reset this gives "Usage: taslin_reset [--serial SERIAL | --device N]"; a flash tool
// has --force in front and FIRMWARE_FILE at the end.
std::string usage_line(const Tool& t) {
    return std::string("Usage: ") + t.name +
           (t.flash ? " [--force] [--serial SERIAL | --device N] FIRMWARE_FILE\n"
                    : " [--serial SERIAL | --device N]\n");
}

// Takes the help text alone: a caller with a problem line in front must cut it off first, because
// the usage line has to be the very start.
void expect_help(const std::string& out, const Tool& t) {
    EXPECT_TRUE(out.starts_with(usage_line(t))) << out;
    for (const char* option :
         {"--serial SERIAL", "--device N", "--list", "-h, --help", "--version"}) {
        EXPECT_NE(out.find(option), std::string::npos) << option;
    }
    // Tests both directions: a flash tool must mention --force, and the help of another tool must
    // not contain it anywhere.
    EXPECT_EQ(out.find("--force") != std::string::npos, t.flash);
}

TEST_P(ToolTest, HelpVersionAndUsageErrorsTouchNothing) {
    for (const Asked& a : kAsked) {
        SCOPED_TRACE(a.name);
        // Three controllers are attached in this run, so an empty trace means that the tool did
        // not look for them, not that there was nothing to find.
        const crtest::RunResult r = run(a.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        // The streamed part is evaluated only when the expectation fails, that is, when the trace
        // has a first line; front() is therefore not called on an empty trace.
        EXPECT_TRUE(r.trace.empty()) << r.trace.front();
        EXPECT_EQ(data_file(), kEarlierData);
        const std::string name = tool().name;
        switch (a.shown) {
        case Shown::Help:
            expect_help(r.out, tool());
            break;
        case Shown::Version:
            EXPECT_EQ(r.out,
                      name + " " + TOOLS_VERSION + "\ncontroller library: " + LIBRARY_NAME + "\n");
            break;
        case Shown::Problem: {
            const std::string problem = name + ": " + a.problem + "\n\n";
            // This has to be an ASSERT: with output shorter than the problem line, the substr
            // below would throw instead of reporting the mismatch.
            ASSERT_TRUE(r.out.starts_with(problem)) << r.out;
            expect_help(r.out.substr(problem.size()), tool());
            break;
        }
        }
    }
}

// What a user reads: --help and the man page's OPTIONS section, each byte for
// byte as in tests/options/expected/, and every option of the tool's rows in
// both (and none of another tool's).
TEST_P(ToolTest, HelpAndManPageOptionsAreTheExpectedTexts) {
    const ToolInfo* info = nullptr;
    for (const ToolInfo* t : kTools) {
        if (std::string(t->name) == tool().name) {
            info = t;
        }
    }
    ASSERT_NE(info, nullptr) << "no " << tool().name << " in tools.h";
    const std::filesystem::path expected = EXPECTED_DIR;
    const crtest::RunResult r = run({"--help"});
    EXPECT_EQ(r.out, crtest::read_file(expected / (std::string(tool().name) + ".help")));

    // The page is made beside the tool.
    const std::filesystem::path page =
        std::filesystem::path(tool().path).parent_path() / (std::string(tool().name) + ".1");
    const std::string text = crtest::read_file(page);
    const std::string section =
        crtest::read_file(expected / (std::string(tool().name) + ".man-options"));
    const std::size_t at = text.find("\n.SH OPTIONS\n");
    ASSERT_NE(at, std::string::npos) << page;
    EXPECT_EQ(text.substr(at + 1, section.size()), section);
    EXPECT_TRUE(text.substr(at + 1 + section.size()).starts_with(".SH ")) << page;

    int shown = 0;
    for (const OptionRow& row : option_rows()) {
        if (!tool_has_option(*info, row)) {
            EXPECT_EQ(r.out.find(row.name), std::string::npos) << row.name;
            continue;
        }
        ++shown;
        std::string roff;
        for (const char c : std::string(row.name)) {
            roff += c == '-' ? std::string("\\-") : std::string(1, c);
        }
        EXPECT_NE(r.out.find(std::string("  ") + (row.short_name ? row.short_name : row.name)),
                  std::string::npos)
            << row.name;
        EXPECT_NE(section.find(roff), std::string::npos) << row.name;
    }
    EXPECT_EQ(shown, tool().flash ? 6 : 5);
}

// In the flash tools options stand before the file name: one given after it
// is a second file name, so the usage message, and standard error names the
// first such option.  After "--", or for what is no option, nothing is said.
TEST_P(ToolTest, OptionAfterTheFileNameIsNamed) {
    if (!tool().flash) {
        return;
    }
    const std::string said = std::string(tool().name) + ": options go before the file name; ";
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {{"fw.bin", "--force"}, said + "--force after it is read as a second file name\n"},
        {{"--force", "fw.bin", "--serial=AAA1", "-h"},
         said + "--serial after it is read as a second file name\n"},
        {{"fw.bin", "--frce"}, ""},
        // A "--" after the file name is a file name too, and ends nothing.
        {{"fw.bin", "--", "--force"}, said + "--force after it is read as a second file name\n"},
        {{"--", "fw.bin", "--force"}, ""},
        {{"fw.bin", "other.bin"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front() + " ... " + c.args.back());
        const crtest::RunResult r = run(c.args);
        EXPECT_EQ(r.out, "\n\n Must provide a firmware file name as an argument\n\n");
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(r.trace.empty()) << r.trace.front();
    }
}

// --force is an option of the flash tools alone; to the others it is
// unknown.  A usage error creates no data file either.
TEST_P(ToolTest, ForceIsAFlashOptionAndUsageErrorsCreateNoFile) {
    const crtest::RunResult r = run({"--force"});
    EXPECT_TRUE(r.trace.empty()) << r.trace.front();
    EXPECT_EQ(data_file(), kEarlierData);
    // A flash tool accepts the option and then misses its file name, so it stops with a different
    // message, still before any library call.
    if (tool().flash) {
        EXPECT_EQ(r.out, "\n\n Must provide a firmware file name as an argument\n\n");
    } else {
        EXPECT_TRUE(r.out.starts_with(std::string(tool().name) + ": unknown option --force\n\n"))
            << r.out;
    }

    // The second run goes to run_tool directly, because run() would write the data file again and
    // the check for its absence could not succeed.
    std::filesystem::remove(dir_.path() / kDataFile);
    crtest::RunOptions opts;
    opts.args = {"--serail", "AAA1"};
    opts.env["CRLINK_EMULATE"] = kThree;
    opts.cwd = dir_.path();
    EXPECT_TRUE(crtest::run_tool(tool().path, opts).trace.empty());
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / kDataFile));
}

// --- --list: discovery only, every serial.

// Serials with an ESC sequence, a line feed and a carriage return.
const std::string kControlSerials = "korven:E\x1b[2J,taslin:L\nF\r";

TEST_P(ToolTest, ListShowsEveryControllerAndOpensNone) {
    crtest::RunResult r = run({"--list"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "0  AAA1\n1  BBB2\n2  CCC3\n");
    // Comparing the whole list of calls shows that discovery runs once and that nothing is opened,
    // not even to read a serial.
    EXPECT_EQ(crtest::calls(r), std::vector<std::string>{"crlink_devices_find"});
    EXPECT_EQ(data_file(), kEarlierData);

    r = run({"--list"}, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "No controller attached\n");
    EXPECT_EQ(crtest::calls(r), std::vector<std::string>{"crlink_devices_find"});

    // A serial's control characters are written \xHH, as the trace's
    // messages write them: one line per controller, and nothing that a
    // terminal would take as a command.
    r = run({"--list"}, kControlSerials);
    EXPECT_EQ(r.out, "0  E\\x1b[2J\n1  L\\x0aF\\x0d\n");
}

// --- "--" ends the options and a lone "-" is an argument like any other:
// the flash tools take what follows as the file name, the other tools ignore
// it and run on entry 0.

TEST_P(ToolTest, DoubleDashEndsTheOptions) {
    // Each tool gets a controller of its own kind as the only one, so entry 0 is one that it can
    // work on.
    const std::string own_kind =
        std::string(tool().name).starts_with("taslin") ? "taslin" : "korven";
    // The lists leave one, one and two arguments once the leading "--" is taken away. The length
    // of the list, below three or not, therefore tells one file name from two further down.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--", "--serail"}, {"-"}, {"--", "-", "--frce"}}) {
        SCOPED_TRACE(args.front() + " " + args.back());
        const crtest::RunResult r = run(args, own_kind, "x\n", "bulk=0");
        EXPECT_EQ(r.out.find("unknown option"), std::string::npos) << r.out;
        if (!tool().flash) {
            // Guards the index below: call 0 is the discovery and call 1 the open.
            ASSERT_GE(r.trace.size(), 2U);
            EXPECT_EQ(crtest::calls(r)[1], "crlink_device_open 0");
        } else if (args.size() < 3) {
            // The one file name, "--serail" or "-", names no file here.
            EXPECT_TRUE(r.out.ends_with("\n File not Found\n")) << r.out;
        } else {
            // "-" and "--frce" are two file names.
            EXPECT_EQ(r.out, "\n\n Must provide a firmware file name as an argument\n\n");
            EXPECT_TRUE(r.trace.empty());
        }
    }
}

// --- A choice that names no controller opens nothing: one line says why,
// then the tool's own open failure (status and, for korven_daq_2249, an empty
// data file).

TEST_P(ToolTest, ChoiceOfNoControllerOpensNothing) {
    struct Case {
        std::vector<std::string> args;
        std::string emulate;
        std::string says;
    };
    // A serial held by two controllers is refused rather than resolved to the first: DUP in
    // entries 0 and 2 opens neither. An index too long for an integer type is printed back digit
    // by digit as typed, so it must not wrap round to an entry that exists. Control characters are
    // escaped both in the serial asked for and in those attached.
    const Case cases[] = {
        {{"--serial", "ZZZ9"},
         kThree,
         "No controller with serial ZZZ9 (attached: AAA1, BBB2, CCC3)\n"},
        {{"--serial", "ZZZ9"}, "", "No controller with serial ZZZ9 (attached: none)\n"},
        {{"--serial", "DUP"},
         "korven:DUP,taslin:ONE,korven:DUP",
         "Several controllers have serial DUP (entries 0, 2); pick one with --device N\n"},
        {{"--device", "3"}, kThree, "No controller in entry 3 (attached: 0, 1, 2)\n"},
        {{"--device=100"}, kThree, "No controller in entry 100 (attached: 0, 1, 2)\n"},
        {{"--device", "99999999999999999999"},
         kThree,
         "No controller in entry 99999999999999999999 (attached: 0, 1, 2)\n"},
        {{"--device", "0"}, "", "No controller in entry 0 (attached: none)\n"},
        {{"--serial", "Z\x1b[31m"},
         kControlSerials,
         "No controller with serial Z\\x1b[31m (attached: E\\x1b[2J, L\\x0aF\\x0d)\n"},
        {{"--serial=D\x1b"},
         "korven:D\x1b,korven:D\x1b",
         "Several controllers have serial D\\x1b (entries 0, 1); pick one with --device N\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        SCOPED_TRACE(args.back() + " on " + c.emulate);
        // A flash tool without a file name would stop at its usage message and not get as far as
        // the choice. The image comes last because options after it would count as file names.
        if (tool().flash) {
            args.push_back(image());
        }
        const crtest::RunResult r = run(args, c.emulate);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, tool().before_open + c.says + tool().open_failure);
        EXPECT_EQ(crtest::calls(r), std::vector<std::string>{"crlink_devices_find"});
        if (std::string(tool().name) == "korven_daq_2249") {
            // run() put the marker text there, so an empty file means that the tool opened it for
            // writing before it gave up on the controller.
            EXPECT_EQ(data_file(), "");
        }
    }
}

// --- Lost standard output: one line on standard error, status unchanged.

TEST_P(ToolTest, LostStandardOutputIsReported) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string emulate;
        std::string faults;
    };
    const bool flash = tool().flash;
    const std::string own_kind =
        std::string(tool().name).starts_with("taslin") ? "taslin" : "korven";
    const Case cases[] = {
        {"help", {"--help"}, "", ""},
        {"run", flash ? std::vector<std::string>{image()} : std::vector<std::string>{}, own_kind,
         "flash,fifo=-1,bulk=0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        crtest::RunOptions opts;
        // The shell gets the tool's path as $0 and the tool's arguments as "$@", which keeps each
        // argument whole. With exec the tool replaces the shell, so the status and standard error
        // seen below are its own. On Linux a write to /dev/full fails with "No space left on
        // device".
        opts.args = {"-c", "exec \"$0\" \"$@\" >/dev/full", tool().path};
        opts.args.insert(opts.args.end(), c.args.begin(), c.args.end());
        if (!c.emulate.empty()) {
            opts.env["CRLINK_EMULATE"] = c.emulate;
        }
        opts.env["CRLINK_FAULTS"] = c.faults;
        opts.input = "x\n";
        opts.cwd = dir_.path();
        const crtest::RunResult r = crtest::run_tool("/bin/sh", opts);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, std::string(tool().name) + ": standard output: No space left on device\n");
        if (std::string(c.name) == "run") {
            // The run went to its end: every tool but korven_daq_2249 closes
            // the controller last.
            ASSERT_FALSE(r.trace.empty());
            // Compares two truth values, so it also fails if korven_daq_2249 does end with a
            // close.
            EXPECT_EQ(crtest::call_of(r.trace.back()) == "crlink_device_close",
                      std::string(tool().name) != "korven_daq_2249");
        }
    }
}

// The end of Range is exclusive: the parameters are 0 to 4.
INSTANTIATE_TEST_SUITE_P(Tools, ToolTest, testing::Range(0, kToolCount), name_of_tool);

// --- --serial on a known controller: that entry is opened, and the tool works
// on it as on entry 0; without the option entry 0 is opened.

struct Chosen {
    const char* name;
    int tool;
    std::vector<std::string> args; // "@image" stands for a short image file
    std::string input = {};
    std::string faults = {};
    std::vector<std::string> first_calls = {};
    std::vector<std::string> last_calls = {};
    std::string out_end;
    // Stands last with a default, so that only a row which needs other controllers has to give it.
    std::string emulate = kThree;
};

// The call that programs the first 256 bytes of the image, as 512 hexadecimal digits. The lambda
// is called on the spot to build the text once.
const std::string kFirstBlock = "crlink_flashblock_program " + [] {
    std::string h;
    for (int k = 0; k < 256; ++k) {
        h += "67";
    }
    return h;
}();
const std::string kFind = "crlink_devices_find";
const std::string kClose = "crlink_device_close";
const std::string kFifoRead = "crlink_usbfifo_read 512 30";
const std::string kBulkRead = "crlink_bulk_read 8192 100";

const Chosen kChosen[] = {
    {.name = "korven_demo_second_korven",
     .tool = 0,
     .args = {"--serial", "BBB2"},
     .input = "1,0,16 7\n1,0,0\nx\n",
     .first_calls = {kFind, "crlink_device_open 1", "CAMAC_Z"},
     .last_calls = {"CAMAC_write 1 0 16 7", "CAMAC_read 1 0 0", kClose},
     .out_end = "\n       X = 1, Q = 1, D = 7\n\n"
                "    N,A,F (Comma-separated; x for exit; p for NAF=1,0,0) -> \n\n\n"},
    {.name = "korven_demo_no_option",
     .tool = 0,
     .args = {},
     .input = "x\n",
     .first_calls = {kFind, "crlink_device_open 0", "CAMAC_Z"},
     .last_calls = {"CAMAC_write 1 0 16 100000", kClose},
     .out_end = " Done.\n\n    N,A,F (Comma-separated; x for exit; p for NAF=5,5,0) -> \n\n\n"},
    {.name = "korven_daq_2249_second_korven",
     .tool = 1,
     .args = {"--serial=BBB2"},
     .first_calls = {kFind, "crlink_device_open 1", "CAMAC_Z"},
     .last_calls = {"crlink_register_write 1 0", kBulkRead, kBulkRead, kBulkRead, kBulkRead,
                    kBulkRead, kBulkRead, kBulkRead, kBulkRead},
     .out_end = "\n\n\nTesting data lines.... Done.\n\n"},
    {.name = "taslin_reset_taslin",
     .tool = 2,
     .args = {"--serial", "CCC3"},
     .first_calls = {kFind, "crlink_device_open 2", kFifoRead, kFifoRead, kFifoRead, kFifoRead,
                     kFifoRead, kClose},
     .out_end = "TASLIN Device open\n\n TASLIN Device closed \n\n"},
    {.name = "taslin_reset_no_option_opens_entry_0",
     .tool = 2,
     .args = {},
     .first_calls = {kFind, "crlink_device_open 0", kFifoRead, kClose},
     .out_end = "TASLIN Device open\n\n TASLIN Device closed \n\n"},
    {.name = "taslin_flash_serial_then_image",
     .tool = 3,
     .args = {"--serial", "CCC3", "@image"},
     .faults = "flash",
     .first_calls = {kFind, "crlink_device_open 2", "VME_register_read 0", kFirstBlock, kClose},
     .out_end =
         " failed; the controller was not reset. Run the upgrade again before switching it off.\n"},
    {.name = "taslin_flash_force_then_serial",
     .tool = 3,
     .args = {"--force", "--serial", "CCC3", "@image"},
     .faults = "flash",
     .first_calls = {kFind, "crlink_device_open 2", kFirstBlock, kClose},
     .out_end =
         " failed; the controller was not reset. Run the upgrade again before switching it off.\n"},
    {.name = "taslin_flash_serial_after_force",
     .tool = 3,
     .args = {"--serial", "CCC3", "--force", "@image"},
     .faults = "flash",
     .first_calls = {kFind, "crlink_device_open 2", kFirstBlock, kClose},
     .out_end =
         " failed; the controller was not reset. Run the upgrade again before switching it off.\n"},
    {.name = "korven_flash_second_korven",
     .tool = 4,
     .args = {"--serial", "BBB2", "@image"},
     .faults = "flash",
     .first_calls = {kFind, "crlink_device_open 1", "CAMAC_register_read 0", kFirstBlock, kClose},
     .out_end =
         " failed; the controller was not reset. Run the upgrade again before switching it off.\n"},
    {.name = "taslin_flash_no_option_finds_a_korven",
     .tool = 3,
     .args = {"@image"},
     .faults = "flash",
     .first_calls = {kFind, "crlink_device_open 0", "VME_register_read 0", kClose},
     .out_end = "--force skips this check.\n"},
    {.name = "korven_demo_device",
     .tool = 0,
     .args = {"--device", "1"},
     .input = "x\n",
     .first_calls = {kFind, "crlink_device_open 1", "CAMAC_Z"},
     .last_calls = {"CAMAC_write 1 0 16 100000", kClose},
     .out_end = " Done.\n\n    N,A,F (Comma-separated; x for exit; p for NAF=5,5,0) -> \n\n\n"},
    {.name = "taslin_reset_device_equals",
     .tool = 2,
     .args = {"--device=02"},
     .first_calls = {kFind, "crlink_device_open 2", kFifoRead, kFifoRead, kFifoRead, kFifoRead,
                     kFifoRead, kClose},
     .out_end = "TASLIN Device open\n\n TASLIN Device closed \n\n"},
    {.name = "korven_flash_device",
     .tool = 4,
     .args = {"--device", "1", "--force", "@image"},
     .faults = "flash",
     .first_calls = {kFind, "crlink_device_open 1", kFirstBlock, kClose},
     .out_end =
         " failed; the controller was not reset. Run the upgrade again before switching it off.\n"},
    {.name = "taslin_reset_device_picks_one_of_a_shared_serial",
     .tool = 2,
     .args = {"--device", "2"},
     .first_calls = {kFind, "crlink_device_open 2", kFifoRead, kFifoRead, kFifoRead, kFifoRead,
                     kFifoRead, kClose},
     .out_end = "TASLIN Device open\n\n TASLIN Device closed \n\n",
     .emulate = "taslin:DUP,korven:ONE,taslin:DUP"},
};

class ChosenController : public testing::TestWithParam<Chosen> {};

TEST_P(ChosenController, OpensTheNamedController) {
    const Chosen& c = GetParam();
    crtest::TempDir dir;
    crtest::write_file(dir.path() / "image", std::string(1000, 'g'));
    crtest::RunOptions opts;
    for (const std::string& a : c.args) {
        // The table is built before any temporary directory exists, so the path of the image can
        // only be filled in here.
        opts.args.push_back(a == "@image" ? (dir.path() / "image").string() : a);
    }
    opts.env["CRLINK_EMULATE"] = c.emulate;
    if (!c.faults.empty()) {
        opts.env["CRLINK_FAULTS"] = c.faults;
    }
    opts.input = c.input;
    opts.cwd = dir.path();
    opts.timeout = std::chrono::seconds(60);
    const crtest::RunResult r = crtest::run_tool(tool_of(c.tool).path, opts);

    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> calls = crtest::calls(r);
    // Keeps the iterator ranges below inside the list, and keeps the expected head and tail from
    // overlapping and counting one call twice.
    ASSERT_GE(calls.size(), c.first_calls.size() + c.last_calls.size());
    if (c.last_calls.empty()) {
        EXPECT_EQ(calls, c.first_calls);
    } else {
        // Only the two ends are compared; the calls between them may be of any kind and number.
        EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + c.first_calls.size()),
                  c.first_calls);
        EXPECT_EQ(std::vector<std::string>(calls.end() - c.last_calls.size(), calls.end()),
                  c.last_calls);
    }
    // Needed because the middle of the list is not compared: a second open there, for instance a
    // try at entry 0 first, would otherwise pass.
    EXPECT_EQ(
        std::count_if(calls.begin(), calls.end(),
                      [](const std::string& s) { return s.starts_with("crlink_device_open"); }),
        1);
    EXPECT_TRUE(r.out.ends_with(c.out_end)) << r.out;
    // Tool 1 is korven_daq_2249. The directory starts without a data file here, so the header line
    // found is what this run wrote.
    if (c.tool == 1) {
        EXPECT_EQ(crtest::read_file(dir.path() / kDataFile), "KORVEN test data file \n");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ChosenController, testing::ValuesIn(kChosen),
                         [](const testing::TestParamInfo<Chosen>& info) {
                             return std::string(info.param.name);
                         });

// --- A full device table: 100 controllers, the last entry as reachable as
// the first.

TEST(FullDeviceTable, ListSerialAndDeviceReachTheLastEntry) {
    std::string emulate;
    std::string listed;
    // Entries 0 to 98 are korvens with the serials K0 to K98, and a taslin follows as entry 99,
    // which makes 100. The last one is of the kind that taslin_reset works on and has a serial
    // unlike the others. The expected listing grows in the same loop, so both keep the same order.
    for (int i = 0; i < 99; ++i) {
        const std::string serial = "K" + std::to_string(i);
        emulate += "korven:" + serial + ",";
        listed += std::to_string(i) + "  " + serial + "\n";
    }
    emulate += "taslin:LAST99";
    listed += "99  LAST99\n";

    crtest::TempDir dir;
    const auto run = [&](std::vector<std::string> args) {
        crtest::RunOptions opts;
        opts.args = std::move(args);
        opts.env["CRLINK_EMULATE"] = emulate;
        opts.cwd = dir.path();
        return crtest::run_tool(TOOL_TASLIN_RESET, opts);
    };

    crtest::RunResult r = run({"--list"});
    EXPECT_EQ(r.out, listed);
    EXPECT_EQ(crtest::calls(r), std::vector<std::string>{kFind});

    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--serial", "LAST99"}, {"--device", "99"}}) {
        SCOPED_TRACE(args.front());
        r = run(args);
        EXPECT_EQ(r.out, "TASLIN Device open\n\n TASLIN Device closed \n\n");
        const std::vector<std::string> calls = crtest::calls(r);
        ASSERT_GE(calls.size(), 2U);
        // The serial and the index must lead to the same entry, the highest that the table has.
        EXPECT_EQ(calls[1], "crlink_device_open 99");
    }

    // 100 is the first index past the table. The two checks cover the start and the end of the
    // long list of entries in the message; the second also shows that the list is closed after 99
    // and that the tool's own failure text follows.
    r = run({"--device", "100"});
    EXPECT_TRUE(r.out.starts_with("No controller in entry 100 (attached: 0, 1, 2, "));
    EXPECT_NE(r.out.find(", 98, 99)\n\n\nFailed to Open TASLIN \n\n"), std::string::npos) << r.out;
}

} // namespace
