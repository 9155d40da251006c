// SPDX-License-Identifier: MIT
// Every tool with one call made to fail, for each call it makes (inside the
// start-up's burst of writes: the first, a middle and the last; in the flash
// tools: the calls at which the upgrade changes course), once with fail@K
// and once with unplug@K.  Whatever fails, the tool ends cleanly, reports
// what its documentation says, and never reports a failure as success.
#include "camac_expect.h"
#include "fault_sweep.h"
#include "flash_expect.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using sweep::Fault;
using sweep::FaultRun;

const std::string kData = "KORVEN_Data.txt";
const std::string kDataHeader = "KORVEN test data file \n";

// The first and last call numbers of the start-up's burst of 100001 writes.
constexpr std::uint64_t kBurstFirst = camac::kStartupCallCount - 100000;
constexpr std::uint64_t kBurstLast = camac::kStartupCallCount;

// The console's commands: a write, a read, a control command and its repeat.
const std::string kConsoleInput = "2,0,16\n5\n2,0,0\n2,0,9\np\nx\n";

sweep::Scenario on_korven(const char* tool, const std::string& input = "") {
    sweep::Scenario s{tool, {}};
    s.options.env["CRLINK_EMULATE"] = "korven";
    s.options.input = input;
    return s;
}

// The start-up's burst of writes is where the reference run says it is.
void expect_burst(const crtest::RunResult& clean) {
    ASSERT_GE(clean.trace.size(), kBurstLast);
    EXPECT_EQ(crtest::call_of(clean.trace[kBurstFirst - 1]), "CAMAC_write 1 0 16 0");
    EXPECT_EQ(crtest::call_of(clean.trace[kBurstLast - 1]), "CAMAC_write 1 0 16 100000");
}

std::vector<std::uint64_t> camac_tool_calls(const crtest::RunResult& clean) {
    return sweep::every_call_but_inside(clean.trace.size(), kBurstFirst, kBurstLast);
}

// Discovery or the open failed: the start-up's message, and no other call.
bool open_failed(const FaultRun& run) {
    return run.k <= 2;
}

const Fault kFaults[] = {Fault::Fail, Fault::Unplug};

std::string fault_name(const testing::TestParamInfo<Fault>& info) {
    return sweep::name_of(info.param);
}

class FaultSweep : public testing::TestWithParam<Fault> {};

TEST_P(FaultSweep, TaslinReset) {
    sweep::Scenario scenario{TOOL_TASLIN_RESET, {}};
    scenario.options.env["CRLINK_EMULATE"] = "taslin";
    const crtest::RunResult clean = sweep::reference_run(scenario);
    std::vector<std::uint64_t> ks;
    for (std::uint64_t k = 1; k <= clean.trace.size(); ++k) {
        ks.push_back(k);
    }
    sweep::sweep(scenario, clean, GetParam(), ks, [](const FaultRun& run) {
        const crtest::RunResult& r = run.result;
        EXPECT_EQ(r.status, 0);
        if (open_failed(run)) {
            EXPECT_EQ(r.out, "\n\nFailed to Open TASLIN \n\n");
            EXPECT_EQ(r.trace.size(), run.k);
            return;
        }
        // The drain ends at the first failed read; a failed close is said.
        const bool closed = sweep::last_result_of(r, "crlink_device_close") == "0";
        EXPECT_EQ(r.out, std::string("TASLIN Device open\n") +
                             (closed ? "\n TASLIN Device closed \n\n"
                                     : "\n TASLIN Device could not be closed \n\n"));
        EXPECT_EQ(crtest::call_of(r.trace.back()), "crlink_device_close");
    });
}

TEST_P(FaultSweep, KorvenDemo) {
    const sweep::Scenario scenario = on_korven(TOOL_KORVEN_DEMO, kConsoleInput);
    const crtest::RunResult clean = sweep::reference_run(scenario);
    expect_burst(clean);
    sweep::sweep(scenario, clean, GetParam(), camac_tool_calls(clean), [](const FaultRun& run) {
        const crtest::RunResult& r = run.result;
        EXPECT_EQ(r.status, 0);
        if (open_failed(run)) {
            EXPECT_EQ(r.out, camac::kOpenFailedOut);
            EXPECT_EQ(r.trace.size(), run.k);
            return;
        }
        // The start-up and the console's writes are silent whatever fails;
        // each failed console read or control command is reported.
        EXPECT_EQ(r.out.substr(0, camac::kStartupOut.size()), camac::kStartupOut);
        std::size_t failed_reads = 0;
        std::size_t failed_controls = 0;
        for (std::size_t i = kBurstLast; i < r.trace.size(); ++i) {
            const std::string& line = r.trace[i];
            if (line.rfind("CAMAC_read 2 0 ", 0) == 0 && crtest::result_of(line) == "-1") {
                ++(line.rfind("CAMAC_read 2 0 0 ", 0) == 0 ? failed_reads : failed_controls);
            }
        }
        EXPECT_EQ(sweep::occurrences(r.out, "Read Operation Failed\n"), failed_reads);
        EXPECT_EQ(sweep::occurrences(r.out, "Write Operation Failed\n"), failed_controls);
        if (failed_reads + failed_controls == 0) {
            EXPECT_EQ(r.out, run.clean->out);
        }
        EXPECT_EQ(crtest::call_of(r.trace.back()), "crlink_device_close")
            << "the console reads all its input";
    });
}

