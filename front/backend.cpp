// SPDX-License-Identifier: MIT
#include "backend.h"

#include <config.h>
#include <crlink_variables.h>
#include <message_sink.h>
#include <trace_format.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <iterator>
#include <numeric>
#include <sstream>

// Turns the CRLINK_ environment variables into the backend that answers the tools' calls, and
// keeps the state that routes them. process_environment() takes a snapshot, choose_backend() maps
// it to a backend and a message without side effects, and Front applies the result: once in its
// constructor, silently, and again at each discover(), with messages. Front also remembers which
// handles the maker's library and the emulation returned. The backend, the trace, the replay and
// the emulated handles together decide the plain_ shortcut of route(), so the methods that change
// them finish with update_plain().
extern char**
    environ; // NOLINT(readability-redundant-declaration): POSIX's, not in <unistd.h> by default

namespace crlink::front {

namespace {

// The variables this file reads, each one of doc/crlink-emu.md's table.
constexpr std::string_view kEmulate = "CRLINK_EMULATE";
constexpr std::string_view kReplay = "CRLINK_REPLAY";
constexpr std::string_view kFaults = "CRLINK_FAULTS";
constexpr std::string_view kTrace = "CRLINK_TRACE";
constexpr std::string_view kTiming = "CRLINK_TIMING";
constexpr std::string_view kPrefix = "CRLINK_";

constexpr bool documented(std::string_view name) {
    return std::find(std::begin(kVariables), std::end(kVariables), name) != std::end(kVariables);
}
constexpr bool known(std::string_view name) {
    return documented(name) || std::find(std::begin(kBuildSettings), std::end(kBuildSettings),
                                         name) != std::end(kBuildSettings);
}
static_assert(documented(kEmulate) && documented(kReplay) && documented(kFaults) &&
                  documented(kTrace) && documented(kTiming),
              "a variable the layer reads is missing from doc/crlink-emu.md's table");

// The copy into a std::string supplies the terminating null that getenv needs and a string_view
// does not promise.
const char* variable(std::string_view name) {
    return std::getenv(std::string(name).c_str());
}

bool non_empty(const char* value) {
    return value && *value;
}

// What a diversion leaves of the maker's library.
std::string not_the_maker(const char* library, Before before) {
    if (before.maker_handles) {
        return std::string("calls go to ") + library + " only on the controllers it opened before";
    }
    return std::string("no call goes to ") + library;
}

// The cast to unsigned char is required: toupper is undefined for a negative char other than EOF.
char upper(char c) {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

// The size test must come first, because std::equal reads as many characters of `name` as the
// prefix has.
bool begins_with_prefix(std::string_view name) {
    return name.size() >= kPrefix.size() &&
           std::equal(kPrefix.begin(), kPrefix.end(), name.begin(),
                      [](char p, char c) { return p == upper(c); });
}

// The edit distance of `a` and `b`, letters compared in upper case.
std::size_t distance(std::string_view a, std::string_view b) {
    // One row of the edit-distance table is enough: after pass i, row[j] is the distance from the
    // first i letters of `a` to the first j of `b`. It starts as 0, 1, 2..., the cost of inserting
    // j letters.
    std::vector<std::size_t> row(b.size() + 1);
    std::iota(row.begin(), row.end(), std::size_t{0});
    for (std::size_t i = 1; i <= a.size(); ++i) {
        // The previous row's value at j - 1, saved because row[j - 1] is overwritten before row[j]
        // needs it.
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            const bool same = upper(a[i - 1]) == upper(b[j - 1]);
            // The cheapest of a deletion, an insertion and a substitution, the last free when the
            // letters match: CRLINK_TRCE against CRLINK_TRACE gives 1, for the missing A.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// A name with letter case, blanks, underscores and dashes set aside: what
// is compared to tell a misspelt name.
std::string folded(std::string_view name) {
    std::string text;
    for (const char c : name) {
        if (c != ' ' && c != '\t' && c != '_' && c != '-') {
            text.push_back(upper(c));
        }
    }
    return text;
}

// The most edits (a character added, dropped or changed) between the folded
// forms of a name and a known one for the name to be taken for a
// misspelling of it, as doc/crlink-emu.md says.
constexpr std::size_t kMostEdits = 2;

bool near_a_known_name(std::string_view name) {
    const std::string typed = folded(name);
    const auto near = [&](std::string_view known_name) {
        const std::string target = folded(known_name);
        const std::size_t apart = typed.size() > target.size() ? typed.size() - target.size()
                                                               : target.size() - typed.size();
        return apart <= kMostEdits && distance(typed, target) <= kMostEdits;
    };
    return std::any_of(std::begin(kVariables), std::end(kVariables), near) ||
           std::any_of(std::begin(kBuildSettings), std::end(kBuildSettings), near);
}

// A name as a message shows it: its control characters written \xHH, cut to
// its first 60 characters and "..." when longer, and in double quotes when
// it holds more than letters, digits and underscores (a blank in it would
// not be seen).
std::string shown_name(std::string_view name) {
    constexpr std::size_t kShown = 60;
    std::string text = trace::printable(name.substr(0, kShown));
    if (name.size() > kShown) {
        text += "...";
    }
    const bool plain = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
    });
    return plain ? text : "\"" + text + "\"";
}

// "NAME (did you mean CRLINK_X?)" for each misspelt name, joined.  A known
// name is among them only for an environment entry with no '='.
std::string misspelt_names(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) {
        if (!text.empty()) {
            text += names.size() == 2 ? " and " : (&name == &names.back() ? ", and " : ", ");
        }
        text += shown_name(name) +
                (known(name) ? std::string(" (an environment entry with no \"=\")")
                             : " (did you mean " + std::string(nearest_variable(name)) + "?)");
    }
    text += names.size() == 1 ? " is not a crlink variable" : " are not crlink variables";
    return text;
}

} // namespace

std::string_view nearest_variable(std::string_view name) {
    std::string_view nearest = kVariables[0];
    std::size_t best = distance(name, nearest);
    const auto consider = [&](std::string_view candidate) {
        const std::size_t d = distance(name, candidate);
        // Strictly less, so a tie keeps the earlier candidate, and a variable wins over a build
        // setting at the same distance.
        if (d < best) {
            best = d;
            nearest = candidate;
        }
    };
    std::for_each(std::begin(kVariables), std::end(kVariables), consider);
    std::for_each(std::begin(kBuildSettings), std::end(kBuildSettings), consider);
    return nearest;
}

Choice choose_backend(const Environment& env, bool lab, const char* library, Before before) {
    if (lab && !env.misspelt.empty()) {
        return {Backend::None,
                "crlink: " + misspelt_names(env.misspelt) + ": a misspelt name is a mistake, and " +
                    not_the_maker(library, before) + "; no controller attached\n",
                true};
    }
    if (non_empty(env.replay) && non_empty(env.emulate)) {
        return {Backend::None,
                "crlink: CRLINK_REPLAY and CRLINK_EMULATE are both set (a replay answers from its "
                "recording alone); no controller attached\n",
                false};
    }
    if (env.timing && (lab ? !env.emulate : non_empty(env.replay))) {
        return {Backend::None,
                "crlink: CRLINK_TIMING is set without CRLINK_EMULATE: timing applies to emulated "
                "controllers only" +
                    (lab ? ", and " + not_the_maker(library, before) : std::string()) +
                    "; no controller attached\n",
                lab};
    }
    if (non_empty(env.replay)) {
        if (!lab) {
            return {Backend::Replay, "", false};
        }
        return {Backend::Replay,
                "crlink: CRLINK_REPLAY is set: the recording answers; " +
                    not_the_maker(library, before) + "\n",
                true};
    }
    if (!lab) {
        return {Backend::Emulation, "", false};
    }
    if (env.emulate) {
        return {Backend::Emulation,
                "crlink: CRLINK_EMULATE is set: emulated controllers answer; " +
                    not_the_maker(library, before) + "\n",
                true};
    }
    if (env.replay) {
        return {Backend::None,
                "crlink: CRLINK_REPLAY is set but empty: no recording answers, and " +
                    not_the_maker(library, before) + "; no controller attached\n",
                true};
    }
    if (env.faults) {
        return {Backend::None,
                "crlink: CRLINK_FAULTS is set without CRLINK_EMULATE or CRLINK_REPLAY: faults "
                "apply to emulated controllers only, and " +
                    not_the_maker(library, before) + "; no controller attached\n",
                true};
    }
    if (before.diverted) {
        return {Backend::Maker,
                "crlink: none of CRLINK_EMULATE, CRLINK_REPLAY and CRLINK_FAULTS is set any more: "
                "calls go to " +
                    std::string(library) + " again\n",
                false};
    }
    return {Backend::Maker, "", false};
}

std::string misspelt_warning(const Environment& env, bool lab) {
    if (lab || env.misspelt.empty()) {
        return "";
    }
    return "crlink: warning: " + misspelt_names(env.misspelt) + "; " +
           (env.misspelt.size() == 1 ? "it is" : "they are") + " ignored\n";
}

std::vector<std::string> misspelt_variables(const char* const* environment) {
    std::vector<std::string> misspelt;
    for (const char* const* entry = environment; entry && *entry; ++entry) {
        const std::string_view text(*entry);
        const std::size_t equals = text.find('=');
        const std::string_view name = text.substr(0, equals);
        const bool looks_like_ours = begins_with_prefix(name) || near_a_known_name(name);
        if (looks_like_ours && (equals == std::string_view::npos || !known(name))) {
            misspelt.emplace_back(name);
        }
    }
    std::sort(misspelt.begin(), misspelt.end());
    return misspelt;
}

Environment process_environment() {
    Environment env{variable(kEmulate), variable(kReplay), variable(kFaults), variable(kTrace)};
    env.misspelt = misspelt_variables(environ);
    env.timing = variable(kTiming);
    return env;
}

std::string table_cut_message(long long recorded, int capacity) {
    return "crlink: replay: the recording lists " + std::to_string(recorded) +
           " controllers, more than the " + std::to_string(capacity) +
           " entries of this build's device table; only the first " + std::to_string(capacity) +
           " are listed\n";
}

std::string serial_cut_message(std::string_view serial, std::size_t limit) {
    // The serial is cut before it is escaped, so `limit` counts recorded bytes and no escape
    // sequence is split.
    return "crlink: replay: the recorded serial \"" + trace::escape_word(serial) +
           "\" is longer than the " + std::to_string(limit) +
           " characters that this build's SerialString holds; it is cut to \"" +
           trace::escape_word(serial.substr(0, limit)) + "\"\n";
}

namespace {

const char* or_empty(const char* value) {
    return value ? value : "";
}

} // namespace

Layer::Layer(bool lab, const char* library) : lab_(lab), library_(library) {
    // Before the first discovery the emulation counts the calls against
    // CRLINK_FAULTS (fail@K); that discovery says the variables' mistakes.
    const Environment env = process_environment();
    const Backend backend = choose_backend(env, lab_, library_).backend;
    std::string said_by_the_first_discovery;
    select(env, backend == Backend::Replay ? Backend::None : backend, said_by_the_first_discovery);
}

// Points the layer at `backend` for `env`: the trace, the emulation's
// configuration when it answers (its mistakes appended to `said`), the
// library the trace's header names, and the routes.
void Layer::select(const Environment& env, Backend backend, std::string& said) {
    backend_ = backend;
    emulate_set_ = env.emulate != nullptr;
    trace_.use_path(or_empty(env.trace));
    if (backend_ == Backend::Emulation) {
        std::ostringstream mistakes;
        emu::Config config;
        config.controllers = emu::parse_controllers(or_empty(env.emulate), mistakes);
        config.faults = emu::parse_faults(or_empty(env.faults), mistakes);
        config.timing = emu::parse_timing(or_empty(env.timing), mistakes);
        emu::configure(std::move(config));
        said += mistakes.str();
    }
    // The trace's header names the library that answered.  A lab build's
    // diversions are answered by what the default build's header calls
    // "the emulation" (CRLINK_LIBRARY_NAME); its own names the maker's.
    if (lab_) {
        trace_.set_library(backend_ == Backend::Maker ? library_ : "the emulation");
    }
    update_routes();
}

void Layer::say_once(OnceAProcess once, const std::string& message) {
    const auto bit = static_cast<std::size_t>(once);
    if (!said_[bit]) {
        trace::say(message);
        said_[bit] = true;
    }
}

void Layer::say_choice(const Choice& choice) {
    if (!choice.diversion) {
        trace::say(choice.message);
    } else if (choice.message != diversion_said_) {
        trace::say(choice.message);
        diversion_said_ = choice.message;
    }
}

void Layer::discover() {
    const Environment env = process_environment();
    const Choice choice =
        choose_backend(env, lab_, library_, Before{diverted_, !maker_handles_.empty()});
    if (const std::string warning = misspelt_warning(env, lab_); !warning.empty()) {
        say_once(OnceAProcess::MisspeltWarning, warning);
    }
    trace_.use_path(or_empty(env.trace)); // a trace given up frees its file for the replay
    if (restart_replay_) {
        replay_.use_path("");
        restart_replay_ = false;
    }
    Backend backend = choice.backend;
    if (backend == Backend::Replay) {
        // "The recording answers" only of a recording that does: one that
        // cannot be read, or is refused, is reported alone.
        const std::string refusal = replay_.use_path(env.replay);
        say_choice(replay_.answering() ? choice : Choice{});
        trace::say(refusal);
        backend = replay_.active() ? Backend::Replay : Backend::None;
    } else {
        say_choice(choice);
        replay_.use_path("");
    }
    diverted_ = lab_ && backend != Backend::Maker;
    if (!diverted_) {
        diversion_said_.clear();
    }
    std::string mistakes;
    select(env, backend, mistakes);
    trace::say(mistakes);
}

void Layer::emulated_discovery(int found) {
    if (!lab_ && !emulate_set_ && found >= 0) {
        say_once(OnceAProcess::NothingAttached,
                 "crlink: this build drives emulated controllers only, and none is attached; "
                 "attach one with CRLINK_EMULATE=korven or CRLINK_EMULATE=taslin\n");
    }
}

void Layer::replayed_discovery(long long recorded, int filled, int capacity) {
    if (filled >= 0 && recorded > filled) {
        trace::say(table_cut_message(recorded, capacity));
    }
}

void Layer::replayed_serial(std::string_view serial, std::size_t limit) {
    if (serial.size() > limit) {
        say_once(OnceAProcess::SerialCut, serial_cut_message(serial, limit));
    }
}

void Layer::opened(Backend backend, const usb_dev_handle* udev) {
    if (!udev) {
        return;
    }
    if (backend == Backend::Maker) {
        maker_handles_.insert(udev);
    } else if (backend == Backend::Emulation || backend == Backend::Replay) {
        const auto [owner, inserted] = elsewhere_.try_emplace(udev, Owner{backend, true});
        if (inserted) {
            ++(backend == Backend::Emulation ? emulated_issued_ : replayed_issued_);
            ++open_elsewhere_;
        } else if (!owner->second.open) {
            owner->second.open = true;
            ++open_elsewhere_;
        }
    }
    update_routes();
}

void Layer::closed(Backend backend, const usb_dev_handle* udev, int result) {
    if (backend == Backend::Maker) {
        // After its close the maker's library may free the handle, and its
        // address may come back from another backend.
        maker_handles_.erase(udev);
    } else if (const auto owner = elsewhere_.find(udev);
               owner != elsewhere_.end() && owner->second.open && result >= 0) {
        owner->second.open = false;
        --open_elsewhere_;
    }
    update_routes();
}

void Layer::update_routes() {
    plain_ = lab_ && backend_ == Backend::Maker && open_elsewhere_ == 0 && !trace_.enabled();
    mixed_ = (backend_ != Backend::Maker && !maker_handles_.empty()) ||
             (backend_ != Backend::Emulation && emulated_issued_ > 0) ||
             (backend_ != Backend::Replay && replayed_issued_ > 0);
}

} // namespace crlink::front
