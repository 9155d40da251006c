// SPDX-License-Identifier: MIT
// What a trace may write into, met as a user meets it: a loop device, a file
// of /proc (one that sets the host name, in a private namespace), a device
// that is no terminal; and what one user may not make another's run do: a
// link planted in a folder that a group may write to, followed by the data
// file, the trace or the console's history.  A case that needs what the
// machine lacks (losetup, unshare, setpriv) is skipped, and says so.
#include "terminal_session.h"
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kReset[] = TOOL_TASLIN_RESET;

// Runs a shell command; its result.
crtest::RunResult shell(const std::string& command, const std::filesystem::path& cwd = {}) {
    crtest::RunOptions opts;
    opts.args = {"-c", command};
    opts.cwd = cwd;
    opts.trace = false;
    return crtest::run_tool("/bin/sh", opts);
}

// What a case has made for its run, undone when it ends.
struct Scratch {
    crtest::TempDir dir;
    std::string loop_device; // attached by the case
    int terminal = -1;       // the master side of a pseudo-terminal
    ~Scratch() {
        if (!loop_device.empty()) {
            shell("losetup -d " + loop_device);
        }
        if (terminal >= 0) {
            ::close(terminal);
        }
    }
    Scratch() = default;
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
};

const std::string kImage = [] {
    std::string image(8192, '\0');
    for (std::size_t i = 0; i < image.size(); ++i) {
        image[i] = static_cast<char>(i * 31 + 7);
    }
    return image;
}();

struct Target {
    const char* name;
    // Makes what CRLINK_TRACE names and returns its path; empty when the
    // machine cannot, with `skip` saying why.
    std::function<std::string(Scratch&, std::string& skip)> make;
    const char* refusal;                      // of the message; null: the trace is taken
    std::vector<std::string> wrapper;         // the tool runs under this command (its path first)
    std::function<void(Scratch&)> check = {}; // what the target holds afterwards
};

void PrintTo(const Target& t, std::ostream* os) {
    *os << t.name;
}

const char kDevice[] = "it is a character device other than a terminal, /dev/null or /dev/full";

const Target kTargets[] = {
    {"loop_device",
     [](Scratch& s, std::string& skip) {
         crtest::write_file(s.dir.path() / "disk.img", kImage);
         const crtest::RunResult r = shell("losetup -f --show disk.img", s.dir.path());
         if (r.status != 0) {
             skip = "losetup cannot attach a loop device here: " + r.err;
             return std::string();
         }
         s.loop_device = r.out.substr(0, r.out.find('\n'));
         return s.loop_device;
     },
     "it is a block device, not a file, pipe or terminal",
     {},
     [](Scratch& s) {
         const std::string image = crtest::read_file(s.dir.path() / "disk.img");
         EXPECT_TRUE(image == kImage) << "the image now begins " << image.substr(0, 60);
     }},
    // The tool prints the host name after its run, in the namespace it ran in.
    {"host_name_in_a_private_namespace",
     [](Scratch&, std::string& skip) {
         const crtest::RunResult r = shell("unshare --user --map-root-user --uts true");
         if (r.status != 0) {
             skip = "unshare cannot make a private namespace here: " + r.err;
             return std::string();
         }
         return std::string("/proc/sys/kernel/hostname");
     },
     "it is a file of the kernel's proc file system, not an ordinary file",
     {"/usr/bin/unshare", "--user", "--map-root-user", "--uts", "/bin/sh", "-c",
      "\"$0\" && cat /proc/sys/kernel/hostname"}},
    {"proc_file",
     [](Scratch&, std::string&) { return std::string("/proc/self/comm"); },
     "it is a file of the kernel's proc file system, not an ordinary file",
     {}},
    {"dev_zero", [](Scratch&, std::string&) { return std::string("/dev/zero"); }, kDevice, {}},
    {"dev_null", [](Scratch&, std::string&) { return std::string("/dev/null"); }, nullptr, {}},
    {"terminal",
     [](Scratch& s, std::string& skip) {
         s.terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
         if (s.terminal < 0 || ::grantpt(s.terminal) != 0 || ::unlockpt(s.terminal) != 0) {
             skip = "no pseudo-terminal here";
             return std::string();
         }
         return std::string(::ptsname(s.terminal));
     },
     nullptr,
     {},
     [](Scratch& s) {
         char shown[64] = {};
         ASSERT_GT(::read(s.terminal, shown, sizeof shown - 1), 0);
         EXPECT_EQ(std::string(shown).rfind("# crlink trace 1 taslin_reset ", 0), 0u) << shown;
     }},
};

