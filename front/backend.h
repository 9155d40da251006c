// SPDX-License-Identifier: MIT
// The front layer's state: which backend answers the tools' calls, the call
// trace, the replay, and which backend handed out each handle.  Nothing here
// depends on a libcrlink.h: the layer's entry points (layer.cpp), compiled
// against the tools' header, translate between its types and these.
#pragma once

#include "replay_answers.h"

#include <call_trace.h>

#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace crlink::front {

enum class Backend {
    Maker,     // the maker's library (a lab build only)
    Emulation, // the emulated controllers (lib/)
    Replay,    // the recording of CRLINK_REPLAY
    None,      // nothing: discovery finds no controller, every call fails
};

// The variables, read once per discovery; null when unset.
struct Environment {
    const char* emulate = nullptr; // CRLINK_EMULATE
    const char* replay = nullptr;  // CRLINK_REPLAY
    const char* faults = nullptr;  // CRLINK_FAULTS
    const char* trace = nullptr;   // CRLINK_TRACE
    // The misspelt names (misspelt_variables).
    std::vector<std::string> misspelt = {};
    const char* timing = nullptr; // CRLINK_TIMING
};

struct Choice {
    Backend backend = Backend::None;
    std::string message; // for standard error, empty if none; ends in a line feed
    // The message is a lab build's notice that its calls go elsewhere than
    // the maker's library, or nowhere: said at the discovery that diverts
    // them, and not again while the discoveries divert them the same way.
    bool diversion = false;
};

// What a lab build's layer did before the discovery that chooses.
struct Before {
    bool diverted = false;      // the latest discovery diverted the calls from the maker's library
    bool maker_handles = false; // handles of the maker's library are open
};

// The backend for `env`.  `lab`: the tools were built against the maker's
// library, named `library` in messages.
//  - lab build, a misspelt name: a mistake, None (the default build warns,
//    once, and goes on).
//  - CRLINK_REPLAY and CRLINK_EMULATE both non-empty: a mistake, None.
//  - CRLINK_REPLAY non-empty: Replay.
//  - default build: Emulation otherwise.
//  - lab build: CRLINK_EMULATE set (even empty) gives Emulation; CRLINK_REPLAY
//    set but empty, or CRLINK_FAULTS set alone, gives None; nothing set gives
//    Maker.  Every diversion from the maker's library is said; so is, every
//    time, a discovery that sends the calls back to it after a diversion.
//    The maker's handles that are open keep going to it, which a diversion
//    says instead of "no call goes to ...".
//  - CRLINK_TIMING set (even empty) beside a replay, or on a lab build
//    without CRLINK_EMULATE: a mistake, None.
Choice choose_backend(const Environment& env, bool lab, const char* library, Before before = {});

// The default build's warning on the misspelt names of `env`, said once a
// process; empty if there are none, and in a lab build (there they are a
// mistake, which choose_backend says).
std::string misspelt_warning(const Environment& env, bool lab);

// The environment of the process.
Environment process_environment();

// The names of the entries of `environment` (NAME=VALUE, as environ holds
// them) that are taken for misspelt crlink variables, sorted: each name that
// begins with CRLINK_ in any letter case, or comes within two edits of a
// known name (doc/crlink-emu.md's variables and build settings) once letter
// case, blanks, underscores and dashes are set aside (CRLNK_EMULATE,
// CR_LINK_EMULATE, " CRLINK_EMULATE"), unless it is a known name exactly and
// its entry has a '='.
std::vector<std::string> misspelt_variables(const char* const* environment);

// The documented name nearest to `name` (misspelt), for "did you mean".
std::string_view nearest_variable(std::string_view name);

// The replay's messages when the tools' table is smaller than a recorded
// discovery, and when a recorded serial is longer than SerialString holds.
std::string table_cut_message(long long recorded, int capacity);
std::string serial_cut_message(std::string_view serial, std::size_t limit);

// What the layer says once a process, each at most once.
enum class OnceAProcess : std::uint8_t {
    MisspeltWarning, // the default build's warning on a misspelt name
    NothingAttached, // the default build's emulation has no controller attached
    SerialCut,       // a replayed serial is longer than SerialString holds
    Count,
};

