// SPDX-License-Identifier: MIT
// The row of each call on an open handle (CRLINK_FOR_EACH_CALL_FUNCTION of
// the list), complete in one place: the call as its trace line begins, what
// a replay answers it from the recording, and the line that the trace
// writes of it.  A row is keyed by the function's member of the backends'
// table (functions.h):
//
//   kFunction                                its function in the trace table
//   call(INPUTS...)                          its name and inputs, from which
//                                            its line begins and against which
//                                            a replay matches a recorded line
//   replay(replay, ARGUMENTS...)             the recorded answer; what the
//                                            recording stores for the caller
//                                            is stored where the call asks
//   trace(trace, result, forced, ARGUMENTS...)  writes the call's line
//
// ARGUMENTS are the function's parameters after the handle; INPUTS those of
// them that the line holds before its result.  Discovery, open and close
// keep track of the controllers and are the layer's own (layer.cpp).  The
// format of each line, and which fields it carries, is the trace table's
// (trace/trace_format.cpp).
#pragma once

#include "functions.h"
#include "replay_answers.h"

#include <call_trace.h>
#include <camac_functions.h>
#include <trace_format.h>
#include <trace_line.h>

namespace crlink::front {

template <auto Function> struct Row;

namespace rows {

// Stores a recorded number where the call asks for it (a null pointer asks
// for nothing).
template <class Out> void store(Out* out, const trace::ParsedField& recorded) {
    if (out) {
        *out = static_cast<Out>(recorded.number);
    }
}

// Q and X of a CAMAC command: on its line when the table carries them, and
// from a recorded success.
inline void add_responses(trace::Line& line, trace::Function f, int camac_f, int result,
                          const int* q, const int* x) {
    if (q && trace::carried(f, trace::field::kQ, result, camac_f)) {
        line.field(trace::field::kQ, *q);
    }
    if (x && trace::carried(f, trace::field::kX, result, camac_f)) {
        line.field(trace::field::kX, *x);
    }
}

// A CAMAC command's answer: a recorded success stores Q, X and, where the
// call wants it (`d` non-null for the read group), D; all of them or, when
// one is missing, none, leaving the recording.
inline Answer<int> camac_answer(const Recorded& recorded, int f, long* d, int* q, int* x) {
    if (!recorded.succeeded()) {
        return recorded.answer();
    }
    const bool wants_d = d && is_read_function(f);
    const trace::ParsedField* q_value = recorded.field(trace::field::kQ);
    const trace::ParsedField* x_value = recorded.field(trace::field::kX);
    const trace::ParsedField* d_value = wants_d ? recorded.field(trace::field::kD) : nullptr;
    if (!q_value || !x_value || (wants_d && !d_value)) {
        return recorded.reject();
    }
    store(q, *q_value);
    store(x, *x_value);
    if (wants_d) {
        store(d, *d_value);
    }
    return recorded.answer();
}

// A register read of either kind: VALUE on its line, when the read succeeded.
template <auto Function> struct RegisterRead {
    template <class Address>
    static Answer<int> replay(ReplayAnswers& replay, Address address, long* value) {
        const Recorded recorded(replay, Row<Function>::call(address));
        if (!recorded.succeeded()) {
            return recorded.answer();
        }
        const trace::ParsedField* stored = recorded.field(trace::field::kValue);
        if (!stored) {
            return recorded.reject();
        }
        store(value, *stored);
        return recorded.answer();
    }
    template <class Address>
    static void trace(trace::CallTrace& trace, int result, bool forced, Address address,
                      const long* value) {
        constexpr trace::Function kFunction = Row<Function>::kFunction;
        trace::Line line(Row<Function>::call(address));
        line.result(result);
        if (value && trace::carried(kFunction, trace::field::kValue, result)) {
            line.field(trace::field::kValue, *value);
        }
        trace.emit(line, kFunction, result, forced);
    }
};

// A bulk or FIFO read: DATA, its bytes, on its line; a recorded success
// stores exactly as many bytes as its result says.  A line whose data was
// not recorded (DATA=unrecorded) leaves the recording, saying so.
template <auto Function> struct DataRead {
    static Answer<int> replay(ReplayAnswers& replay, void* buffer, int length, int timeout) {
        const Recorded recorded(replay, Row<Function>::call(length, timeout));
        if (!recorded.succeeded(1)) {
            return recorded.answer();
        }
        const trace::ParsedField* data = recorded.field(trace::field::kData);
        if (data && data->value == trace::kUnrecorded) {
            return recorded.reject("its data was not recorded, the trace had no memory for it");
        }
        if (!data || !buffer || recorded.result() > length ||
            static_cast<long long>(data->value.size() / 2) != recorded.result()) {
            return recorded.reject();
        }
        trace::bytes_of_hex(data->value, static_cast<unsigned char*>(buffer));
        return recorded.answer();
    }
    static void trace(trace::CallTrace& trace, int result, bool forced, const void* buffer,
                      int length, int timeout) {
        constexpr trace::Function kFunction = Row<Function>::kFunction;
        trace::Line line(Row<Function>::call(length, timeout));
        line.result(result);
        trace.add_data(line, kFunction, buffer, length, result);
        trace.emit(line, kFunction, result, forced);
    }
};

// A call whose line is its inputs and its result, and whose replay stores
// nothing.
template <auto Function> struct ResultOnly {
    template <class... Inputs> static Answer<int> replay(ReplayAnswers& replay, Inputs... inputs) {
        return replay.result_of(Row<Function>::call(inputs...));
    }
    template <class... Inputs>
    static void trace(trace::CallTrace& trace, int result, bool forced, Inputs... inputs) {
        trace.write(Row<Function>::call(inputs...), result, forced);
    }
};

} // namespace rows

// CAMAC_Z -> RESULT
template <> struct Row<&Functions::CAMAC_Z> : rows::ResultOnly<&Functions::CAMAC_Z> {
    static constexpr trace::Function kFunction = trace::Function::CamacZ;
    static trace::Call call() { return trace::Call(kFunction); }
};

// CAMAC_C -> RESULT
template <> struct Row<&Functions::CAMAC_C> : rows::ResultOnly<&Functions::CAMAC_C> {
    static constexpr trace::Function kFunction = trace::Function::CamacC;
    static trace::Call call() { return trace::Call(kFunction); }
};

// CAMAC_I INHIBIT -> RESULT
template <> struct Row<&Functions::CAMAC_I> : rows::ResultOnly<&Functions::CAMAC_I> {
    static constexpr trace::Function kFunction = trace::Function::CamacI;
    static trace::Call call(int inhibit) { return trace::Call(kFunction).arg(inhibit); }
};

// CAMAC_read N A F -> RESULT D=d Q=q X=x: D for the read group, Q and X when
// the command succeeded.
template <> struct Row<&Functions::CAMAC_read> {
    static constexpr trace::Function kFunction = trace::Function::CamacRead;
    static trace::Call call(int N, int A, int F) {
        return trace::Call(kFunction).arg(N).arg(A).arg(F);
    }
    static Answer<int> replay(ReplayAnswers& replay, int N, int A, int F, long* D, int* Q, int* X) {
        return rows::camac_answer(Recorded(replay, call(N, A, F)), F, D, Q, X);
    }
    static void trace(trace::CallTrace& trace, short result, bool forced, int N, int A, int F,
                      const long* D, const int* Q, const int* X) {
        trace::Line line(call(N, A, F));
        line.result(result);
        if (D && trace::carried(kFunction, trace::field::kD, result, F)) {
            line.field(trace::field::kD, *D);
        }
        rows::add_responses(line, kFunction, F, result, Q, X);
        trace.emit(line, kFunction, result, forced);
    }
};

// CAMAC_write N A F D -> RESULT Q=q X=x
template <> struct Row<&Functions::CAMAC_write> {
    static constexpr trace::Function kFunction = trace::Function::CamacWrite;
    static trace::Call call(int N, int A, int F, long D) {
        return trace::Call(kFunction).arg(N).arg(A).arg(F).arg(D);
    }
    static Answer<int> replay(ReplayAnswers& replay, int N, int A, int F, long D, int* Q, int* X) {
        return rows::camac_answer(Recorded(replay, call(N, A, F, D)), F, nullptr, Q, X);
    }
    static void trace(trace::CallTrace& trace, int result, bool forced, int N, int A, int F, long D,
                      const int* Q, const int* X) {
        trace::Line line(call(N, A, F, D));
        line.result(result);
        rows::add_responses(line, kFunction, F, result, Q, X);
        trace.emit(line, kFunction, result, forced);
    }
};

// crlink_stack_write ADDRESS W0 ... Wn -> RESULT: W0, then the W0 words it
// counts when it is a count the controller takes.
template <>
struct Row<&Functions::crlink_stack_write> : rows::ResultOnly<&Functions::crlink_stack_write> {
    static constexpr trace::Function kFunction = trace::Function::StackWrite;
    static trace::Call call(int address, const long* stack) {
        trace::Call call(kFunction);
        call.arg(address);
        if (stack) {
            const bool valid_count = stack[0] >= 0 && stack[0] <= trace::kMaxStackWords;
            call.stack(stack, valid_count ? static_cast<std::size_t>(stack[0]) + 1 : 1);
        }
        return call;
    }
};

// crlink_register_write ADDRESS VALUE -> RESULT
template <>
struct Row<&Functions::crlink_register_write>
    : rows::ResultOnly<&Functions::crlink_register_write> {
    static constexpr trace::Function kFunction = trace::Function::RegisterWrite;
    static trace::Call call(int address, long value) {
        return trace::Call(kFunction).arg(address).arg(value);
    }
};

// crlink_bulk_read LENGTH TIMEOUT -> BYTES DATA=hex
template <>
struct Row<&Functions::crlink_bulk_read> : rows::DataRead<&Functions::crlink_bulk_read> {
    static constexpr trace::Function kFunction = trace::Function::BulkRead;
    static trace::Call call(int length, int timeout) {
        return trace::Call(kFunction).arg(length).arg(timeout);
    }
};

// crlink_usbfifo_read LENGTH TIMEOUT -> BYTES DATA=hex
template <>
struct Row<&Functions::crlink_usbfifo_read> : rows::DataRead<&Functions::crlink_usbfifo_read> {
    static constexpr trace::Function kFunction = trace::Function::UsbfifoRead;
    static trace::Call call(int length, int timeout) {
        return trace::Call(kFunction).arg(length).arg(timeout);
    }
};

// crlink_reset_toggle -> RESULT
template <>
struct Row<&Functions::crlink_reset_toggle> : rows::ResultOnly<&Functions::crlink_reset_toggle> {
    static constexpr trace::Function kFunction = trace::Function::ResetToggle;
    static trace::Call call() { return trace::Call(kFunction); }
};

// crlink_flashblock_program HEX -> RESULT
template <>
struct Row<&Functions::crlink_flashblock_program>
    : rows::ResultOnly<&Functions::crlink_flashblock_program> {
    static constexpr trace::Function kFunction = trace::Function::FlashblockProgram;
    static trace::Call call(const unsigned char* block) {
        return trace::Call(kFunction).block(block);
    }
};

// CAMAC_register_read ADDRESS -> RESULT VALUE=v
template <>
struct Row<&Functions::CAMAC_register_read> : rows::RegisterRead<&Functions::CAMAC_register_read> {
    static constexpr trace::Function kFunction = trace::Function::CamacRegisterRead;
    static trace::Call call(int address) { return trace::Call(kFunction).arg(address); }
};

// VME_register_read ADDRESS -> RESULT VALUE=v
template <>
struct Row<&Functions::VME_register_read> : rows::RegisterRead<&Functions::VME_register_read> {
    static constexpr trace::Function kFunction = trace::Function::VmeRegisterRead;
    static trace::Call call(long address) { return trace::Call(kFunction).arg(address); }
};

} // namespace crlink::front
