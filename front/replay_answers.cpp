// SPDX-License-Identifier: MIT
#include "replay_answers.h"

#include <camac_functions.h>
#include <device_entries.h>

#include <algorithm>
#include <string_view>

namespace crlink::front {

namespace {

constexpr int kFailure = -1;

} // namespace

const trace::ParsedLine* ReplayAnswers::next(const trace::Call& call) {
    const trace::ParsedLine* recorded = replay_.next(call);
    last_forced_ = recorded && recorded->forced();
    return recorded;
}

int ReplayAnswers::devices_find(bool have_table, int capacity,
                                std::vector<trace::DeviceEntry>& found, long long& recorded_count) {
    listed_.clear();
    found.clear();
    const trace::Call call = trace::call::devices_find();
    const trace::ParsedLine* recorded = next(call);
    if (!recorded) {
        return kFailure;
    }
    const trace::ParsedField* listed = recorded->field(trace::field::kSerials);
    const std::vector<std::string> serials =
        listed ? trace::serials_of(listed->value) : std::vector<std::string>{};
    recorded_count = recorded->result;
    if ((recorded_count > 0 && static_cast<long long>(serials.size()) != recorded_count) ||
        (recorded_count <= 0 && !serials.empty()) || (recorded_count >= 0 && !have_table)) {
        replay_.reject(call);
        return kFailure;
    }
    // A table smaller than the recording's takes its first entries.
    const long long count = std::min(recorded_count, static_cast<long long>(capacity));
    for (std::size_t i = 0; i < static_cast<std::size_t>(std::max(count, 0LL)); ++i) {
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
    return static_cast<int>(count);
}

usb_dev_handle* ReplayAnswers::device_open(const struct usb_device* dev) {
    if (result_of(trace::call::device_open(index_of(listed_, dev))) != 1) {
        return nullptr;
    }
    handles_.push_back(std::make_unique<Handle>());
    issued_.insert(handles_.back().get());
    return reinterpret_cast<usb_dev_handle*>(handles_.back().get());
}

int ReplayAnswers::device_close(usb_dev_handle* udev) {
    const int result = result_of(trace::call::device_close());
    if (issued(udev)) {
        reinterpret_cast<Handle*>(udev)->open = false;
    }
    return result;
}

int ReplayAnswers::result_of(const trace::Call& call) {
    const trace::ParsedLine* recorded = next(call);
    return recorded ? static_cast<int>(recorded->result) : kFailure;
}

int ReplayAnswers::camac(const trace::Call& call, int f, long* d, int* q, int* x) {
    const trace::ParsedLine* recorded = next(call);
    if (!recorded) {
        return kFailure;
    }
    if (recorded->result >= 0) {
        const trace::ParsedField* q_value = recorded->field(trace::field::kQ);
        const trace::ParsedField* x_value = recorded->field(trace::field::kX);
        const bool wants_d = d && is_read_function(f);
        const trace::ParsedField* d_value = wants_d ? recorded->field(trace::field::kD) : nullptr;
        if (!q_value || !x_value || (wants_d && !d_value)) {
            replay_.reject(call);
            return kFailure;
        }
        if (q) {
            *q = static_cast<int>(q_value->number);
        }
        if (x) {
            *x = static_cast<int>(x_value->number);
        }
        if (wants_d) {
            *d = static_cast<long>(d_value->number);
        }
    }
    return static_cast<int>(recorded->result);
}

int ReplayAnswers::register_read(const trace::Call& call, long* value) {
    const trace::ParsedLine* recorded = next(call);
    if (!recorded) {
        return kFailure;
    }
    if (recorded->result >= 0) {
        const trace::ParsedField* stored = recorded->field(trace::field::kValue);
        if (!stored) {
            replay_.reject(call);
            return kFailure;
        }
        if (value) {
            *value = static_cast<long>(stored->number);
        }
    }
    return static_cast<int>(recorded->result);
}

int ReplayAnswers::read(const trace::Call& call, void* buffer, int length) {
    const trace::ParsedLine* recorded = next(call);
    if (!recorded) {
        return kFailure;
    }
    if (recorded->result > 0) {
        const trace::ParsedField* data = recorded->field(trace::field::kData);
        if (!data || !buffer || recorded->result > length ||
            static_cast<long long>(data->value.size() / 2) != recorded->result) {
            replay_.reject(call);
            return kFailure;
        }
        trace::bytes_of_hex(data->value, static_cast<unsigned char*>(buffer));
    }
    return static_cast<int>(recorded->result);
}

} // namespace crlink::front