// The front layer's state: the backend of the latest discovery, the trace,
// the replay, and the backend that handed out each handle.
class Layer {
  public:
    // The layer's first use.  Calls before the first discovery go where the
    // environment points, but a recording is read only by a discovery.
    Layer(bool lab, const char* library);

    // At each discovery, before route() is asked: reads the environment
    // afresh, once, says what must be said, sets the trace and the replay,
    // chooses the backend, and hands the emulation its configuration.
    void discover();

    // The next discovery starts the replay of CRLINK_REPLAY from its first
    // line, even if it is the recording in use (which otherwise keeps its
    // place).
    void restart_replay() { restart_replay_ = true; }

    // Says `message` unless a message of `once` was said before in this process.
    void say_once(OnceAProcess once, const std::string& message);

    // After a discovery that the emulation answered with `found`: the
    // default build says once that nothing is attached when CRLINK_EMULATE
    // was unset (and the discovery did not fail).
    void emulated_discovery(int found);

    // After a replayed discovery that filled `filled` entries of a table of
    // `capacity` from a recorded result `recorded`: says that the table cut
    // the recording (at each discovery that cuts it).
    void replayed_discovery(long long recorded, int filled, int capacity);

    // A replayed serial, of which the tools' SerialString holds `limit`
    // bytes: says once if it is cut.
    void replayed_serial(std::string_view serial, std::size_t limit);

    // Where a call goes.
    struct Route {
        Backend backend;
        // Straight to the maker's library, untraced: a lab build, no
        // diversion, no open handle of another backend, no trace.
        bool plain;
    };

    // The route of a call on `udev`, null for discovery and open, which go
    // to the backend of the latest discovery (before the first one, the one
    // the environment chose at start-up, or None for a replay not yet read).
    // A handle goes back to the backend that handed it out, whatever the
    // environment says now: the maker's to the maker, the emulation's to the
    // emulation, a replay's to the replay (which fails the calls on a handle
    // of a replay that has ended).  Any other handle goes to the backend of
    // the latest discovery.  The plain route costs one test.
    Route route(const usb_dev_handle* udev = nullptr) const {
        if (plain_) {
            return {Backend::Maker, true};
        }
        if (!mixed_ || !udev) {
            return {backend_, false};
        }
        if (const auto owner = elsewhere_.find(udev); owner != elsewhere_.end()) {
            return {owner->second.backend, false};
        }
        if (maker_handles_.contains(udev)) {
            return {Backend::Maker, false};
        }
        return {backend_, false};
    }

    // Notes the handle that `backend` returned from an open.
    void opened(Backend backend, const usb_dev_handle* udev);

    // Notes the close of `udev` by `backend` with `result`.
    void closed(Backend backend, const usb_dev_handle* udev, int result);

    trace::CallTrace& trace() { return trace_; }
    ReplayAnswers& replay() { return replay_; }

  private:
    void select(const Environment& env, Backend backend, std::string& said);
    void say_choice(const Choice& choice);
    void update_routes();

    // A handle of the emulation or a replay.  Their handles are never
    // freed, so a pointer of one is never a handle of the maker's library.
    struct Owner {
        Backend backend;
        bool open;
    };

    bool lab_;
    const char* library_;
    Backend backend_ = Backend::None; // of the latest discovery
    bool plain_ = false;              // route() is plain, whatever the handle
    bool mixed_ = false;              // a handle of a backend other than backend_ may be about
    bool emulate_set_ = false;        // CRLINK_EMULATE was set at the latest discovery
    bool diverted_ = false;           // a lab build's latest discovery diverted the calls
    bool restart_replay_ = false;
    std::string diversion_said_; // the diversion notice said last, while diverted
    std::bitset<static_cast<std::size_t>(OnceAProcess::Count)> said_;
    trace::CallTrace trace_;
    ReplayAnswers replay_;
    std::unordered_set<const void*> maker_handles_; // open ones
    std::unordered_map<const void*, Owner> elsewhere_;
    std::size_t open_elsewhere_ = 0;  // of elsewhere_
    std::size_t emulated_issued_ = 0; // of elsewhere_, by the emulation
    std::size_t replayed_issued_ = 0; // of elsewhere_, by a replay
};

} // namespace crlink::front
