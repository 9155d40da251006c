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
Call camac_z() {
    return Call(Function::CamacZ);
}
Call camac_c() {
    return Call(Function::CamacC);
}
Call camac_i(int inhibit) {
    return Call(Function::CamacI).arg(inhibit);
}
Call camac_read(int n, int a, int f) {
    return Call(Function::CamacRead).arg(n).arg(a).arg(f);
}
Call camac_write(int n, int a, int f, long d) {
    return Call(Function::CamacWrite).arg(n).arg(a).arg(f).arg(d);
}
Call stack_write(int address, const long* stack) {
    Call call(Function::StackWrite);
    call.arg(address);
    if (stack) {
        const bool valid_count = stack[0] >= 0 && stack[0] <= kMaxStackWords;
        call.stack(stack, valid_count ? static_cast<std::size_t>(stack[0]) + 1 : 1);
    }
    return call;
}
Call register_write(int address, long value) {
    return Call(Function::RegisterWrite).arg(address).arg(value);
}
Call bulk_read(int length, int timeout) {
    return Call(Function::BulkRead).arg(length).arg(timeout);
}
Call usbfifo_read(int length, int timeout) {
    return Call(Function::UsbfifoRead).arg(length).arg(timeout);
}
Call reset_toggle() {
    return Call(Function::ResetToggle);
}
Call flashblock_program(const unsigned char* block) {
    return Call(Function::FlashblockProgram).block(block);
}
Call camac_register_read(int address) {
    return Call(Function::CamacRegisterRead).arg(address);
}
Call vme_register_read(long address) {
    return Call(Function::VmeRegisterRead).arg(address);
}

} // namespace call

namespace {

// Whether a line of `f` with `result` carries `name` (`camac_f`: the F of a
// CAMAC command).
bool carried(Function f, std::string_view name, long long result, long long camac_f = -1) {
    const FieldFormat* field = field_of(f, name);
    return field && carries(f, *field, result, camac_f);
}

void responses(Line& line, Function f, int n_f, int result, const int* q, const int* x) {
    if (q && carried(f, field::kQ, result, n_f)) {
        line.field(field::kQ, *q);
    }
    if (x && carried(f, field::kX, result, n_f)) {
        line.field(field::kX, *x);
    }
}

// A register read of either kind: the value read, when the read succeeded.
Line& with_value(Line& line, Function f, const long* value, int result) {
    line.result(result);
    if (value && carried(f, field::kValue, result)) {
        line.field(field::kValue, *value);
    }
    return line;
}

} // namespace

// A bulk or FIFO read: the bytes delivered, when there are any.
Line& CallTrace::with_data(Line& line, Function f, const void* buffer, int length, int result) {
    line.result(result);
    if (!buffer || !carried(f, field::kData, result)) {
        return line;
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
    return line;
}

void CallTrace::line_lost() {
    if (!said_lost_) {
        said_lost_ = true;
        std::fputs("crlink: trace: no memory to write the line of a call; the trace lacks it\n",
                   stderr);
    }
}

void CallTrace::emit(Line& line, Function f, long long result, bool forced) {
    if (forced && !succeeded(f, result)) {
        line.field(field::kForced, 1);
    }
    file_.write(line.finish());
}

int CallTrace::index_of(const struct usb_device* dev) const {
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
        for (const DeviceEntry& entry :
             found.first(std::min(found.size(), static_cast<std::size_t>(result)))) {
            discovered_.push_back(entry.usbdev);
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
    const int result = handle ? 1 : 0;
    Line line(call::device_open(index_of(dev)));
    line.result(result);
    emit(line, Function::DeviceOpen, result, forced);
}

void CallTrace::camac_read(int n, int a, int f, const long* d, const int* q, const int* x,
                           int result, bool forced) {
    Line line(call::camac_read(n, a, f));
    line.result(result);
    if (d && carried(Function::CamacRead, field::kD, result, f)) {
        line.field(field::kD, *d);
    }
    responses(line, Function::CamacRead, f, result, q, x);
    emit(line, Function::CamacRead, result, forced);
}

void CallTrace::camac_write(int n, int a, int f, long d, const int* q, const int* x, int result,
                            bool forced) {
    Line line(call::camac_write(n, a, f, d));
    line.result(result);
    responses(line, Function::CamacWrite, f, result, q, x);
    emit(line, Function::CamacWrite, result, forced);
}

void CallTrace::bulk_read(const void* buffer, int length, int timeout, int result, bool forced) {
    Line line(call::bulk_read(length, timeout));
    emit(with_data(line, Function::BulkRead, buffer, length, result), Function::BulkRead, result,
         forced);
}

void CallTrace::usbfifo_read(const int* buffer, int length, int timeout, int result, bool forced) {
    Line line(call::usbfifo_read(length, timeout));
    emit(with_data(line, Function::UsbfifoRead, buffer, length, result), Function::UsbfifoRead,
         result, forced);
}

void CallTrace::camac_register_read(int address, const long* value, int result, bool forced) {
    Line line(call::camac_register_read(address));
    emit(with_value(line, Function::CamacRegisterRead, value, result), Function::CamacRegisterRead,
         result, forced);
}

void CallTrace::vme_register_read(long address, const long* value, int result, bool forced) {
    Line line(call::vme_register_read(address));
    emit(with_value(line, Function::VmeRegisterRead, value, result), Function::VmeRegisterRead,
         result, forced);
}

} // namespace crlink::trace
