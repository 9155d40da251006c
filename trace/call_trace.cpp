// SPDX-License-Identifier: MIT
#include "call_trace.h"

#include <algorithm>
#include <cstring>

namespace crlink::trace {

namespace call {

Line devices_find() {
    return Line("crlink_devices_find");
}
Line device_open(int index) {
    return std::move(Line("crlink_device_open").arg(index));
}
Line device_close() {
    return Line("crlink_device_close");
}
Line camac_z() {
    return Line("CAMAC_Z");
}
Line camac_c() {
    return Line("CAMAC_C");
}
Line camac_i(int inhibit) {
    return std::move(Line("CAMAC_I").arg(inhibit));
}
Line camac_read(int n, int a, int f) {
    return std::move(Line("CAMAC_read").arg(n).arg(a).arg(f));
}
Line camac_write(int n, int a, int f, long d) {
    return std::move(Line("CAMAC_write").arg(n).arg(a).arg(f).arg(d));
}
Line stack_write(int address, const long* stack) {
    Line line("crlink_stack_write");
    line.arg(address);
    if (stack) {
        const bool valid_count = stack[0] >= 0 && stack[0] <= kMaxStackWords;
        const long words = valid_count ? stack[0] + 1 : 1;
        for (long i = 0; i < words; ++i) {
            line.arg(stack[i]);
        }
    }
    return line;
}
Line register_write(int address, long value) {
    return std::move(Line("crlink_register_write").arg(address).arg(value));
}
Line bulk_read(int length, int timeout) {
    return std::move(Line("crlink_bulk_read").arg(length).arg(timeout));
}
Line usbfifo_read(int length, int timeout) {
    return std::move(Line("crlink_usbfifo_read").arg(length).arg(timeout));
}
Line reset_toggle() {
    return Line("crlink_reset_toggle");
}
Line flashblock_program(const unsigned char* block) {
    Line line("crlink_flashblock_program");
    if (block) {
        line.hex(block, kFlashBlockBytes);
    }
    return line;
}
Line camac_register_read(int address) {
    return std::move(Line("CAMAC_register_read").arg(address));
}
Line vme_register_read(long address) {
    return std::move(Line("VME_register_read").arg(address));
}

} // namespace call

namespace {

void responses(Line& line, const int* q, const int* x) {
    if (q) {
        line.field("Q", *q);
    }
    if (x) {
        line.field("X", *x);
    }
}

// A bulk or FIFO read: the bytes delivered, when there are any.
Line& with_data(Line& line, const void* buffer, int length, int result) {
    line.result(result);
    if (result > 0 && buffer) {
        line.hex_field("DATA", static_cast<const unsigned char*>(buffer),
                       static_cast<std::size_t>(std::min(result, length)));
    }
    return line;
}

// A register read of either kind: the value read, when the read succeeded.
Line& with_value(Line& line, const long* value, int result) {
    line.result(result);
    if (result >= 0 && value) {
        line.field("VALUE", *value);
    }
    return line;
}

} // namespace

void CallTrace::emit(Line& line, bool failed) {
    if (forced_ && failed) {
        line.field(kForcedField, 1);
    }
    forced_ = false;
    file_.write(line.finish());
}

int CallTrace::index_of(const struct usb_device* dev) const {
    if (!dev) {
        return -1;
    }
    const auto it = std::find(discovered_.begin(), discovered_.end(), dev);
    return it == discovered_.end() ? -1 : static_cast<int>(it - discovered_.begin());
}

void CallTrace::devices_find(const crlink_device_type* devices, int result) {
    discovered_.clear();
    Line line = call::devices_find();
    line.result(result);
    if (devices && result > 0) {
        std::string serials;
        for (int i = 0; i < std::min(result, CRLINK_MAX_DEVICES); ++i) {
            discovered_.push_back(devices[i].usbdev);
            if (i > 0) {
                serials.push_back(',');
            }
            serials.append(devices[i].SerialString,
                           strnlen(devices[i].SerialString, sizeof devices[i].SerialString));
        }
        line.text_field("SERIALS", serials);
    }
    emit(line, result < 0);
}

void CallTrace::device_open(const struct usb_device* dev, const usb_dev_handle* handle) {
    Line line = call::device_open(index_of(dev));
    line.result(handle ? 1 : 0);
    emit(line, !handle);
}

void CallTrace::camac_read(int n, int a, int f, const long* d, const int* q, const int* x,
                           int result) {
    Line line = call::camac_read(n, a, f);
    line.result(result);
    if (result >= 0) {
        if (d && is_read_function(f)) {
            line.field("D", *d);
        }
        responses(line, q, x);
    }
    emit(line, result < 0);
}

void CallTrace::camac_write(int n, int a, int f, long d, const int* q, const int* x, int result) {
    Line line = call::camac_write(n, a, f, d);
    line.result(result);
    if (result >= 0) {
        responses(line, q, x);
    }
    emit(line, result < 0);
}

void CallTrace::bulk_read(const void* buffer, int length, int timeout, int result) {
    Line line = call::bulk_read(length, timeout);
    emit(with_data(line, buffer, length, result), result < 0);
}

void CallTrace::usbfifo_read(const int* buffer, int length, int timeout, int result) {
    Line line = call::usbfifo_read(length, timeout);
    emit(with_data(line, buffer, length, result), result < 0);
}

void CallTrace::camac_register_read(int address, const long* value, int result) {
    Line line = call::camac_register_read(address);
    emit(with_value(line, value, result), result < 0);
}

void CallTrace::vme_register_read(long address, const long* value, int result) {
    Line line = call::vme_register_read(address);
    emit(with_value(line, value, result), result < 0);
}

} // namespace crlink::trace
