// SPDX-License-Identifier: MIT
// Flash programming, reset and the firmware ID in register 0.
#include "emulator.h"
#include "file_helpers.h"

#include <controller_kinds.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace crtest {
namespace {

using Block = std::array<unsigned char, 256>;

Block block_of(unsigned char seed) {
    Block b;
    for (std::size_t i = 0; i < b.size(); ++i) {
        // Seed 1 gives 1, 8, 15 and so on, wrapping at 256. As 7 is odd, each byte value occurs
        // once in a block, so bytes that land in the wrong place differ from the expected ones.
        b[i] = static_cast<unsigned char>(seed + i * 7);
    }
    return b;
}

// CRC-32 as zlib computes it, bit by bit.
std::uint32_t crc32_of(const std::vector<Block>& blocks) {
    std::uint32_t crc = 0xFFFFFFFF;
    // The CRC runs on from block to block without a restart, so it depends on their order and
    // number.
    for (const Block& b : blocks) {
        for (unsigned char byte : b) {
            crc ^= byte;
            for (int bit = 0; bit < 8; ++bit) {
                // 0u - (crc & 1) is all ones if the low bit is set and 0 if not, so the polynomial
                // is applied only when a 1 is shifted out.
                crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
            }
        }
    }
    return ~crc;
}

// Ties each kind to its own register read, so that one test body serves both.
struct Kind {
    const char* name;
    int (*read_id)(usb_dev_handle*, long*);
    long factory_id;
};

const Kind kKinds[] = {
    {"korven", [](usb_dev_handle* h, long* v) { return CAMAC_register_read(h, 0, v); }, 0x4B4F0101},
    {"taslin", [](usb_dev_handle* h, long* v) { return VME_register_read(h, 0L, v); }, 0x54410101},
};

long id_of(const Kind& kind, usb_dev_handle* udev) {
    long id = -1;
    EXPECT_EQ(kind.read_id(udev, &id), 0);
    return id;
}

// Programs `blocks` in order and resets; returns the ID then reported.
long program(const Kind& kind, usb_dev_handle* udev, std::vector<Block> blocks) {
    // The blocks are a copy because the library takes a non-const pointer; the caller's data stays
    // usable for the expected CRC.
    for (Block& b : blocks) {
        EXPECT_EQ(crlink_flashblock_program(udev, b.data()), 0);
    }
    EXPECT_EQ(crlink_reset_toggle(udev), 0);
    return id_of(kind, udev);
}

using Flash = Emulator;

TEST_F(Flash, BlocksLandInOrderAndTheIdChangesAtReset) {
    const Block a = block_of(1), b = block_of(2);
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        ASSERT_NE(attach(kind.name), nullptr);
        EXPECT_EQ(id_of(kind, udev), kind.factory_id);
        EXPECT_GT(kind.factory_id, 0xFFFF);
        EXPECT_EQ(crlink_reset_toggle(udev), 0);
        EXPECT_EQ(id_of(kind, udev), kind.factory_id) << "nothing programmed yet";

        Block first = a;
        ASSERT_EQ(crlink_flashblock_program(udev, first.data()), 0);
        EXPECT_EQ(id_of(kind, udev), kind.factory_id) << "not booted before the reset";
        Block second = b;
        ASSERT_EQ(crlink_flashblock_program(udev, second.data()), 0);
        ASSERT_EQ(crlink_reset_toggle(udev), 0);
        EXPECT_EQ(id_of(kind, udev), static_cast<long>(crc32_of({a, b})));

        // After the reset programming begins a new image at block 0.
        EXPECT_EQ(program(kind, udev, {b, a}), static_cast<long>(crc32_of({b, a})));
        // Checks the test itself: if both orders had the same CRC, the comparisons above could not
        // show that order matters.
        EXPECT_NE(crc32_of({b, a}), crc32_of({a, b}));
        EXPECT_EQ(program(kind, udev, {a}), static_cast<long>(crc32_of({a})));

        // So does a new open.
        Block one = b;
        // This block is never booted. If the position survived the close, the next image would
        // begin with b and its CRC would not match that of a and b alone.
        ASSERT_EQ(crlink_flashblock_program(udev, one.data()), 0);
        ASSERT_EQ(crlink_device_close(udev), 0);
        // The same entry is opened without a new discovery, so it is the same controller with its
        // earlier image.
        udev = crlink_device_open(devices[0].usbdev);
        ASSERT_NE(udev, nullptr);
        EXPECT_EQ(program(kind, udev, {a, b}), static_cast<long>(crc32_of({a, b})));
        crlink_device_close(udev);
    }
}

TEST_F(Flash, HoldsAtMost1024Blocks) {
    ASSERT_NE(attach("taslin"), nullptr);
    Block b = block_of(9);
    // 1024 blocks of 256 bytes fill the flash at 262144 bytes.
    for (int i = 0; i < 1024; ++i) {
        ASSERT_EQ(crlink_flashblock_program(udev, b.data()), 0) << "block " << i;
    }
    EXPECT_LT(crlink_flashblock_program(udev, b.data()), 0);
    EXPECT_LT(crlink_flashblock_program(udev, nullptr), 0);
    ASSERT_EQ(crlink_reset_toggle(udev), 0);
    // The CRC covers exactly 1024 blocks, so the refused calls neither added a block nor overwrote
    // one with other data.
    EXPECT_EQ(id_of(kKinds[1], udev), static_cast<long>(crc32_of(std::vector<Block>(1024, b))));
}

TEST_F(Flash, RegisterReadsCheckAddressAndPointer) {
    ASSERT_NE(attach("korven"), nullptr);
    long value = 5;
    // 16 and -1 lie just outside the valid addresses 0 to 15, and a refused read must leave value
    // alone.
    EXPECT_LT(CAMAC_register_read(udev, 16, &value), 0);
    EXPECT_LT(CAMAC_register_read(udev, -1, &value), 0);
    EXPECT_EQ(value, 5);
    EXPECT_LT(CAMAC_register_read(udev, 0, nullptr), 0);
    ASSERT_EQ(crlink_register_write(udev, 7, 123456), 0);
    EXPECT_EQ(CAMAC_register_read(udev, 7, &value), 0);
    EXPECT_EQ(value, 123456);
}

} // namespace
// The emulation's description gives each kind's factory ID and the prefix
// of its serials as the table of kinds has them.
TEST(EmulationDoc, GivesEachKindsFactoryIdAndSerialPrefix) {
    const std::string doc = crtest::read_file(CRLINK_EMU_DOC);
    for (const crlink::ControllerKind* kind : crlink::kControllerKinds) {
        SCOPED_TRACE(kind->name);
        char row[64];
        std::snprintf(row, sizeof row, "\n| %s | 0x%08X |\n", kind->name,
                      static_cast<unsigned>(kind->factory_id));
        EXPECT_NE(doc.find(row), std::string::npos);
        EXPECT_NE(doc.find(std::string("`") + kind->serial_prefix + "`"), std::string::npos);
        EXPECT_NE(doc.find(std::string("`") + kind->word + "`"), std::string::npos);
    }
}

} // namespace crtest
