/* SPDX-License-Identifier: MIT */
/*
 * File system calls as a troublesome file system answers them, linked into
 * test copies of a tool in place of the C library's.  Each acts only when its
 * variable is set, and is the kernel's call otherwise:
 *   CRTEST_FLOCK_ERROR=ENOLCK  every flock fails as on a file system that
 *                              refuses locks; =EINTR: as interrupted, always.
 *   CRTEST_MADE_MEANWHILE=PATH the first open of PATH without O_CREAT finds
 *                              nothing, as if another process made the file
 *                              just after.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

int flock(int fd, int operation) {
    const char* error = getenv("CRTEST_FLOCK_ERROR");
    if (error && strcmp(error, "ENOLCK") == 0) {
        errno = ENOLCK;
        return -1;
    }
    if (error && strcmp(error, "EINTR") == 0) {
        errno = EINTR;
        return -1;
    }
    return (int)syscall(SYS_flock, fd, operation);
}

static int open_file(const char* path, int flags, mode_t mode) {
    static int hidden;
    const char* made = getenv("CRTEST_MADE_MEANWHILE");
    if (made && !hidden && !(flags & O_CREAT) && strcmp(path, made) == 0) {
        hidden = 1;
        errno = ENOENT;
        return -1;
    }
    return (int)syscall(SYS_openat, AT_FDCWD, path, flags, mode);
}

int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = (flags & O_CREAT) ? (mode_t)va_arg(args, int) : 0;
    va_end(args);
    return open_file(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = (flags & O_CREAT) ? (mode_t)va_arg(args, int) : 0;
    va_end(args);
    return open_file(path, flags, mode);
}
