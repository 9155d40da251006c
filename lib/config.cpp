// SPDX-License-Identifier: MIT
#include "config.h"

#include "integer_text.h"

#include <crlink_limits.h>
#include <printable.h>
#include <words.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace crlink::emu {

namespace {

// Turns the two setting strings into controller entries and faults. Both parsers split the text at
// commas, take the items in order and report a bad one on err. They differ in what follows: one
// bad controller discards the whole list, while a bad fault item is skipped and the rest still
// apply. The words passed between the helpers are views, so they hold only while the caller's text
// lives.
constexpr auto kMaxControllers = static_cast<std::size_t>(crlink::kMaxDevices);
constexpr std::size_t kMaxSerialLength = 7;

// The items of a comma-separated list that hold more than blanks: an empty
// item (a trailing comma, two commas in a row) asks for nothing.
std::vector<std::string_view> non_empty_items(std::string_view text) {
    std::vector<std::string_view> items = split(text, ',');
    std::erase_if(items, [](std::string_view item) { return without_blanks(item).empty(); });
    return items;
}

// An item of CRLINK_FAULTS or CRLINK_TIMING, KEY or KEY=VALUE, its blanks
// trimmed.
struct KeyValue {
    std::string_view key;
    std::string_view value; // empty without '='
    bool has_value = false;
};

KeyValue key_value(std::string_view item) {
    const std::size_t equals = item.find('=');
    if (equals == std::string_view::npos) {
        return {.key = without_blanks(item), .value = {}, .has_value = false};
    }
    return {.key = without_blanks(item.substr(0, equals)),
            .value = without_blanks(item.substr(equals + 1)),
            .has_value = true};
}

std::string default_serial(const ControllerKind& kind, std::size_t index) {
    char text[16];
    std::snprintf(text, sizeof text, "%s%04zu", kind.serial_prefix, index + 1);
    return text;
}

// A word of a variable, as a message shows it: in double quotes, cut to its
// first 60 characters and "..." when it is longer, and with its control
// characters written \xHH, so that the message stays one line as it was.
std::string quoted(std::string_view word) {
    constexpr std::size_t kShown = 60;
    std::string text = "\"";
    // Cutting comes before escaping, so the limit counts characters of the input and no \xHH is
    // split.
    text.append(crlink::printable(word.substr(0, kShown)));
    if (word.size() > kShown) {
        text.append("...");
    }
    text.append("\"");
    return text;
}

// The lines on the bad items of one variable, each "crlink: VARIABLE: TEXT;
// ignored": the first few as they come, the rest counted in one line at the
// end, so that a long list of bad items says a few lines, not one per item.
class BadItems {
  public:
    BadItems(std::string_view variable, std::ostream& err) : variable_(variable), err_(err) {}

    void say(const std::string& text) {
        if (++count_ <= kShownItems) {
            err_ << "crlink: " << variable_ << ": " << text << "; ignored\n";
        }
    }

    // The line that counts the items not said, if there are any.
    void finish() {
        if (count_ > kShownItems) {
            const std::size_t more = count_ - kShownItems;
            err_ << "crlink: " << variable_ << ": " << more << " more bad item"
                 << (more == 1 ? "" : "s") << "; ignored\n";
        }
    }

  private:
    static constexpr std::size_t kShownItems = 5;
    std::string_view variable_;
    std::ostream& err_;
    std::size_t count_ = 0;
};

// A fail@K or unplug@K item taken apart: the name before '@' and the text after it.
struct CallNumberItem {
    std::string_view name;
    std::string_view number;
};

// Checks only the name. The number is left to the caller, so that "fail@x" is reported as a bad
// call number and not as an unknown key.
std::optional<CallNumberItem> call_number_item(std::string_view key) {
    const std::size_t at = key.find('@');
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view name = without_blanks(key.substr(0, at));
    if (name != "fail" && name != "unplug") {
        return std::nullopt;
    }
    return CallNumberItem{name, key.substr(at + 1)};
}

// The times of CRLINK_TIMING, in microseconds: a key each.
struct TimeKey {
    std::string_view key;
    std::chrono::microseconds Timing::*member;
    std::string_view example;
};
constexpr TimeKey kTimeKeys[] = {
    {"latency", &Timing::latency, "125"},
    {"cycle", &Timing::cycle, "1"},
};
constexpr long long kMaxMicroseconds = 1000000; // a second
constexpr long long kMaxRate = 1000000000;      // events a second

const TimeKey* time_key(std::string_view key) {
    for (const TimeKey& known : kTimeKeys) {
        if (known.key == key) {
            return &known;
        }
    }
    return nullptr;
}

} // namespace

