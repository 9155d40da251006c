// SPDX-License-Identifier: MIT
#include "replay_answers.h"

#include <camac_functions.h>
#include <device_entries.h>
#include <message_sink.h>

#include <algorithm>
#include <string_view>

namespace crlink::front {

namespace {

constexpr int kFailure = -1;
// Given whenever replay_ has no matching line or the line was rejected. It is never marked forced,
// since no recorded line stands behind it.
constexpr Answer<int> kFailed{kFailure, false};

// The recorded answer: the recorded result (or `result`), forced as the line says.
Answer<int> recorded_answer(const trace::ParsedLine& recorded, long long result) {
    return {static_cast<int>(result), recorded.forced()};
}
Answer<int> recorded_answer(const trace::ParsedLine& recorded) {
    return recorded_answer(recorded, recorded.result);
}

} // namespace

// Rebuilds the device list from the recorded serials and leaves it in listed_, where device_open
// looks devices up. If no line matches, recorded_count keeps the caller's value and the list stays
// empty.
Answer<int> ReplayAnswers::devices_find(bool have_table, int capacity,
                                        std::vector<trace::DeviceEntry>& found,
                                        long long& recorded_count) {
    listed_.clear();
    found.clear();
    const trace::Call call = trace::call::devices_find();
    const trace::ParsedLine* recorded = replay_.next(call);
    if (!recorded) {
        return kFailed;
    }
    const trace::ParsedField* listed = recorded->field(trace::field::kSerials);
    const std::vector<std::string> serials =
        listed ? trace::serials_of(listed->value) : std::vector<std::string>{};
    recorded_count = recorded->result;
    // A positive count needs exactly that many serials, so a result of 2 with one serial is
    // rejected; zero or a failure must carry none. Without a table only a recorded failure fits.
    if ((recorded_count > 0 && static_cast<long long>(serials.size()) != recorded_count) ||
        (recorded_count <= 0 && !serials.empty()) || (recorded_count >= 0 && !have_table)) {
        replay_.reject(call);
        return kFailed;
    }
    // A table smaller than the recording's takes its first entries.
    const long long count = std::min(recorded_count, static_cast<long long>(capacity));
    // With 5 recorded and a capacity of 3, three entries are made and 3 is returned. A recorded -1
    // makes none and is returned as -1.
    for (std::size_t i = 0; i < static_cast<std::size_t>(std::max(count, 0LL)); ++i) {
        // Devices are kept by position and reused by later discoveries, so pointers the tools
        // still hold stay valid.
        if (i == devices_.size()) {
            devices_.push_back(std::make_unique<struct usb_device>());
            number_usb_device(*devices_[i], i);
        }
        listed_.push_back(devices_[i].get());
    }
    link_usb_devices(listed_);
    for (std::size_t i = 0; i < listed_.size(); ++i) {
        found.push_back(trace::DeviceEntry{listed_[i], serials[i]});
    }
    return recorded_answer(*recorded, count);
}

Answer<usb_dev_handle*> ReplayAnswers::device_open(const struct usb_device* dev) {
    const Answer<int> opened = result_of(trace::call::device_open(index_of(listed_, dev)));
    if (opened.result != 1) {
        return {nullptr, opened.forced};
    }
    handles_.push_back(std::make_unique<Handle>(Handle{replay_.run()}));
    issued_.insert(handles_.back().get());
    return {reinterpret_cast<usb_dev_handle*>(handles_.back().get()), opened.forced};
}

Answer<int> ReplayAnswers::device_close(usb_dev_handle* udev) {
    Handle* handle = issued(udev) ? reinterpret_cast<Handle*>(udev) : nullptr;
    if (handle && handle->open && replay_.at_end()) {
        handle->open = false;
        if (open_at_end_said_ != replay_.run()) {
            open_at_end_said_ = replay_.run();
            trace::say("crlink: replay: the recorded run ended with its controller open; the close "
                       "after the recording's last line is answered 0 and goes nowhere\n");
        }
        return {0, false};
    }
    const Answer<int> closed = result_of(trace::call::device_close());
    if (handle) {
        handle->open = false;
    }
    return closed;
}

bool ReplayAnswers::ended(const usb_dev_handle* udev) const {
    return issued(udev) &&
           (!replay_.active() || reinterpret_cast<const Handle*>(udev)->run != replay_.run());
}

Answer<int> ReplayAnswers::call_after_the_end(usb_dev_handle* udev, bool closing) {
    auto* handle = reinterpret_cast<Handle*>(udev);
    if (closing) {
        handle->open = false;
        return {0, false};
    }
    if (!handle->refusal_said) {
        handle->refusal_said = true;
        trace::say("crlink: replay: a call on a controller opened by a replay that has ended "
                   "fails; open it again\n");
    }
    return kFailed;
}

Answer<int> ReplayAnswers::result_of(const trace::Call& call) {
    const trace::ParsedLine* recorded = replay_.next(call);
    return recorded ? recorded_answer(*recorded) : kFailed;
}

} // namespace crlink::front
