// SPDX-License-Identifier: MIT
#include "backend.h"

#include <cstdlib>
#include <iostream>

namespace crlink::front {

namespace {

bool non_empty(const char* value) {
    return value && *value;
}

std::string not_the_maker(const char* library) {
    return std::string("no call goes to ") + library;
}

} // namespace

Choice choose_backend(const Environment& env, bool lab, const char* library) {
    if (non_empty(env.replay) && non_empty(env.emulate)) {
        return {Backend::None,
                "crlink: CRLINK_REPLAY and CRLINK_EMULATE are both set (a replay answers from its "
                "recording alone); no controller attached\n",
                false};
    }
    if (non_empty(env.replay)) {
        if (!lab) {
            return {Backend::Replay, "", false};
        }
        return {Backend::Replay,
                "crlink: CRLINK_REPLAY is set: the recording answers; " + not_the_maker(library) +
                    "\n",
                true};
    }
    if (!lab) {
        return {Backend::Emulation, "", false};
    }
    if (env.emulate) {
        return {Backend::Emulation,
                "crlink: CRLINK_EMULATE is set: emulated controllers answer; " +
                    not_the_maker(library) + "\n",
                true};
    }
    if (env.replay) {
        return {Backend::None,
                "crlink: CRLINK_REPLAY is set but empty: no recording answers, and " +
                    not_the_maker(library) + "; no controller attached\n",
                true};
    }
    if (env.faults) {
        return {Backend::None,
                "crlink: CRLINK_FAULTS is set without CRLINK_EMULATE or CRLINK_REPLAY: faults "
                "apply to emulated controllers only, and " +
                    not_the_maker(library) + "; no controller attached\n",
                true};
    }
    return {Backend::Maker, "", false};
}

Environment process_environment() {
    return {std::getenv("CRLINK_EMULATE"), std::getenv("CRLINK_REPLAY"),
            std::getenv("CRLINK_FAULTS")};
}

namespace {

std::string trace_path() {
    const char* path = std::getenv("CRLINK_TRACE");
    return path ? path : "";
}

} // namespace

Front::Front(bool lab, const char* library) : lab_(lab), library_(library) {
    // Calls before the first discovery go where its environment points, but
    // a recording is read only by a discovery.
    const Backend backend = choose_backend(process_environment(), lab_, library_).backend;
    backend_ = backend == Backend::Replay ? Backend::None : backend;
    name_library();
    trace_.use_path(trace_path());
    update_plain();
}

void Front::name_library() {
    // The trace's header names the library that answered.  A lab build's
    // diversions are answered by what the default build's header calls
    // "the emulation" (CRLINK_LIBRARY_NAME); its own names the maker's.
    if (lab_) {
        trace_.set_library(backend_ == Backend::Maker ? library_ : "the emulation");
    }
}

Backend Front::choose() {
    const Environment env = process_environment();
    const Choice choice = choose_backend(env, lab_, library_);
    if (!choice.message.empty() && !(choice.once && told_)) {
        std::cerr << choice.message;
        told_ = told_ || choice.once;
    }
    trace_.use_path(trace_path());
    replay_.use_path(choice.backend == Backend::Replay ? env.replay : "", std::cerr);
    backend_ =
        choice.backend == Backend::Replay && !replay_.active() ? Backend::None : choice.backend;
    name_library();
    update_plain();
    return backend_;
}

void Front::opened(Backend backend, const usb_dev_handle* udev) {
    if (udev && backend == Backend::Maker) {
        maker_handles_.insert(udev);
    } else if (udev && backend == Backend::Emulation) {
        emulated_handles_.insert(udev);
    }
    update_plain();
}

void Front::update_plain() {
    plain_ = lab_ && backend_ == Backend::Maker && emulated_handles_.empty() &&
             !replay_.issued_any() && !trace_.enabled();
}

} // namespace crlink::front
