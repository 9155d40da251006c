// SPDX-License-Identifier: MIT
// The emulated KORVEN crate through CAMAC_read and CAMAC_write.
#include "emulator.h"

#include <string>

namespace crtest {
namespace {

class Crate : public Emulator {
  protected:
    void SetUp() override {
        Emulator::SetUp();
        ASSERT_NE(attach("korven"), nullptr);
    }
};

TEST_F(Crate, Station1RegisterReadsBackThePatternAndKeeps24Bits) {
    const Camac w = camac_write(udev, 1, 0, 16, 0xAAAAAA);
    EXPECT_GE(w.result, 0);
    EXPECT_EQ(w.x, 1);
    EXPECT_EQ(w.q, 1);
    const Camac r = camac_read(udev, 1, 0, 0);
    EXPECT_GE(r.result, 0);
    EXPECT_EQ(r.d, 0xAAAAAA);
    EXPECT_EQ(r.x, 1);
    EXPECT_EQ(r.q, 1);

    camac_write(udev, 1, 0, 16, 0x7ABCDEF);
    EXPECT_EQ(camac_read(udev, 1, 0, 0).d, 0xABCDEF);
}

// What a command answers on a crate where station 1 holds 0x123456.
struct Response {
    int n, a, f;
    int x, q;
    long d; // Camac::unset_d: D left alone
};

TEST_F(Crate, EveryStationAnswersAsItsModuleDoes) {
    const Response cases[] = {
        // Empty stations, N 0 and N outside the crate: X=0 Q=0, D=0 on reads.
        {2, 0, 0, 0, 0, 0},
        {23, 5, 2, 0, 0, 0},
        {0, 0, 0, 0, 0, 0},
        {-1, 0, 0, 0, 0, 0},
        {32, 0, 0, 0, 0, 0},
        {1000, 0, 0, 0, 0, 0},
        {5, 5, 9, 0, 0, Camac::kUnsetD},
        // Station 1: only F0/F9/F16 on A0.
        {1, 0, 0, 1, 1, 0x123456},
        {1, 1, 0, 1, 0, 0},
        {1, 0, 1, 1, 0, 0},
        {1, 16, 0, 1, 0, 0},
        {1, 0, 8, 1, 0, Camac::kUnsetD},
        {1, 0, 40, 1, 0, Camac::kUnsetD},
        // Station 3 ADC: channels 0..11, no LAM yet and LAM disabled.
        {3, 11, 0, 1, 1, 0},
        {3, 12, 0, 1, 0, 0},
        {3, 0, 8, 1, 0, Camac::kUnsetD},
        {3, 0, 26, 1, 1, Camac::kUnsetD},
        {3, 0, 1, 1, 0, 0},
        // Controller registers.
        {24, 15, 0, 1, 1, 0},
        {31, 0, 0, 1, 1, 0},
        {25, 0, 1, 1, 0, 0},
    };
    camac_write(udev, 1, 0, 16, 0x123456);
    for (const Response& c : cases) {
        SCOPED_TRACE(std::to_string(c.n) + "," + std::to_string(c.a) + "," + std::to_string(c.f));
        const Camac r = camac_read(udev, c.n, c.a, c.f);
        EXPECT_GE(r.result, 0);
        EXPECT_EQ(r.x, c.x);
        EXPECT_EQ(r.q, c.q);
        EXPECT_EQ(r.d, c.d);
    }
}

TEST_F(Crate, WritesGoOnlyThroughCamacWrite) {
    // A write function needs its data word: CAMAC_read refuses it and stores nothing.
    const Camac r = camac_read(udev, 1, 0, 16);
    EXPECT_LT(r.result, 0);
    EXPECT_EQ(r.q, Camac::kUnset);
    // CAMAC_write of a read function executes it and drops the data.
    const Camac w = camac_write(udev, 1, 0, 0, 99);
    EXPECT_GE(w.result, 0);
    EXPECT_EQ(w.q, 1);
    EXPECT_EQ(camac_read(udev, 1, 0, 0).d, 0);
    // Empty station: the write succeeds with X=0 Q=0.
    const Camac empty = camac_write(udev, 7, 0, 16, 1);
    EXPECT_GE(empty.result, 0);
    EXPECT_EQ(empty.x, 0);
    EXPECT_EQ(empty.q, 0);
}

TEST_F(Crate, ControllerStationsHoldEachSubaddress) {
    for (int n : {24, 31}) {
        for (int a = 0; a < 16; ++a) {
            EXPECT_EQ(camac_write(udev, n, a, 16, n * 100 + a).q, 1);
        }
    }
    for (int n : {24, 31}) {
        for (int a = 0; a < 16; ++a) {
            EXPECT_EQ(camac_read(udev, n, a, 0).d, n * 100 + a);
        }
    }
}

TEST_F(Crate, ZAndCClearTheModulesButNotTheControllerStations) {
    const struct {
        const char* name;
        int (*operation)(usb_dev_handle*);
    } cases[] = {{"Z", CAMAC_Z}, {"C", CAMAC_C}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        camac_write(udev, 1, 0, 16, 0xAAAAAA);
        camac_write(udev, 25, 9, 16, 77);
        EXPECT_EQ(c.operation(udev), 0);
        EXPECT_EQ(camac_read(udev, 1, 0, 0).d, 0);
        EXPECT_EQ(camac_read(udev, 25, 9, 0).d, 77);
    }
    camac_write(udev, 1, 0, 16, 0xAAAAAA);
    camac_read(udev, 1, 0, 9);
    EXPECT_EQ(camac_read(udev, 1, 0, 0).d, 0);
}

// Runs the controller's events with an empty stack: each gates the crate.
void gate_crate(usb_dev_handle* udev) {
    long stack[] = {0};
    ASSERT_EQ(crlink_stack_write(udev, 2, stack), 0);
    ASSERT_EQ(crlink_register_write(udev, 1, 1), 0);
    ASSERT_EQ(crlink_register_write(udev, 1, 0), 0);
}

TEST_F(Crate, AdcConvertsAtEachGateAndKeepsItsLam) {
    camac_read(udev, 3, 0, 26);
    gate_crate(udev);
    EXPECT_EQ(camac_read(udev, 3, 0, 8).q, 1);
    const long channel5 = camac_read(udev, 3, 5, 0).d;
    EXPECT_GT(channel5, 0);
    EXPECT_LE(channel5, 0x3FF);
    EXPECT_EQ(camac_read(udev, 3, 5, 2).d, channel5); // F2 reads and clears
    EXPECT_EQ(camac_read(udev, 3, 5, 0).d, 0);
    EXPECT_NE(camac_read(udev, 3, 6, 0).d, 0);

    camac_read(udev, 3, 0, 24); // disabled: F8 answers Q=0, LAM kept
    EXPECT_EQ(camac_read(udev, 3, 0, 8).q, 0);
    camac_read(udev, 3, 0, 26);
    EXPECT_EQ(camac_read(udev, 3, 0, 8).q, 1);
    camac_read(udev, 3, 0, 10);
    EXPECT_EQ(camac_read(udev, 3, 0, 8).q, 0);

    gate_crate(udev);
    camac_read(udev, 3, 0, 9);
    EXPECT_EQ(camac_read(udev, 3, 0, 8).q, 0);
    EXPECT_EQ(camac_read(udev, 3, 6, 0).d, 0);
}

TEST_F(Crate, InhibitStopsConversions) {
    camac_read(udev, 3, 0, 26);
    EXPECT_EQ(CAMAC_I(udev, 1), 0);
    gate_crate(udev);
    EXPECT_EQ(camac_read(udev, 3, 0, 8).q, 0);
    EXPECT_EQ(camac_read(udev, 3, 4, 0).d, 0);
    EXPECT_EQ(CAMAC_I(udev, 0), 0);
    gate_crate(udev);
    EXPECT_EQ(camac_read(udev, 3, 0, 8).q, 1);
}

} // namespace
} // namespace crtest