class TraceTargets : public testing::TestWithParam<Target> {};

// What is refused is left as it was, and the run goes on as an untraced one.
TEST_P(TraceTargets, OnlyWhatCanHoldATraceTakesIt) {
    const Target& t = GetParam();
    Scratch scratch;
    std::string skip;
    const std::string path = t.make(scratch, skip);
    if (path.empty()) {
        GTEST_SKIP() << skip;
    }
    crtest::RunOptions opts;
    opts.env["CRLINK_EMULATE"] = "taslin";
    opts.env["CRLINK_FAULTS"] = "fifo=-1"; // a short trace, which any terminal takes whole
    opts.trace = false;
    const std::string tool = t.wrapper.empty() ? kReset : t.wrapper.front();
    if (!t.wrapper.empty()) {
        opts.args.assign(t.wrapper.begin() + 1, t.wrapper.end());
        opts.args.emplace_back(kReset);
    }
    const crtest::RunResult untraced = crtest::run_tool(tool, opts);
    opts.env["CRLINK_TRACE"] = path;
    const crtest::RunResult r = crtest::run_tool(tool, opts);
    EXPECT_EQ(r.err, t.refusal ? "crlink: refusing trace file \"" + path + "\": " + t.refusal +
                                     "; no trace written\n"
                               : "");
    EXPECT_EQ(r.out, untraced.out);
    EXPECT_EQ(r.status, untraced.status);
    if (t.check) {
        t.check(scratch);
    }
}

INSTANTIATE_TEST_SUITE_P(Trace, TraceTargets, testing::ValuesIn(kTargets),
                         [](const auto& info) { return std::string(info.param.name); });

// Planted links: another user (nobody, through setpriv) puts a link into a
// folder of this user's that the group may write to (mode 2775, not
// sticky), pointing at a file of this user's outside it.
constexpr uid_t kOther = 65534;
constexpr gid_t kOtherGroup = 65534;
const std::string kRefusedLink = "a symbolic link of another user (uid " + std::to_string(kOther) +
                                 ") in a folder that anyone may write to; it is not followed";

struct Lab {
    explicit Lab(const char* name) : folder(dir.path() / name) {}
    crtest::TempDir dir;
    std::filesystem::path folder;
    std::filesystem::path mine = dir.path() / "mine";

    // Makes the folder; false with `skip` when the group cannot be given.
    bool make(std::string& skip) {
        std::filesystem::create_directories(folder);
        std::filesystem::create_directories(mine);
        if (::chmod(dir.path().c_str(), 0755) != 0 ||
            ::chown(folder.c_str(), ::geteuid(), kOtherGroup) != 0 ||
            ::chmod(folder.c_str(), 02775) != 0) {
            skip = "the folder cannot be given to another user's group here";
            return false;
        }
        return true;
    }
    // The other user plants `link` (relative to the folder) to `target`;
    // false with `skip` when setpriv cannot run as another user.
    bool plant(const std::string& link, const std::filesystem::path& target, std::string& skip) {
        const crtest::RunResult r =
            shell("setpriv --reuid=" + std::to_string(kOther) +
                  " --regid=" + std::to_string(kOtherGroup) + " --clear-groups ln -s '" +
                  target.string() + "' '" + (folder / link).string() + "'");
        if (r.status != 0) {
            skip = "setpriv cannot run a command as another user here: " + r.err;
            return false;
        }
        return true;
    }
};

