// SPDX-License-Identifier: MIT
// Runs of taslin_flash and korven_flash that stop before programming: each
// must write its banner and one message, end with status 0 and send the
// controller nothing.
#include "flash_expect.h"
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using flashtest::FlashTool;

const std::string kUsage = "\n\n Must provide a firmware file name as an argument\n\n";
constexpr char kNotRegular[] = "\n Firmware file is not a regular file\n";

// The files the cases name; "@name" in an argument stands for one of them.
class ImageFiles {
  public:
    ImageFiles() {
        crtest::write_file(dir_.path() / "good", std::string(1000, 'g'));
        crtest::write_file(dir_.path() / "empty", "");
        crtest::write_file(dir_.path() / "oversize",
                           flashtest::image_bytes(flashtest::kImageBufferSize + 1, 7));
        std::filesystem::create_directory(dir_.path() / "directory");
        ::mkfifo((dir_.path() / "fifo").c_str(), 0600);
        std::filesystem::create_symlink(dir_.path() / "fifo", dir_.path() / "link_to_fifo");
    }
    std::string resolve(const std::string& arg) const {
        if (arg.empty() || arg[0] != '@') {
            return arg;
        }
        return (dir_.path() / arg.substr(1)).string();
    }

  private:
    crtest::TempDir dir_;
};

enum class Reach {
    Nothing,   // no library call at all
    Discovery, // discovery only: no controller found
    OpenFails, // discovery and an open that fails
    Opened,    // the controller is opened, answers as its kind, and is left alone
};

struct ShortRun {
    const char* name;
    std::vector<std::string> args;
    const char* emulate; // nullptr: no controller; "*": the tool's own kind
    const char* faults;  // CRLINK_FAULTS, or nullptr
    Reach reach;
    const char* message; // after the banner; nullptr: the tool's open failure
};

const ShortRun kShortRuns[] = {
    {"no_argument", {}, "*", nullptr, Reach::Nothing, nullptr},
    {"two_arguments", {"@good", "@good"}, "*", nullptr, Reach::Nothing, nullptr},
    {"no_controller_file_present", {"@good"}, nullptr, nullptr, Reach::Discovery, nullptr},
    {"no_controller_file_missing", {"@missing"}, nullptr, nullptr, Reach::Discovery, nullptr},
    {"open_fails", {"@good"}, "*", "open", Reach::OpenFails, nullptr},
    {"file_missing", {"@missing"}, "*", nullptr, Reach::Opened, "\n File not Found\n"},
    {"empty_argument", {""}, "*", nullptr, Reach::Opened, "\n File not Found\n"},
    {"path_through_a_file", {"@good/fw.bin"}, "*", nullptr, Reach::Opened, "\n File not Found\n"},
    {"oversize_file", {"@oversize"}, "*", nullptr, Reach::Opened, "\n Firmware file too large\n"},
    {"empty_file", {"@empty"}, "*", nullptr, Reach::Opened, "\n Firmware file is empty\n"},
    // Anything but a regular file: a FIFO without a writer would hold the
    // tool with the controller open, a device would stream for ever.
    {"fifo", {"@fifo"}, "*", nullptr, Reach::Opened, kNotRegular},
    {"link_to_fifo", {"@link_to_fifo"}, "*", nullptr, Reach::Opened, kNotRegular},
    {"endless_device", {"/dev/zero"}, "*", nullptr, Reach::Opened, kNotRegular},
    {"directory", {"@directory"}, "*", nullptr, Reach::Opened, kNotRegular},
    // A regular file whose first read fails (EIO: nothing is mapped at 0).
    {"read_fails",
     {"/proc/self/mem"},
     "*",
     nullptr,
     Reach::Opened,
     "\n Firmware file could not be read\n"},
};

class FlashShortRun : public testing::TestWithParam<std::tuple<const FlashTool*, const ShortRun*>> {
  protected:
    static void SetUpTestSuite() { files_ = std::make_unique<ImageFiles>(); }
    static void TearDownTestSuite() { files_.reset(); }
    static std::unique_ptr<ImageFiles> files_;
};

std::unique_ptr<ImageFiles> FlashShortRun::files_;

TEST_P(FlashShortRun, StopsEarlyWithItsMessage) {
    const FlashTool& tool = *std::get<0>(GetParam());
    const ShortRun& c = *std::get<1>(GetParam());

    crtest::RunOptions opts;
    opts.timeout = std::chrono::seconds(30); // a short run that hangs fails soon
    for (const auto& a : c.args) {
        opts.args.push_back(files_->resolve(a));
    }
    if (c.emulate != nullptr) {
        opts.env["CRLINK_EMULATE"] = std::string(c.emulate) == "*" ? tool.emulate : c.emulate;
    }
    if (c.faults != nullptr) {
        opts.env["CRLINK_FAULTS"] = c.faults;
    }
    const crtest::RunResult r = crtest::run_tool(tool.path, opts);

    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, c.emulate != nullptr ? "" : crtest::kEmulationOnlyNotice);
    std::vector<std::string> want_calls;
    std::string want_out;
    switch (c.reach) {
    case Reach::Nothing:
        want_out = kUsage;
        break;
    case Reach::Discovery:
        want_calls = {"crlink_devices_find"};
        break;
    case Reach::OpenFails:
        want_calls = {"crlink_devices_find", "crlink_device_open 0"};
        break;
    case Reach::Opened:
        want_calls = {"crlink_devices_find", "crlink_device_open 0", tool.id_read};
        break;
    }
    if (c.reach != Reach::Nothing) {
        want_out = flashtest::banner(tool) + (c.message != nullptr ? c.message : tool.open_failure);
    }
    EXPECT_EQ(r.out, want_out);
    EXPECT_EQ(crtest::calls(r), want_calls);
}

INSTANTIATE_TEST_SUITE_P(Cases, FlashShortRun,
                         testing::Combine(testing::Values(&flashtest::taslin_flash(),
                                                          &flashtest::korven_flash()),
                                          testing::ValuesIn([] {
                                              std::vector<const ShortRun*> v;
                                              for (const auto& c : kShortRuns) {
                                                  v.push_back(&c);
                                              }
                                              return v;
                                          }())),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param)->name) + "_" +
                                    std::get<1>(info.param)->name;
                         });

} // namespace
