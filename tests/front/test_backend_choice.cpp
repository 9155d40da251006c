// SPDX-License-Identifier: MIT
#include <backend.h>
#include <message_sink.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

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
    bool diversion;
    crlink::front::Before before = {};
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
    // A misspelt name is a mistake on a lab build, whatever else is set; the
    // default build only warns (misspelt_warning, below).
    {"lab, misspelt faults alone",
     {nullptr, nullptr, nullptr, nullptr, {"CRLINK_FAULT"}},
     true,
     Backend::None,
     "crlink: CRLINK_FAULT (did you mean CRLINK_FAULTS?) is not a crlink variable: a misspelt "
     "name is a mistake, and no call goes to libmaker.so; no controller attached",
     true},
    {"lab, misspelt beside emulate",
     {"korven", nullptr, nullptr, nullptr, {"CRLINK_EMULATED", "crlink_faults"}},
     true,
     Backend::None,
     "CRLINK_EMULATED (did you mean CRLINK_EMULATE?) and crlink_faults (did you mean "
     "CRLINK_FAULTS?) are not crlink variables",
     true},
    {"lab, misspelt beside replay",
     {nullptr, "rec.trace", nullptr, nullptr, {"CRLINK_REPLAYS"}},
     true,
     Backend::None,
     "no call goes to libmaker.so",
     true},
    {"default, misspelt beside emulate",
     {"korven", nullptr, nullptr, nullptr, {"CRLINK_FAULT"}},
     false,
     Backend::Emulation,
     "",
     false},
    {"default, misspelt beside replay",
     {nullptr, "rec.trace", nullptr, nullptr, {"CRLINK_FAULT"}},
     false,
     Backend::Replay,
     "",
     false},
    // CRLINK_TIMING times the emulation alone: beside a replay, or on a lab
    // build without CRLINK_EMULATE, it is a mistake.
    {"default, timing",
     {nullptr, nullptr, nullptr, nullptr, {}, "trigger=max"},
     false,
     Backend::Emulation,
     "",
     false},
    {"default, timing beside replay",
     {nullptr, "rec.trace", nullptr, nullptr, {}, "trigger=max"},
     false,
     Backend::None,
     "crlink: CRLINK_TIMING is set without CRLINK_EMULATE: timing applies to emulated "
     "controllers only; no controller attached",
     false},
    {"default, empty timing beside replay",
     {nullptr, "rec.trace", nullptr, nullptr, {}, ""},
     false,
     Backend::None,
     "CRLINK_TIMING is set without CRLINK_EMULATE",
     false},
    {"lab, timing beside emulate",
     {"korven", nullptr, nullptr, nullptr, {}, "latency=125"},
     true,
     Backend::Emulation,
     "CRLINK_EMULATE is set",
     true},
    {"lab, timing alone",
     {nullptr, nullptr, nullptr, nullptr, {}, "latency=125"},
     true,
     Backend::None,
     "crlink: CRLINK_TIMING is set without CRLINK_EMULATE: timing applies to emulated "
     "controllers only, and no call goes to libmaker.so; no controller attached",
     true},
    {"lab, empty timing beside replay",
     {nullptr, "rec.trace", nullptr, nullptr, {}, ""},
     true,
     Backend::None,
     "CRLINK_TIMING is set without CRLINK_EMULATE",
     true},
    // What the layer did before: a maker's handle that stays open keeps
    // going to the maker, and the notice says so; a discovery that sends
    // the calls back to the maker after a diversion says so, every time.
    {"lab, emulate beside an open maker's handle",
     {"korven", nullptr, nullptr},
     true,
     Backend::Emulation,
     "CRLINK_EMULATE is set: emulated controllers answer; calls go to libmaker.so only on the "
     "controllers it opened before",
     true,
     {false, true}},
    {"lab, faults alone beside an open maker's handle",
     {nullptr, nullptr, "open"},
     true,
     Backend::None,
     "calls go to libmaker.so only on the controllers it opened before; no controller attached",
     true,
     {true, true}},
    {"lab, back to the maker",
     {},
     true,
     Backend::Maker,
     "crlink: none of CRLINK_EMULATE, CRLINK_REPLAY and CRLINK_FAULTS is set any more: calls go "
     "to libmaker.so again",
     false,
     {true, true}},
    {"default, nothing set after a replay",
     {},
     false,
     Backend::Emulation,
     "",
     false,
     {true, false}},
};