struct Planted {
    const char* name;
    const char* folder; // the lab folder's name
    const char* link;   // in the lab folder
    const char* target; // in the user's own folder
    const char* before; // the target's bytes; null: it does not exist
    std::function<crtest::RunResult(const Lab&)> run;
    std::string err; // FOLDER for the lab folder
};

void PrintTo(const Planted& p, std::ostream* os) {
    *os << p.name;
}

crtest::RunResult trace_into(const Lab& lab, const char* link) {
    crtest::RunOptions opts;
    opts.env["CRLINK_EMULATE"] = "taslin";
    opts.env["CRLINK_TRACE"] = (lab.folder / link).string();
    opts.trace = false;
    return crtest::run_tool(kReset, opts);
}

const Planted kPlanted[] = {
    {"data_file", "lab", "KORVEN_Data.txt", "thesis.txt", "my thesis\n",
     [](const Lab& lab) {
         crtest::RunOptions opts;
         opts.env["CRLINK_EMULATE"] = "korven";
         opts.cwd = lab.folder;
         crtest::RunResult r = crtest::run_tool(TOOL_KORVEN_DAQ_2249, opts);
         EXPECT_EQ(r.out, "\n\nUnable to create KORVEN_Data.txt \n\n");
         return r;
     },
     "korven_daq_2249: KORVEN_Data.txt: " + kRefusedLink + "\n"},
    // A trace of the user's, which a trace would overwrite.
    {"trace", "lab", "run.trace", "kept.trace",
     "# crlink trace 1 taslin_reset 0.9 the emulation\nCAMAC_Z -> 0\n",
     [](const Lab& lab) { return trace_into(lab, "run.trace"); },
     "crlink: refusing trace file \"FOLDER/run.trace\": " + kRefusedLink + "; no trace written\n"},
    // A dangling link: the trace would make a file where the other user chose.
    {"dangling_trace_link", "lab", "run.trace", "made_here", nullptr,
     [](const Lab& lab) { return trace_into(lab, "run.trace"); },
     "crlink: refusing trace file \"FOLDER/run.trace\": " + kRefusedLink + "; no trace written\n"},
    // The console's history, with XDG_STATE_HOME above the lab folder: an
    // empty file of the user's would become a history.
    {"history", "korven_demo", "history", "empty", "",
     [](const Lab& lab) {
         crtest::RunOptions opts;
         opts.env["CRLINK_EMULATE"] = "korven";
         opts.env["XDG_STATE_HOME"] = lab.dir.path().string();
         opts.env["HOME"] = "/nonexistent";
         opts.timeout = std::chrono::seconds(20);
         crtest::TerminalSession session(TOOL_KORVEN_DEMO, opts);
         const std::string prompt = "    N,A,F (Comma-separated; x for exit; p for NAF=5,5,0) -> ";
         EXPECT_TRUE(session.wait_for(prompt) && session.wait_for_key_input());
         session.type("x\r");
         return session.finish();
     },
     "korven_demo: history file FOLDER/history " + std::string("is ") + kRefusedLink +
         "; this session's lines are not saved\n"},
};

class PlantedLinks : public testing::TestWithParam<Planted> {};

TEST_P(PlantedLinks, AreNotFollowedInAFolderThatAGroupMayWrite) {
    const Planted& p = GetParam();
    Lab lab(p.folder);
    std::string skip;
    if (!lab.make(skip) || !lab.plant(p.link, lab.mine / p.target, skip)) {
        GTEST_SKIP() << skip;
    }
    if (p.before) {
        crtest::write_file(lab.mine / p.target, p.before);
    }
    const crtest::RunResult r = p.run(lab);
    std::string err = p.err;
    if (const std::size_t at = err.find("FOLDER"); at != std::string::npos) {
        err.replace(at, 6, lab.folder.string());
    }
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(r.status, 0);
    if (p.before) {
        EXPECT_EQ(crtest::read_file(lab.mine / p.target), p.before) << "the user's file changed";
    } else {
        EXPECT_FALSE(std::filesystem::exists(lab.mine / p.target)) << "a file was made";
    }
}

INSTANTIATE_TEST_SUITE_P(Tools, PlantedLinks, testing::ValuesIn(kPlanted),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
