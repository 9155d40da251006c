// SPDX-License-Identifier: MIT
// What the flash tools are expected to write and call, built from the
// controller kinds' settings, for the tests that run them.
#pragma once

#include "tool_runner.h"

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace flashtest {

struct FlashTool {
    const char* name;         // for test names
    const char* path;         // the built tool
    const char* fast_path;    // its test copy whose clock runs fast
    const char* emulate;      // CRLINK_EMULATE value for its controller
    int blocks;               // blocks programmed
    const char* title;        // banner title line
    bool second_rule;         // banner rule after discovery
    const char* open_failure; // message when no controller is opened
    const char* id_read;      // trace call of the ID register read
    unsigned long id_mask;    // bits of the ID that the tool prints
};

const FlashTool& taslin_flash();
const FlashTool& korven_flash();

constexpr std::size_t kImageBufferSize = 220000;
constexpr std::size_t kBlockSize = 256;

inline std::size_t programmed_size(const FlashTool& t) {
    return static_cast<std::size_t>(t.blocks) * kBlockSize;
}

// Banner up to the open-failure message (second rule included).
std::string banner(const FlashTool& t);

// The blank line and the dots of a whole programming loop, or of its first
// `blocks` blocks.
std::string progress(const FlashTool& t);
std::string progress(const FlashTool& t, int blocks);

// The whole standard output of a completed upgrade reporting `id_hex`.
std::string completed_output(const FlashTool& t, const std::string& id_hex);

// The whole standard output of a completed upgrade whose ID read failed.
std::string unread_id_output(const FlashTool& t);

// The controller kind's name as the messages show it: "TASLIN" or "KORVEN".
std::string kind_name(const FlashTool& t);

// The message when the identity check's register read fails.
std::string wrong_kind_message(const FlashTool& t);

// The message when the programming of `block` (counted from 1) fails.
std::string block_failed_message(const FlashTool& t, int block);

// The message of a refused image with data past the programmed area.
std::string data_past_area_message(const FlashTool& t, std::size_t file_size);

// The line after the dots when every block went out but the reset failed.
extern const std::string kResetFailedMessage;

// Deterministic bytes in which every block differs from its neighbours.
std::string image_bytes(std::size_t size, unsigned seed);

// The programmed area that an image file of `file` leaves in the buffer:
// the file's bytes, cut to the area, then 0xFF.
std::string programmed_area(const FlashTool& t, const std::string& file);

// The ID line's value after the emulated controller booted `area`: the
// emulation reports an image's CRC-32 as its firmware ID.
std::string booted_id(const FlashTool& t, const std::string& area);

// Runs the flash tool at `tool_path` on an image file holding `image`, with
// its controller attached (CRLINK_EMULATE), CRLINK_FAULTS set to `faults`
// unless that is empty, and --force before the file name when `force`.
crtest::RunResult run_upgrade(const FlashTool& t, const char* tool_path, const std::string& image,
                              const std::string& faults, bool force, std::chrono::seconds timeout);

// Checks the calls of a completed upgrade: discovery, open of entry 0, the
// identity check's read of register 0 (not with --force), one block per call
// in image order, the reset, the ID read of register 0 and the close,
// nothing else.  Reports the first difference.
void expect_upgrade_calls(const std::vector<std::string>& calls, const FlashTool& t,
                          const std::string& area, bool forced = false);

} // namespace flashtest
