// SPDX-License-Identifier: MIT
#include "call_trace.h"

#include <device_entries.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

namespace crlink::trace {

namespace call {

Call devices_find() {
    return Call(Function::DevicesFind);
}
Call device_open(int index) {
    return Call(Function::DeviceOpen).arg(index);
}
Call device_close() {
    return Call(Function::DeviceClose);
}
} // namespace call

bool carried(Function f, std::string_view name, long long result, long long camac_f) {
    const FieldFormat* field = field_of(f, name);
    return field && carries(f, *field, result, camac_f);
}

void CallTrace::add_data(Line& line, Function f, const void* buffer, int length, int result) {
    if (!buffer || !carried(f, field::kData, result)) {
        return;
    }
    const auto count = static_cast<std::size_t>(std::min(result, length));
    try {
        line.hex_field(field::kData, static_cast<const unsigned char*>(buffer), count);
    } catch (const std::bad_alloc&) {
        line.text_field(field::kData, kUnrecorded);
        if (!said_unrecorded_) {
            said_unrecorded_ = true;
            const std::string_view name = name_of(f);
            std::fprintf(stderr,
                         "crlink: trace: no memory for the %zu bytes of DATA of a %.*s line; it "
                         "says DATA=%.*s instead, as does any such line after it\n",
                         count, static_cast<int>(name.size()), name.data(),
                         static_cast<int>(kUnrecorded.size()), kUnrecorded.data());
        }
    }
}

void CallTrace::line_lost() {
    if (!said_lost_) {
        said_lost_ = true;
        std::fputs("crlink: trace: no memory to write the line of a call; the trace lacks it\n",
                   stderr);
    }
}

void CallTrace::emit(Line& line, Function f, long long result, bool forced) {
    // FORCED goes in just before finish(), which makes it the last field. A forced call that still
    // succeeded is written without it.
    if (forced && !succeeded(f, result)) {
        line.field(field::kForced, 1);
    }
    file_.write(line.finish());
}

int CallTrace::index_of(const struct usb_device* dev) const {
    // The qualified name is needed: inside the class, index_of alone would find this member
    // instead of the free function that searches the list.
    return crlink::index_of(discovered_, dev);
}

void CallTrace::devices_find(std::span<const DeviceEntry> found, int result, bool forced) {
    // A failed discovery fills nothing: the entries of the one before stay.
    if (succeeded(Function::DevicesFind, result)) {
        discovered_.clear();
    }
    Line line(call::devices_find());
    line.result(result);
    if (carried(Function::DevicesFind, field::kSerials, result)) {
        std::string serials;
        // first() must not be asked for more entries than the span has, so a result of 3 with two
        // entries given takes two.
        for (const DeviceEntry& entry :
             found.first(std::min(found.size(), static_cast<std::size_t>(result)))) {
            discovered_.push_back(entry.usbdev);
            // The new entry is already in the list, so a size above 1 means that another serial
            // precedes this one. This counts on the list having been emptied above; otherwise the
            // text would start with a comma.
            if (discovered_.size() > 1) {
                serials.push_back(',');
            }
            serials.append(escape_word(entry.serial));
        }
        line.text_field(field::kSerials, serials);
    }
    emit(line, Function::DevicesFind, result, forced);
}

void CallTrace::device_open(const struct usb_device* dev, const usb_dev_handle* handle,
                            bool forced) {
    // The handle itself is not written, as its address would differ from run to run; the line
    // records 1 for a handle and 0 for null.
    const int result = handle ? 1 : 0;
    Line line(call::device_open(index_of(dev)));
    line.result(result);
    emit(line, Function::DeviceOpen, result, forced);
}

} // namespace crlink::trace
