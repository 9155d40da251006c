// SPDX-License-Identifier: MIT
#include "config.h"

#include "integer_text.h"

#include <crlink_limits.h>
#include <printable.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace crlink::emu {

namespace {

constexpr auto kMaxControllers = static_cast<std::size_t>(crlink::kMaxDevices);
constexpr std::size_t kMaxSerialLength = 7;

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    while (true) {
        const std::size_t at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) {
            return parts;
        }
        text.remove_prefix(at + 1);
    }
}

std::string default_serial(ControllerKind kind, std::size_t index) {
    char text[16];
    std::snprintf(text, sizeof text, "%s%04zu", kind == ControllerKind::Korven ? "CC" : "VM",
                  index + 1);
    return text;
}

// A word of a variable, as a message shows it: in double quotes, cut to its
// first 60 characters and "..." when it is longer, and with its control
// characters written \xHH, so that the message stays one line as it was.
std::string quoted(std::string_view word) {
    constexpr std::size_t kShown = 60;
    std::string text = "\"";
    text.append(crlink::printable(word.substr(0, kShown)));
    if (word.size() > kShown) {
        text.append("...");
    }
    text.append("\"");
    return text;
}

// A fail@K or unplug@K item taken apart: the name before '@' and the text after it.
struct CallNumberItem {
    std::string_view name;
    std::string_view number;
};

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
        const std::string_view word = item.substr(0, colon);
        ControllerEntry entry;
        if (word == "korven") {
            entry.kind = ControllerKind::Korven;
        } else if (word == "taslin") {
            entry.kind = ControllerKind::Taslin;
        } else {
            err << "crlink: CRLINK_EMULATE: unknown controller " << quoted(word)
                << " (expected korven or taslin); no controller attached\n";
            return {};
        }
        if (colon == std::string_view::npos) {
            entry.serial = default_serial(entry.kind, entries.size());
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
    if (text.empty()) {
        return faults;
    }
    for (const std::string_view item : split(text, ',')) {
        const std::size_t equals = item.find('=');
        const std::string_view key = without_blanks(item.substr(0, equals));
        const bool has_value = equals != std::string_view::npos;
        const std::string_view value =
            has_value ? without_blanks(item.substr(equals + 1)) : std::string_view{};
        bool* flag = key == "open"       ? &faults.open
                     : key == "camac"    ? &faults.camac
                     : key == "flash"    ? &faults.flash
                     : key == "register" ? &faults.register_read
                                         : nullptr;
        if (flag) {
            if (has_value) {
                err << "crlink: CRLINK_FAULTS: " << quoted(key) << " takes no value; ignored\n";
            } else {
                *flag = true;
            }
        } else if (const auto at = call_number_item(key)) {
            const auto number = parse_whole_integer(at->number, 1, LLONG_MAX);
            if (has_value || !number) {
                err << "crlink: CRLINK_FAULTS: bad call number " << quoted(without_blanks(item))
                    << " (expected e.g. " << at->name << "@7, counted from 1); ignored\n";
            } else {
                (at->name == "fail" ? faults.fail_at : faults.unplug_at)
                    .push_back(static_cast<std::uint64_t>(*number));
            }
        } else if (key == "fwid") {
            if (const auto id = parse_whole_integer(value, 0, 0xFFFFFFFF)) {
                faults.firmware_id = static_cast<std::uint32_t>(*id);
            } else {
                err << "crlink: CRLINK_FAULTS: bad firmware ID " << quoted(value)
                    << " (expected a 32-bit number such as 0x89abcdef); ignored\n";
            }
        } else if (key == "bulk" || key == "fifo") {
            if (auto list = ForcedResults::parse(value)) {
                (key == "bulk" ? faults.bulk : faults.fifo) = *list;
            } else {
                err << "crlink: CRLINK_FAULTS: bad result list " << quoted(value) << " for " << key
                    << " (expected e.g. 8192/8192/0 or 512*); ignored\n";
            }
        } else {
            err << "crlink: CRLINK_FAULTS: unknown key " << quoted(key) << "; ignored\n";
        }
    }
    return faults;
}

Timing parse_timing(std::string_view text, std::ostream& err) {
    Timing timing;
    for (const std::string_view untrimmed : split(text, ',')) {
        const std::string_view item = without_blanks(untrimmed);
        if (item.empty()) {
            continue;
        }
        const std::size_t equals = item.find('=');
        const std::string_view key = without_blanks(item.substr(0, equals));
        const std::string_view value = equals == std::string_view::npos
                                           ? std::string_view{}
                                           : without_blanks(item.substr(equals + 1));
        if (key == "trigger") {
            if (value == "max") {
                timing.trigger = Timing::Trigger::Max;
            } else if (const auto rate = parse_whole_integer(value, 1, kMaxRate)) {
                timing.trigger = Timing::Trigger::Rate;
                timing.rate = static_cast<std::uint32_t>(*rate);
            } else {
                err << "crlink: CRLINK_TIMING: bad trigger " << quoted(value)
                    << " (expected events a second, 1 to " << kMaxRate << ", or max); ignored\n";
            }
        } else if (const TimeKey* time = time_key(key)) {
            if (const auto us = parse_whole_integer(value, 0, kMaxMicroseconds)) {
                timing.*time->member = std::chrono::microseconds(*us);
            } else {
                err << "crlink: CRLINK_TIMING: bad " << time->key << " " << quoted(value)
                    << " (expected microseconds, 0 to " << kMaxMicroseconds << ", such as "
                    << time->example << "); ignored\n";
            }
        } else {
            err << "crlink: CRLINK_TIMING: unknown key " << quoted(key) << "; ignored\n";
        }
    }
    return timing;
}

} // namespace crlink::emu
