// SPDX-License-Identifier: MIT
#include "flash_expect.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>

namespace flashtest {

// Derives from one FlashTool record what an upgrade should print, call and report as its ID, and
// runs the tool on a temporary image file. An image from image_bytes goes to the tool, while the
// same bytes, cut or padded to the programmed area, give the expected block calls and the CRC that
// becomes the ID text. The message builders share the banner and progress pieces, so a change in
// either shifts every expected output built on them.
crtest::RunResult run_upgrade(const FlashTool& t, const char* tool_path, const std::string& image,
                              const std::string& faults, bool force, std::chrono::seconds timeout) {
    crtest::TempDir dir;
    const auto file = dir.path() / "firmware.bin";
    crtest::write_file(file, image);
    crtest::RunOptions opts;
    if (force) {
        opts.args.emplace_back("--force");
    }
    opts.args.push_back(file.string());
    opts.env["CRLINK_EMULATE"] = t.emulate;
    if (!faults.empty()) {
        opts.env["CRLINK_FAULTS"] = faults;
    }
    opts.timeout = timeout;
    return crtest::run_tool(tool_path, opts);
}

const FlashTool& taslin_flash() {
    // A function-local static is built on first use and lives until exit, so the returned
    // reference stays valid. Its 830 blocks of 256 bytes make an area of 212480 bytes.
    static const FlashTool kTool{.name = "taslin",
                                 .path = TOOL_TASLIN_FLASH,
                                 .fast_path = TOOL_TASLIN_FLASH_FAST_CLOCK,
                                 .emulate = "taslin",
                                 .blocks = 830,
                                 .title = "                   ORTHEN TASLIN Firmware upgrade\n",
                                 .second_rule = true,
                                 .open_failure = "\nUnable to open a TASLIN device\n",
                                 .id_read = "VME_register_read 0",
                                 .id_mask = 0xFFFFFFFFUL};
    return kTool;
}

const FlashTool& korven_flash() {
    // Here 512 blocks make 131072 bytes, and the mask keeps only the low 16 bits of the ID.
    static const FlashTool kTool{.name = "korven",
                                 .path = TOOL_KORVEN_FLASH,
                                 .fast_path = TOOL_KORVEN_FLASH_FAST_CLOCK,
                                 .emulate = "korven",
                                 .blocks = 512,
                                 .title = "                   ORTHEN KORVEN Firmware upgrade\n",
                                 .second_rule = false,
                                 .open_failure = "\nUnable to open a KORVEN device\n",
                                 .id_read = "CAMAC_register_read 0",
                                 .id_mask = 0xFFFFUL};
    return kTool;
}

std::string banner(const FlashTool& t) {
    const std::string stars(73, '*');
    std::string b = "\n" + stars + "\n\n" + t.title;
    if (t.second_rule) {
        b += "\n" + stars + "\n";
    }
    return b;
}

std::string progress(const FlashTool& t) {
    return progress(t, t.blocks);
}

std::string progress(const FlashTool& /*t*/, int blocks) {
    // Full lines of 64 dots, each ended by a line feed, then the rest of the
    // dots on a line of their own without one.
    std::string p = "\n";
    // 830 blocks give 12 full lines (768 dots) and a rest of 62; 512 blocks give 8 full lines and
    // no rest. With 0 blocks only the leading line feed remains.
    for (int line = 0; line < blocks / 64; ++line) {
        p += std::string(64, '.') + "\n";
    }
    p += std::string(static_cast<std::size_t>(blocks % 64), '.');
    return p;
}

std::string completed_output(const FlashTool& t, const std::string& id_hex) {
    return banner(t) + progress(t) + "\n\nThe New Firmware ID is " + id_hex + "\n\n\n";
}

std::string unread_id_output(const FlashTool& t) {
    return banner(t) + progress(t) + "\n\nThe New Firmware ID could not be read\n\n\n";
}

std::string kind_name(const FlashTool& t) {
    // The second banner rule doubles as the mark of the kind, so a further kind of controller, or
    // a change to that flag, needs a change here too.
    return t.second_rule ? "TASLIN" : "KORVEN";
}

std::string wrong_kind_message(const FlashTool& t) {
    return "\n The controller found is not a " + kind_name(t) +
           ", or its firmware does not answer: nothing was programmed.\n For a " + kind_name(t) +
           " whose firmware no longer answers, --force skips this check.\n";
}

std::string block_failed_message(const FlashTool& t, int block) {
    return "\n Programming block " + std::to_string(block) + " of " + std::to_string(t.blocks) +
           " failed; the controller was not reset. Run the upgrade again before switching it "
           "off.\n";
}

std::string data_past_area_message(const FlashTool& t, std::size_t file_size) {
    const std::string area = std::to_string(programmed_size(t));
    return "\n Firmware file holds " + std::to_string(file_size) + " bytes, with data past the " +
           area + " bytes that a " + kind_name(t) + "'s flash takes: nothing was programmed.\n" +
           " --force programs its first " + area + " bytes and leaves out the rest.\n";
}

const std::string kResetFailedMessage =
    "\n The flash was programmed, but the controller did not restart: power-cycle it, then "
    "check its firmware ID.\n";

std::string image_bytes(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    // A xorshift generator stays at zero once its state is zero, so the seed must not equal this
    // constant. The same seed and size give the same bytes on every run.
    std::uint32_t x = 2463534242u ^ seed;
    for (auto& b : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<char>(x >> 24);
    }
    return bytes;
}

std::string programmed_area(const FlashTool& t, const std::string& file) {
    // A short file is padded to the full area: 300 bytes for the 830-block tool are followed by
    // 212180 bytes of 0xFF. The full length matters, since the CRC and the block calls cover the
    // whole area.
    std::string area = file.substr(0, programmed_size(t));
    area.resize(programmed_size(t), '\xff');
    return area;
}

std::string booted_id(const FlashTool& t, const std::string& area) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char ch : area) {
        // The cast keeps a byte of 0x80 or more from being sign-extended, which would also flip
        // the upper 24 bits of the CRC.
        crc ^= static_cast<unsigned char>(ch);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
        }
    }
    crc ^= 0xFFFFFFFFu;
    char text[16];
    // The mask is applied after the final inversion, and %lx drops leading zeros: a CRC of
    // 0x12340abc under the mask 0xFFFF prints as "abc".
    std::snprintf(text, sizeof text, "%lx", static_cast<unsigned long>(crc) & t.id_mask);
    return text;
}

