// SPDX-License-Identifier: MIT
// The --list action: discovery only, then one line per attached controller.
#pragma once

#include <libcrlink.h>

#include <cstdio>

// Writes one line per filled entry of the kDeviceTableEntries entries of
// `devices` to `out`: its index and serial ("0  CC0001"), or "No controller
// attached" when every entry is empty.
void print_controller_list(const crlink_device_type* devices, std::FILE* out);

// Clears a device table, discovers the controllers into it and prints the
// list on standard output.  Opens nothing.
void list_controllers();
