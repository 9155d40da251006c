// SPDX-License-Identifier: MIT
// A backend's answer to one call of the tools.
#pragma once

namespace crlink::front {

// The result of the call, and whether the backend made it fail on purpose:
// the emulation's CRLINK_FAULTS fail@K or unplug@K, or a replayed line with
// FORCED=1.  The trace writes FORCED=1 from `forced`; the maker's library
// never forces a failure.
template <class Result> struct Answer {
    Result result;
    bool forced = false;
};

} // namespace crlink::front