namespace {

// Writes two lower-case digits per byte, high half first, so 0x3F becomes "3f". The range must lie
// inside the string, as it is not checked here.
std::string hex(const std::string& bytes, std::size_t from, std::size_t count) {
    static const char kDigits[] = "0123456789abcdef";
    std::string h;
    h.reserve(count * 2);
    for (std::size_t k = from; k < from + count; ++k) {
        const auto byte = static_cast<unsigned char>(bytes[k]);
        h += kDigits[byte >> 4];
        h += kDigits[byte & 15];
    }
    return h;
}

} // namespace

void expect_upgrade_calls(const std::vector<std::string>& calls, const FlashTool& t,
                          const std::string& area, bool forced) {
    std::vector<std::string> want{"crlink_devices_find", "crlink_device_open 0"};
    if (!forced) {
        want.emplace_back(t.id_read);
    }
    // This is 3 with the identity check and 2 when forced. It serves only to turn a call index
    // into a block number, counted from 0, in the failure message.
    const std::size_t first_block = want.size();
    // Block i covers bytes i * 256 to i * 256 + 255, so the area must already have its full
    // programmed size.
    for (int i = 0; i < t.blocks; ++i) {
        want.push_back("crlink_flashblock_program " +
                       hex(area, static_cast<std::size_t>(i) * kBlockSize, kBlockSize));
    }
    want.insert(want.end(), {"crlink_reset_toggle", t.id_read, "crlink_device_close"});

    // The sizes have to match before the loop indexes both lists with k. For 830 blocks that means
    // 836 calls, or 835 when forced.
    ASSERT_EQ(calls.size(), want.size()) << "number of library calls";
    for (std::size_t k = 0; k < want.size(); ++k) {
        ASSERT_EQ(calls[k], want[k])
            << "library call " << k << " (block " << static_cast<long>(k - first_block) << ")";
    }
}

} // namespace flashtest
