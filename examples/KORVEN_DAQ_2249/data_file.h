// SPDX-License-Identifier: MIT
// The data file KORVEN_Data.txt: created, given its header line, closed, with
// every failure noticed.
#pragma once

#include <cstdio>
#include <string>

// Creates the file, or truncates it, as std::fopen(name, "w") does, but never
// on descriptors 0 to 2: with standard output closed, a file opened there
// would receive the tool's messages.  A symbolic link is followed, except in
// a folder that a group or others may write to, where a link is followed
// only when it belongs to this user or to the folder's owner
// (planted_links.h): a link planted there by another user would have the
// tool truncate a file of the link's choice.  Null on failure, with
// `reason` saying why (strerror, or the refused link).
std::FILE* create_data_file(const char* name, std::string& reason);

// Writes `line` and flushes it to the file.  Returns 0, or the errno of the
// failure.
int write_data_line(std::FILE* file, const char* line);

// Closes the file.  Returns 0, or the errno of the failure (data still
// buffered that could not be written included).
int close_data_file(std::FILE* file);
