/* SPDX-License-Identifier: MIT */
/*
 * File system calls as a troublesome file system answers them, linked into
 * test copies of a tool in place of the C library's.  Each acts only when its
 * variable is set, and is the kernel's call otherwise:
 *   CRTEST_FLOCK_ERROR=ENOLCK  every flock fails as on a file system that
 *                              refuses locks; =EINTR: as interrupted, always;
 *                              =EWOULDBLOCK: as if another process held
 *                              every lock.
 *   CRTEST_MADE_MEANWHILE=PATH the first open of PATH without O_CREAT (by
 *                              its folder and name, as openat(2) has it)
 *                              finds nothing, as if another process made
 *                              the file just after.
 */
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

int flock(int fd, int operation) {
    static const struct {
        const char* name;
        int error;
    } kErrors[] = {{"ENOLCK", ENOLCK}, {"EINTR", EINTR}, {"EWOULDBLOCK", EWOULDBLOCK}};
    const char* error = getenv("CRTEST_FLOCK_ERROR");
    for (size_t i = 0; error && i < sizeof kErrors / sizeof kErrors[0]; ++i) {
        if (strcmp(error, kErrors[i].name) == 0) {
            errno = kErrors[i].error;
            return -1;
        }
    }
    return (int)syscall(SYS_flock, fd, operation);
}

/* Whether `folder` and `name` are the file at `path`. */
static int names(int folder, const char* name, const char* path) {
    if (folder == AT_FDCWD || name[0] == '/') {
        return strcmp(name, path) == 0;
    }
    char link[64];
    char dir[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", folder);
    const ssize_t got = readlink(link, dir, sizeof dir - 1);
    if (got <= 0) {
        return 0;
    }
    const size_t length = (size_t)got;
    return strncmp(path, dir, length) == 0 && path[length] == '/' &&
           strcmp(path + length + 1, name) == 0;
}

static int open_file(int folder, const char* path, int flags, mode_t mode) {
    static int hidden;
    const char* made = getenv("CRTEST_MADE_MEANWHILE");
    if (made && !hidden && !(flags & O_CREAT) && names(folder, path, made)) {
        hidden = 1;
        errno = ENOENT;
        return -1;
    }
    return (int)syscall(SYS_openat, folder, path, flags, mode);
}

int openat(int folder, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = (flags & O_CREAT) ? (mode_t)va_arg(args, int) : 0;
    va_end(args);
    return open_file(folder, path, flags, mode);
}

int openat64(int folder, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = (flags & O_CREAT) ? (mode_t)va_arg(args, int) : 0;
    va_end(args);
    return open_file(folder, path, flags, mode);
}