TEST_P(FaultSweep, KorvenDaq2249) {
    const sweep::Scenario scenario = on_korven(TOOL_KORVEN_DAQ_2249);
    const crtest::RunResult clean = sweep::reference_run(scenario);
    expect_burst(clean);
    sweep::sweep(scenario, clean, GetParam(), camac_tool_calls(clean), [](const FaultRun& run) {
        const crtest::RunResult& r = run.result;
        EXPECT_EQ(r.status, 0);
        const std::string data = crtest::read_file(run.cwd / kData);
        if (open_failed(run)) {
            EXPECT_EQ(r.out, camac::kOpenFailedOut);
            EXPECT_EQ(data, "");
            EXPECT_EQ(r.trace.size(), run.k);
            return;
        }
        // The set-up's results and the drain's are not reported: the run
        // looks as without faults, and the data file holds its header.
        EXPECT_EQ(r.out, run.clean->out);
        EXPECT_EQ(data, kDataHeader);
    });
}

// The flash tools' test copies, whose clock runs fast, with an image of
// exactly the programmed area.
void sweep_flash_tool(const flashtest::FlashTool& tool, Fault fault) {
    crtest::TempDir dir;
    const auto file = dir.path() / "firmware.bin";
    const std::string image = flashtest::image_bytes(programmed_size(tool), 21);
    crtest::write_file(file, image);
    sweep::Scenario scenario{tool.fast_path, {}};
    scenario.options.env["CRLINK_EMULATE"] = tool.emulate;
    scenario.options.args = {file.string()};
    const crtest::RunResult clean = sweep::reference_run(scenario);

    // Discovery, open, the identity check, the blocks, reset, ID read, close.
    const auto blocks = static_cast<std::uint64_t>(tool.blocks);
    const std::uint64_t first_block = 4;
    const std::uint64_t reset = first_block + blocks;
    const std::uint64_t id_read = reset + 1;
    const std::uint64_t close = reset + 2;
    ASSERT_EQ(clean.trace.size(), close);
    const std::vector<std::uint64_t> ks = {
        1, 2, 3, first_block, first_block + blocks / 2, reset - 1, reset, id_read, close};

    const std::string banner = flashtest::banner(tool);
    const std::string completed =
        flashtest::completed_output(tool, flashtest::booted_id(tool, image));
    sweep::sweep(scenario, clean, fault, ks, [&](const FaultRun& run) {
        const crtest::RunResult& r = run.result;
        std::string out;
        int status = 0;
        if (run.k <= 2) {
            out = banner + tool.open_failure;
        } else if (run.k == 3) {
            out = banner + flashtest::wrong_kind_message(tool);
        } else if (run.k < reset) {
            const int failed = static_cast<int>(run.k - first_block);
            out = banner + flashtest::progress(tool, failed) +
                  flashtest::block_failed_message(tool, failed + 1);
        } else if (run.k == reset) {
            out = banner + flashtest::progress(tool) + flashtest::kResetFailedMessage;
        } else if (run.k == id_read) {
            out = flashtest::unread_id_output(tool);
            status = 1;
        } else {
            out = completed; // only the close failed
            status = 1;
        }
        EXPECT_EQ(r.out, out);
        EXPECT_EQ(r.status, status);
        EXPECT_EQ(r.out.find("The New Firmware ID is") != std::string::npos, run.k == close)
            << "an ID is reported only after every block, the reset and the ID read";
        if (run.k < reset) {
            EXPECT_EQ(sweep::last_result_of(r, "crlink_reset_toggle"), "")
                << "no reset after a stop before the last block";
        }
    });
}

TEST_P(FaultSweep, TaslinFlash) {
    sweep_flash_tool(flashtest::taslin_flash(), GetParam());
}

TEST_P(FaultSweep, KorvenFlash) {
    sweep_flash_tool(flashtest::korven_flash(), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultSweep, testing::ValuesIn(kFaults), fault_name);

} // namespace
