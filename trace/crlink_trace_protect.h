/* SPDX-License-Identifier: MIT */
/*
 * Files that the call trace (CRLINK_TRACE) must never be written into.
 *
 * A tool names here, before its first call of a libcrlink.h function, each
 * file that it reads or writes itself (a data file, a firmware image).  A
 * trace whose path names one of them, under any name, is refused with one
 * line on standard error, and the tool goes on untraced.  The file need not
 * exist yet: it is looked up again when the trace file is opened.  This is
 * a function of the call trace, not of the controller library.
 */
#ifndef CRLINK_TRACE_PROTECT_H
#define CRLINK_TRACE_PROTECT_H

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Protects the file at `path` (relative to the current directory) from the
 * trace.  A null or empty path is ignored.
 */
void crlink_trace_protect_file(const char* path);

#ifdef __cplusplus
}
#endif

#endif /* CRLINK_TRACE_PROTECT_H */
