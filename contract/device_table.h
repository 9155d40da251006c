// SPDX-License-Identifier: MIT
// The size of the device table of code compiled against a libcrlink.h (the
// tools, and the front layer's entry points): the CRLINK_MAX_DEVICES of that
// header when it has one above crlink::kMaxDevices, else kMaxDevices.
// Include it after libcrlink.h, whose definitions it reads; it includes no
// libcrlink.h itself.
#pragma once

#include "crlink_limits.h"

namespace crlink {

// libcrlink.h comes first: without it CRLINK_MAX_DEVICES would silently be
// taken as absent.
// NOLINTNEXTLINE(bugprone-sizeof-expression): a complete type is what is asked
static_assert(sizeof(crlink_device_type) > 0, "include libcrlink.h before device_table.h");

#ifdef CRLINK_MAX_DEVICES
inline constexpr int kDeviceTableEntries = device_table_entries(CRLINK_MAX_DEVICES);
#else
inline constexpr int kDeviceTableEntries = kMaxDevices;
#endif

static_assert(
    kDeviceTableEntries <= kTraceMaxDevices,
    "libcrlink.h: CRLINK_MAX_DEVICES is above kTraceMaxDevices, the most a trace records");

} // namespace crlink
