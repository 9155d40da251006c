// SPDX-License-Identifier: MIT
#include <backend.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using crlink::front::Backend;
using crlink::front::choose_backend;
using crlink::front::Environment;

struct ChoiceCase {
    const char* what;
    Environment env;
    bool lab;
    Backend backend;
    const char* said; // part of the message, "" for none
    bool once;
};

// The rules of both builds, the lab build's diversions above all: whatever
// is typed for the emulation, a replay or a fault test never reaches the
// maker's library.
const ChoiceCase kCases[] = {
    {"default, nothing set", {}, false, Backend::Emulation, "", false},
    {"default, faults alone", {nullptr, nullptr, "open"}, false, Backend::Emulation, "", false},
    {"default, replay", {nullptr, "rec.trace", nullptr}, false, Backend::Replay, "", false},
    {"default, empty replay", {nullptr, "", nullptr}, false, Backend::Emulation, "", false},
    {"default, replay and emulate",
     {"korven", "rec.trace", nullptr},
     false,
     Backend::None,
     "CRLINK_REPLAY and CRLINK_EMULATE are both set",
     false},
    {"default, replay and empty emulate",
     {"", "rec.trace", nullptr},
     false,
     Backend::Replay,
     "",
     false},
    {"lab, nothing set", {}, true, Backend::Maker, "", false},
    {"lab, emulate",
     {"korven", nullptr, nullptr},
     true,
     Backend::Emulation,
     "CRLINK_EMULATE is set: emulated controllers answer; no call goes to libmaker.so",
     true},
    {"lab, empty emulate",
     {"", nullptr, nullptr},
     true,
     Backend::Emulation,
     "CRLINK_EMULATE is set",
     true},
    {"lab, misspelt emulate",
     {"KORVEN", nullptr, "open"},
     true,
     Backend::Emulation,
     "CRLINK_EMULATE is set",
     true},
    {"lab, replay",
     {nullptr, "rec.trace", "open"},
     true,
     Backend::Replay,
     "CRLINK_REPLAY is set: the recording answers; no call goes to libmaker.so",
     true},
    {"lab, empty replay",
     {nullptr, "", nullptr},
     true,
     Backend::None,
     "CRLINK_REPLAY is set but empty",
     true},
    {"lab, faults alone",
     {nullptr, nullptr, "open"},
     true,
     Backend::None,
     "CRLINK_FAULTS is set without CRLINK_EMULATE or CRLINK_REPLAY",
     true},
    {"lab, empty faults alone",
     {nullptr, nullptr, ""},
     true,
     Backend::None,
     "CRLINK_FAULTS is set without",
     true},
    {"lab, replay and emulate",
     {"korven", "rec.trace", nullptr},
     true,
     Backend::None,
     "both set",
     false},
};

TEST(BackendChoice, FollowsTheVariablesOfEachBuild) {
    for (const ChoiceCase& c : kCases) {
        SCOPED_TRACE(c.what);
        const auto choice = choose_backend(c.env, c.lab, "libmaker.so");
        EXPECT_EQ(choice.backend, c.backend);
        if (*c.said) {
            EXPECT_NE(choice.message.find(c.said), std::string::npos) << choice.message;
            EXPECT_EQ(choice.message.rfind("crlink: ", 0), 0U) << choice.message;
            EXPECT_EQ(choice.message.find('\n'), choice.message.size() - 1) << choice.message;
            EXPECT_EQ(choice.once, c.once);
        } else {
            EXPECT_EQ(choice.message, "");
        }
    }
}

// A handle goes back to the backend that handed it out, whatever the latest
// discovery chose; any other handle goes to the latest discovery's backend.
TEST(BackendChoice, HandlesGoBackToTheirBackend) {
    unsetenv("CRLINK_EMULATE");
    unsetenv("CRLINK_REPLAY");
    unsetenv("CRLINK_FAULTS");
    unsetenv("CRLINK_TRACE");
    crlink::front::Front front(true, "libmaker.so");
    ASSERT_EQ(front.backend(), Backend::Maker);
    int maker_object = 0;
    int emulated_object = 0;
    const auto* maker = reinterpret_cast<const usb_dev_handle*>(&maker_object);
    const auto* emulated = reinterpret_cast<const usb_dev_handle*>(&emulated_object);
    front.opened(Backend::Maker, maker);
    EXPECT_TRUE(front.plain());

    setenv("CRLINK_EMULATE", "korven", 1);
    ASSERT_EQ(front.choose(), Backend::Emulation);
    front.opened(Backend::Emulation, emulated);
    EXPECT_FALSE(front.plain());
    EXPECT_EQ(front.backend_for(maker), Backend::Maker);
    EXPECT_EQ(front.backend_for(emulated), Backend::Emulation);
    EXPECT_EQ(front.backend_for(nullptr), Backend::Emulation);

    unsetenv("CRLINK_EMULATE");
    ASSERT_EQ(front.choose(), Backend::Maker);
    EXPECT_FALSE(front.plain()); // an emulated handle is still about
    EXPECT_EQ(front.backend_for(maker), Backend::Maker);
    EXPECT_EQ(front.backend_for(emulated), Backend::Emulation);
    EXPECT_EQ(front.backend_for(nullptr), Backend::Maker);

    setenv("CRLINK_FAULTS", "open", 1);
    ASSERT_EQ(front.choose(), Backend::None);
    EXPECT_EQ(front.backend_for(maker), Backend::Maker);
    EXPECT_EQ(front.backend_for(nullptr), Backend::None);
    unsetenv("CRLINK_FAULTS");
}

} // namespace