TEST(BackendChoice, FollowsTheVariablesOfEachBuild) {
    for (const ChoiceCase& c : kCases) {
        SCOPED_TRACE(c.what);
        const auto choice = choose_backend(c.env, c.lab, "libmaker.so", c.before);
        EXPECT_EQ(choice.backend, c.backend);
        if (*c.said) {
            EXPECT_NE(choice.message.find(c.said), std::string::npos) << choice.message;
            EXPECT_EQ(choice.message.rfind("crlink: ", 0), 0U) << choice.message;
            EXPECT_EQ(choice.message.find('\n'), choice.message.size() - 1) << choice.message;
            EXPECT_EQ(choice.diversion, c.diversion);
        } else {
            EXPECT_EQ(choice.message, "");
        }
    }
}

TEST(BackendChoice, TheDefaultBuildWarnsOnceOfMisspeltNames) {
    const std::string long_name = "CRLINK_" + std::string(7000, 'X');
    const struct {
        std::vector<std::string> misspelt;
        bool lab;
        std::string warning;
    } cases[] = {
        {{}, false, ""},
        {{"CRLINK_FAULT"}, true, ""},
        {{"CRLINK_FAULT"},
         false,
         "crlink: warning: CRLINK_FAULT (did you mean CRLINK_FAULTS?) is not a crlink variable; "
         "it is ignored\n"},
        {{"CRLINK_A", "CRLINK_TRACES", "crlink_emulate"},
         false,
         "crlink: warning: CRLINK_A (did you mean CRLINK_TRACE?), CRLINK_TRACES (did you mean "
         "CRLINK_TRACE?), and crlink_emulate (did you mean CRLINK_EMULATE?) are not crlink "
         "variables; they are ignored\n"},
        {{"CRLINK_\x1b[2J"}, false, "\"CRLINK_\\x1b[2J\""},
        {{" CRLINK_EMULATE"},
         false,
         "crlink: warning: \" CRLINK_EMULATE\" (did you mean CRLINK_EMULATE?) is not a crlink "
         "variable; it is ignored\n"},
        {{"CRLINK_EMULATE"},
         false,
         "crlink: warning: CRLINK_EMULATE (an environment entry with no \"=\") is not a crlink "
         "variable; it is ignored\n"},
        {{long_name}, false, "crlink: warning: " + long_name.substr(0, 60) + "... (did you mean "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.warning);
        Environment env;
        env.misspelt = c.misspelt;
        const std::string warning = crlink::front::misspelt_warning(env, c.lab);
        EXPECT_LT(warning.size(), 200U) << "a name is cut to 60 characters";
        if (c.warning.empty()) {
            EXPECT_EQ(warning, "");
        } else {
            EXPECT_NE(warning.find(c.warning), std::string::npos) << warning;
        }
    }
}

