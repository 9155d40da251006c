// SPDX-License-Identifier: MIT
// A backend of the front layer as data: its table of functions, one for
// each function of the list but discovery (whose table of entries each
// backend fills in its own way), with the function's parameters and its
// answer (answer.h).  The layer (layer.cpp) has one table per backend (the
// maker's library, the emulation, a replay, none) and calls a function of
// the one its route chose: an entry point names its function once, as a
// member of this table.
#pragma once

#include "answer.h"

#include <crlink_functions.h>

#include <usb.h>

namespace crlink::front {

struct Functions {
// A type cannot take parentheses.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define CRLINK_BACKEND_FUNCTION(RESULT, NAME, PARAMETERS, ARGUMENTS)                               \
    Answer<RESULT>(*NAME) PARAMETERS = nullptr;
    CRLINK_FOR_EACH_HANDLE_FUNCTION(CRLINK_BACKEND_FUNCTION)
#undef CRLINK_BACKEND_FUNCTION
    // NOLINTEND(bugprone-macro-parentheses)
};

} // namespace crlink::front