std::vector<ControllerEntry> parse_controllers(std::string_view text, std::ostream& err) {
    std::vector<ControllerEntry> entries;
    if (text.empty()) {
        return entries;
    }
    for (const std::string_view item : split(text, ',')) {
        const std::size_t colon = item.find(':');
        // Blanks around the kind are no part of it; a serial keeps its own.
        const std::string_view word = without_blanks(item.substr(0, colon));
        ControllerEntry entry;
        entry.kind = kind_of_word(word);
        if (entry.kind == nullptr) {
            err << "crlink: CRLINK_EMULATE: unknown controller " << quoted(word) << " (expected "
                << each_kind_by_word([](const ControllerKind& kind) { return kind.word; })
                << "); no controller attached\n";
            return {};
        }
        if (colon == std::string_view::npos) {
            entry.serial = default_serial(*entry.kind, entries.size());
        } else {
            const std::string_view serial = item.substr(colon + 1);
            if (serial.empty() || serial.size() > kMaxSerialLength) {
                err << "crlink: CRLINK_EMULATE: serial " << quoted(serial) << " of " << word
                    << " must have 1 to 7 characters; no controller attached\n";
                return {};
            }
            entry.serial = serial;
        }
        entries.push_back(entry);
    }
    if (entries.size() > kMaxControllers) {
        err << "crlink: CRLINK_EMULATE lists " << entries.size() << " controllers; only the first "
            << kMaxControllers << " are attached\n";
        entries.resize(kMaxControllers);
    }
    return entries;
}

Faults parse_faults(std::string_view text, std::ostream& err) {
    Faults faults;
    BadItems bad("CRLINK_FAULTS", err);
    for (const std::string_view item : non_empty_items(text)) {
        const auto [key, value, has_value] = key_value(item);
        bool* flag = key == "open"       ? &faults.open
                     : key == "camac"    ? &faults.camac
                     : key == "flash"    ? &faults.flash
                     : key == "register" ? &faults.register_read
                                         : nullptr;
        if (flag) {
            if (has_value) {
                bad.say(quoted(key) + " takes no value");
            } else {
                *flag = true;
            }
        } else if (const auto at = call_number_item(key)) {
            const auto number = parse_whole_integer(at->number, 1, LLONG_MAX);
            if (has_value || !number) {
                bad.say("bad call number " + quoted(without_blanks(item)) + " (expected e.g. " +
                        std::string(at->name) + "@7, counted from 1)");
            } else {
                (at->name == "fail" ? faults.fail_at : faults.unplug_at)
                    .push_back(static_cast<std::uint64_t>(*number));
            }
        } else if (key == "fwid") {
            if (const auto id = parse_whole_integer(value, 0, 0xFFFFFFFF)) {
                faults.firmware_id = static_cast<std::uint32_t>(*id);
            } else {
                bad.say("bad firmware ID " + quoted(value) +
                        " (expected a 32-bit number such as 0x89abcdef)");
            }
        } else if (key == "bulk" || key == "fifo") {
            if (auto list = ForcedResults::parse(value)) {
                (key == "bulk" ? faults.bulk : faults.fifo) = *list;
            } else {
                bad.say("bad result list " + quoted(value) + " for " + std::string(key) +
                        " (expected e.g. 8192/8192/0 or 512*)");
            }
        } else {
            bad.say("unknown key " + quoted(key));
        }
    }
    bad.finish();
    return faults;
}

Timing parse_timing(std::string_view text, std::ostream& err) {
    Timing timing;
    BadItems bad("CRLINK_TIMING", err);
    for (const std::string_view item : non_empty_items(text)) {
        const auto [key, value, has_value] = key_value(item);
        if (key == "trigger") {
            if (value == "max") {
                timing.trigger = Timing::Trigger::Max;
            } else if (const auto rate = parse_whole_integer(value, 1, kMaxRate)) {
                timing.trigger = Timing::Trigger::Rate;
                timing.rate = static_cast<std::uint32_t>(*rate);
            } else {
                bad.say("bad trigger " + quoted(value) + " (expected events a second, 1 to " +
                        std::to_string(kMaxRate) + ", or max)");
            }
        } else if (const TimeKey* time = time_key(key)) {
            if (const auto us = parse_whole_integer(value, 0, kMaxMicroseconds)) {
                timing.*time->member = std::chrono::microseconds(*us);
            } else {
                bad.say("bad " + std::string(time->key) + " " + quoted(value) +
                        " (expected microseconds, 0 to " + std::to_string(kMaxMicroseconds) +
                        ", such as " + std::string(time->example) + ")");
            }
        } else {
            bad.say("unknown key " + quoted(key));
        }
    }
    bad.finish();
    return timing;
}

} // namespace crlink::emu
