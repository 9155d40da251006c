// SPDX-License-Identifier: MIT
// The front layer's state: which backend answers the tools' calls, the call
// trace, the replay, and which backend handed out each handle.  Nothing here
// depends on a libcrlink.h: the layer's entry points (layer.cpp), compiled
// against the tools' header, translate between its types and these.
#pragma once

#include "replay_answers.h"

#include <call_trace.h>

#include <string>
#include <unordered_set>

namespace crlink::front {

enum class Backend {
    Maker,     // the maker's library (a lab build only)
    Emulation, // the emulated controllers (lib/)
    Replay,    // the recording of CRLINK_REPLAY
    None,      // nothing: discovery finds no controller, every call fails
};

// The variables that choose the backend; null when unset.
struct Environment {
    const char* emulate = nullptr; // CRLINK_EMULATE
    const char* replay = nullptr;  // CRLINK_REPLAY
    const char* faults = nullptr;  // CRLINK_FAULTS
};

struct Choice {
    Backend backend = Backend::None;
    std::string message; // for standard error, empty if none; ends in a line feed
    bool once = false;   // the message is said once a process, at the first discovery
};

// The backend for `env`.  `lab`: the tools were built against the maker's
// library, named `library` in messages.
//  - CRLINK_REPLAY and CRLINK_EMULATE both non-empty: a mistake, None.
//  - CRLINK_REPLAY non-empty: Replay.
//  - default build: Emulation otherwise.
//  - lab build: CRLINK_EMULATE set (even empty) gives Emulation; CRLINK_REPLAY
//    set but empty, or CRLINK_FAULTS set alone, gives None; nothing set gives
//    Maker.  Every diversion from the maker's library is said once.
Choice choose_backend(const Environment& env, bool lab, const char* library);

// The environment of the process.
Environment process_environment();

class Front {
  public:
    Front(bool lab, const char* library);

    // At each discovery: reads the environment afresh, says what must be
    // said, sets the trace and the replay, and returns the backend.
    Backend choose();

    // The backend for a call on `udev`: the maker's handles go back to the
    // maker and the emulation's to the emulation, whatever the environment
    // says now; a replay answers every other call, as does the backend of
    // the latest discovery.
    Backend backend_for(const usb_dev_handle* udev) const {
        if (!maker_handles_.empty() && maker_handles_.contains(udev)) {
            return Backend::Maker;
        }
        if (backend_ == Backend::Replay || backend_ == Backend::Emulation) {
            return backend_;
        }
        if (!emulated_handles_.empty() && emulated_handles_.contains(udev)) {
            return Backend::Emulation;
        }
        return backend_;
    }

    // The backend of the latest discovery (before the first one, the one the
    // environment chose at start-up, or None for a replay not yet read).
    Backend backend() const { return backend_; }

    // Notes the handle that `backend` returned from an open.
    void opened(Backend backend, const usb_dev_handle* udev);

    // True while every call goes straight to the maker's library: a lab
    // build, no diversion, no handle of another backend, no trace.
    bool plain() const { return plain_; }

    trace::CallTrace& trace() { return trace_; }
    ReplayAnswers& replay() { return replay_; }

  private:
    void update_plain();
    void name_library();

    bool lab_;
    const char* library_;
    Backend backend_ = Backend::None;
    bool plain_ = false;
    bool told_ = false; // the once-a-process message was said
    trace::CallTrace trace_;
    ReplayAnswers replay_;
    std::unordered_set<const void*> maker_handles_;
    std::unordered_set<const void*> emulated_handles_;
};

} // namespace crlink::front
