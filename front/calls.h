// SPDX-License-Identifier: MIT
// The row of each call on an open handle (CRLINK_FOR_EACH_CALL_FUNCTION of
// the list): what a replay answers it from the recording, and the line
// that the trace writes of it, in one place.  A row is keyed by the
// function's member of the backends' table (functions.h):
//
//   replay(replay, ARGUMENTS...)             the recorded answer; what the
//                                            recording stores for the caller
//                                            is stored where the call asks
//   trace(trace, result, forced, ARGUMENTS...)  writes the call's line
//
// ARGUMENTS are the function's parameters after the handle.  Discovery,
// open and close keep track of the controllers and are the layer's own
// (layer.cpp).  The format of each line is the trace table's
// (trace/trace_format.cpp).
#pragma once

#include "functions.h"
#include "replay_answers.h"

#include <call_trace.h>

namespace crlink::front {

template <auto Function> struct Row;

// CAMAC_Z -> RESULT
template <> struct Row<&Functions::CAMAC_Z> {
    static Answer<int> replay(ReplayAnswers& replay) {
        return replay.result_of(trace::call::camac_z());
    }
    static void trace(trace::CallTrace& trace, int result, bool forced) {
        trace.camac_z(result, forced);
    }
};

// CAMAC_C -> RESULT
template <> struct Row<&Functions::CAMAC_C> {
    static Answer<int> replay(ReplayAnswers& replay) {
        return replay.result_of(trace::call::camac_c());
    }
    static void trace(trace::CallTrace& trace, int result, bool forced) {
        trace.camac_c(result, forced);
    }
};

// CAMAC_I INHIBIT -> RESULT
template <> struct Row<&Functions::CAMAC_I> {
    static Answer<int> replay(ReplayAnswers& replay, int inhibit) {
        return replay.result_of(trace::call::camac_i(inhibit));
    }
    static void trace(trace::CallTrace& trace, int result, bool forced, int inhibit) {
        trace.camac_i(inhibit, result, forced);
    }
};

// CAMAC_read N A F -> RESULT D=d Q=q X=x: a recorded success stores Q, X and,
// for the read group, D.
template <> struct Row<&Functions::CAMAC_read> {
    static Answer<int> replay(ReplayAnswers& replay, int N, int A, int F, long* D, int* Q, int* X) {
        return replay.camac(trace::call::camac_read(N, A, F), F, D, Q, X);
    }
    static void trace(trace::CallTrace& trace, short result, bool forced, int N, int A, int F,
                      const long* D, const int* Q, const int* X) {
        trace.camac_read(N, A, F, D, Q, X, result, forced);
    }
};

// CAMAC_write N A F D -> RESULT Q=q X=x: a recorded success stores Q and X.
template <> struct Row<&Functions::CAMAC_write> {
    static Answer<int> replay(ReplayAnswers& replay, int N, int A, int F, long D, int* Q, int* X) {
        return replay.camac(trace::call::camac_write(N, A, F, D), F, nullptr, Q, X);
    }
    static void trace(trace::CallTrace& trace, int result, bool forced, int N, int A, int F, long D,
                      const int* Q, const int* X) {
        trace.camac_write(N, A, F, D, Q, X, result, forced);
    }
};

// crlink_stack_write ADDRESS W0 ... Wn -> RESULT
template <> struct Row<&Functions::crlink_stack_write> {
    static Answer<int> replay(ReplayAnswers& replay, int address, const long* stack) {
        return replay.result_of(trace::call::stack_write(address, stack));
    }
    static void trace(trace::CallTrace& trace, int result, bool forced, int address,
                      const long* stack) {
        trace.stack_write(address, stack, result, forced);
    }
};

// crlink_register_write ADDRESS VALUE -> RESULT
template <> struct Row<&Functions::crlink_register_write> {
    static Answer<int> replay(ReplayAnswers& replay, int address, long value) {
        return replay.result_of(trace::call::register_write(address, value));
    }
    static void trace(trace::CallTrace& trace, int result, bool forced, int address, long value) {
        trace.register_write(address, value, result, forced);
    }
};

// crlink_bulk_read LENGTH TIMEOUT -> BYTES DATA=hex: a recorded success
// stores its bytes.
template <> struct Row<&Functions::crlink_bulk_read> {
    static Answer<int> replay(ReplayAnswers& replay, void* buffer, int length, int timeout) {
        return replay.read(trace::call::bulk_read(length, timeout), buffer, length);
    }
    static void trace(trace::CallTrace& trace, int result, bool forced, const void* buffer,
                      int length, int timeout) {
        trace.bulk_read(buffer, length, timeout, result, forced);
    }
};

// crlink_usbfifo_read LENGTH TIMEOUT -> BYTES DATA=hex: a recorded success
// stores its bytes.
template <> struct Row<&Functions::crlink_usbfifo_read> {
    static Answer<int> replay(ReplayAnswers& replay, int* buffer, int length, int timeout) {
        return replay.read(trace::call::usbfifo_read(length, timeout), buffer, length);
    }
    static void trace(trace::CallTrace& trace, int result, bool forced, const int* buffer,
                      int length, int timeout) {
        trace.usbfifo_read(buffer, length, timeout, result, forced);
    }
};

// crlink_reset_toggle -> RESULT
template <> struct Row<&Functions::crlink_reset_toggle> {
    static Answer<int> replay(ReplayAnswers& replay) {
        return replay.result_of(trace::call::reset_toggle());
    }
    static void trace(trace::CallTrace& trace, int result, bool forced) {
        trace.reset_toggle(result, forced);
    }
};

// crlink_flashblock_program HEX -> RESULT
template <> struct Row<&Functions::crlink_flashblock_program> {
    static Answer<int> replay(ReplayAnswers& replay, const unsigned char* block) {
        return replay.result_of(trace::call::flashblock_program(block));
    }
    static void trace(trace::CallTrace& trace, int result, bool forced,
                      const unsigned char* block) {
        trace.flashblock_program(block, result, forced);
    }
};

// CAMAC_register_read ADDRESS -> RESULT VALUE=v: a recorded success stores VALUE.
template <> struct Row<&Functions::CAMAC_register_read> {
    static Answer<int> replay(ReplayAnswers& replay, int address, long* value) {
        return replay.register_read(trace::call::camac_register_read(address), value);
    }
    static void trace(trace::CallTrace& trace, int result, bool forced, int address,
                      const long* value) {
        trace.camac_register_read(address, value, result, forced);
    }
};

// VME_register_read ADDRESS -> RESULT VALUE=v: a recorded success stores VALUE.
template <> struct Row<&Functions::VME_register_read> {
    static Answer<int> replay(ReplayAnswers& replay, long address, long* value) {
        return replay.register_read(trace::call::vme_register_read(address), value);
    }
    static void trace(trace::CallTrace& trace, int result, bool forced, long address,
                      const long* value) {
        trace.vme_register_read(address, value, result, forced);
    }
};

} // namespace crlink::front