TEST(BackendChoice, AMisspeltNameIsNamedWithTheNearestDocumentedOne) {
    const struct {
        const char* typed;
        const char* nearest;
    } cases[] = {
        {"CRLINK_FAULT", "CRLINK_FAULTS"},
        {"CRLINK_FAULTS_", "CRLINK_FAULTS"},
        {"crlink_emulate", "CRLINK_EMULATE"},
        {"CRLINK_EMULATED", "CRLINK_EMULATE"},
        {"CRLINK_EMULATOR", "CRLINK_EMULATE"},
        {"CRLINK_REPLAYS", "CRLINK_REPLAY"},
        {"Crlink_Trace", "CRLINK_TRACE"},
        {"CRLINK_LIBRARYS", "CRLINK_LIBRARY"},
        {"CRLINK_INCLUDEDIR", "CRLINK_INCLUDE_DIR"},
        {"CRLNK_EMULATE", "CRLINK_EMULATE"},
        {" CRLINK_EMULATE", "CRLINK_EMULATE"},
        {"cr-link-faults", "CRLINK_FAULTS"},
        {"CRLINK_TIMINGS", "CRLINK_TIMING"},
        {"crlink_timimg", "CRLINK_TIMING"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(crlink::front::nearest_variable(c.typed), c.nearest) << c.typed;
    }
}

// Misspelt are: every name beginning with CRLINK_, in any letter case, but
// the known ones; a name within two edits of a known one once letter case,
// blanks, underscores and dashes are set aside, however its beginning is
// spelt; and an entry of such a name, or of a known one, with no '='.
TEST(BackendChoice, MisspeltNamesAreThoseNearAKnownOne) {
    const struct {
        const char* entry;
        const char* misspelt; // the name taken for a misspelt one, null if none
    } cases[] = {
        {"CRLINK_EMULATE=korven", nullptr},
        {"CRLINK_LIBRARY=/usr/lib/libcrlink.so", nullptr},
        {"CRLINK_INCLUDE_DIR=/usr/include", nullptr},
        {"CRLINK_SETUP_LOCK_WAIT=600", nullptr},
        {"CRTEST_MAKER_LOG=/tmp/maker.log", nullptr},
        {"CRTEST_REPLAY_CHILD=1", nullptr},
        {"CRLINK=1", nullptr},
        {"CRLNK_EMLAT=korven", nullptr}, // three edits
        {"crlink_emulate=korven", "crlink_emulate"},
        {"CRLINK_FAULT=open", "CRLINK_FAULT"},
        {"CrLink_X=1", "CrLink_X"},
        {"CRLINK_=1", "CRLINK_"},
        {"CRLNK_EMULATE=taslin", "CRLNK_EMULATE"},
        {"CRLINKEMULATE=taslin", "CRLINKEMULATE"},
        {"CR_LINK_EMULATE=taslin", "CR_LINK_EMULATE"},
        {" CRLINK_EMULATE=taslin", " CRLINK_EMULATE"},
        {"cr-link-faults=open", "cr-link-faults"},
        {"XCRLINK_FAULTS=open", "XCRLINK_FAULTS"},
        {"CRLNK_EMULAT=korven", "CRLNK_EMULAT"}, // two edits
        {"CRLINK_EMULATE", "CRLINK_EMULATE"},
        {"CRLINK_SETUP_LOCK_WAIT", "CRLINK_SETUP_LOCK_WAIT"},
        {"CRLINK_TIMING=trigger=max", nullptr},
        {"CRLNK_TIMING=trigger=max", "CRLNK_TIMING"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        const char* const environment[] = {"PATH=/usr/bin", c.entry, nullptr};
        EXPECT_EQ(crlink::front::misspelt_variables(environment),
                  c.misspelt ? std::vector<std::string>{c.misspelt} : std::vector<std::string>{});
    }
}

// The process's environment is the one checked, its misspelt names sorted.
TEST(BackendChoice, TheEnvironmentNamesItsMisspeltNamesInOrder) {
    const char* const set[] = {"CRLINK_EMULATE", "crlink_emulate", "CRLINK_FAULT", "CRLNK_TRACE",
                               "CRLINK_TIMING"};
    for (const char* name : set) {
        setenv(name, "1", 1);
    }
    const Environment env = crlink::front::process_environment();
    EXPECT_STREQ(env.emulate, "1");
    EXPECT_STREQ(env.timing, "1");
    for (const char* name : set) {
        unsetenv(name);
    }
    EXPECT_EQ(env.misspelt,
              (std::vector<std::string>{"CRLINK_FAULT", "CRLNK_TRACE", "crlink_emulate"}));
}

void unset_variables() {
    for (const char* name : {"CRLINK_EMULATE", "CRLINK_REPLAY", "CRLINK_FAULTS", "CRLINK_TRACE"}) {
        unsetenv(name);
    }
}

// The messages of the layer, taken through the sink.
std::string said;
void keep(std::string_view line) {
    said += line;
}

class LabLayer : public testing::Test {
  protected:
    void SetUp() override {
        unset_variables();
        said.clear();
        crlink::trace::set_message_sink(keep);
    }
    void TearDown() override {
        crlink::trace::set_message_sink(nullptr);
        unset_variables();
    }
    Backend backend(const usb_dev_handle* udev) const { return layer.route(udev).backend; }
    bool plain() const { return layer.route().plain; }
    // A discovery with CRLINK_EMULATE (null: unset) and CRLINK_REPLAY.
    void discover(const char* emulate, const char* replay = nullptr) {
        for (const auto& [name, value] :
             {std::pair{"CRLINK_EMULATE", emulate}, std::pair{"CRLINK_REPLAY", replay}}) {
            if (value) {
                setenv(name, value, 1);
            } else {
                unsetenv(name);
            }
        }
        layer.discover();
    }
    static const usb_dev_handle* handle(int& object) {
        return reinterpret_cast<const usb_dev_handle*>(&object);
    }

    crlink::front::Layer layer{true, "libmaker.so"};
};

// A handle goes back to the backend that handed it out, whatever the latest
// discovery chose, a replay's too; any other handle goes to the latest
// discovery's backend.
TEST_F(LabLayer, HandlesGoBackToTheirBackend) {
    ASSERT_EQ(backend(nullptr), Backend::Maker);
    int maker_object = 0;
    int emulated_object = 0;
    int replayed_object = 0;
    const auto* maker = handle(maker_object);
    const auto* emulated = handle(emulated_object);
    const auto* replayed = handle(replayed_object);
    layer.opened(Backend::Maker, maker);
    EXPECT_TRUE(plain());
    EXPECT_EQ(backend(maker), Backend::Maker);

    discover("korven");
    ASSERT_EQ(backend(nullptr), Backend::Emulation);
    layer.opened(Backend::Emulation, emulated);
    EXPECT_FALSE(plain());
    EXPECT_EQ(backend(maker), Backend::Maker);
    EXPECT_EQ(backend(emulated), Backend::Emulation);

    discover(nullptr, "rec.trace"); // cannot be read: nothing answers, but the handles keep theirs
    ASSERT_EQ(backend(nullptr), Backend::Replay);
    layer.opened(Backend::Replay, replayed);
    EXPECT_EQ(backend(maker), Backend::Maker);
    EXPECT_EQ(backend(emulated), Backend::Emulation);
    EXPECT_EQ(backend(replayed), Backend::Replay);

    discover(nullptr);
    ASSERT_EQ(backend(nullptr), Backend::Maker);
    EXPECT_FALSE(plain()); // an emulated and a replayed handle are still open
    EXPECT_EQ(backend(maker), Backend::Maker);
    EXPECT_EQ(backend(emulated), Backend::Emulation);
    EXPECT_EQ(backend(replayed), Backend::Replay);

    setenv("CRLINK_FAULTS", "open", 1);
    layer.discover();
    ASSERT_EQ(backend(nullptr), Backend::None);
    EXPECT_EQ(backend(maker), Backend::Maker);
    EXPECT_EQ(backend(replayed), Backend::Replay);
}

// The plain route is the maker's alone: only while no handle of another
// backend is open (a close that fails leaves it open) and the trace is off.
TEST_F(LabLayer, ThePlainRouteLastsWhileNoOtherHandleIsOpen) {
    int emulated_object = 0;
    int replayed_object = 0;
    const auto* emulated = handle(emulated_object);
    const auto* replayed = handle(replayed_object);
    EXPECT_TRUE(plain());
    discover("korven");
    layer.opened(Backend::Emulation, emulated);
    discover(nullptr, "rec.trace");
    layer.opened(Backend::Replay, replayed);
    discover(nullptr);
    EXPECT_FALSE(plain());
    layer.closed(Backend::Emulation, emulated, -1);
    EXPECT_FALSE(plain()) << "a close that failed leaves the handle open";
    layer.closed(Backend::Emulation, emulated, 0);
    EXPECT_FALSE(plain()) << "the replay's handle is open";
    layer.closed(Backend::Replay, replayed, 0);
    EXPECT_TRUE(plain());
    EXPECT_EQ(backend(emulated), Backend::Maker) << "the plain route makes no look-up";
    setenv("CRLINK_TRACE", "/dev/null", 1);
    layer.discover();
    EXPECT_FALSE(plain());
    EXPECT_EQ(backend(emulated), Backend::Emulation) << "closed, but never the maker's";
    unsetenv("CRLINK_TRACE");
    layer.discover();
    EXPECT_TRUE(plain());
}

// A diversion is said at the discovery that diverts, not again while it
// lasts; each discovery that sends the calls back to the maker says so.
TEST_F(LabLayer, DiversionsAndReturnsToTheMakerAreSaid) {
    const std::string emulated =
        "crlink: CRLINK_EMULATE is set: emulated controllers answer; no call goes to libmaker.so\n";
    const std::string again = "crlink: none of CRLINK_EMULATE, CRLINK_REPLAY and CRLINK_FAULTS is "
                              "set any more: calls go to libmaker.so again\n";
    discover(nullptr);
    EXPECT_EQ(said, "");
    discover("korven");
    discover("korven");
    EXPECT_EQ(said, emulated);
    discover(nullptr);
    discover(nullptr);
    EXPECT_EQ(said, emulated + again) << "said once, at the return";
    int maker_object = 0;
    layer.opened(Backend::Maker, handle(maker_object));
    said.clear();
    discover("korven");
    EXPECT_EQ(said, "crlink: CRLINK_EMULATE is set: emulated controllers answer; calls go to "
                    "libmaker.so only on the controllers it opened before\n");
    said.clear();
    discover(nullptr);
    EXPECT_EQ(said, again);
}

} // namespace
