/* SPDX-License-Identifier: MIT */
/*
 * with_entries ENTRY... -- PROGRAM [ARG...]
 *
 * Runs PROGRAM with this process's environment and each ENTRY added to it
 * as it is written, so that an entry may hold no '=' at all, which env(1)
 * cannot give.  For the lab-build tests of names typed in the environment.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

extern char** environ;

int main(int argc, char** argv) {
    int dashes = 1;
    while (dashes < argc && strcmp(argv[dashes], "--") != 0) {
        ++dashes;
    }
    if (dashes + 1 >= argc) {
        fprintf(stderr, "usage: with_entries ENTRY... -- PROGRAM [ARG...]\n");
        return 2;
    }
    size_t count = 0;
    while (environ[count]) {
        ++count;
    }
    /* The inherited entries, the dashes - 1 given ones and the closing null. */
    char** entries = calloc(count + (size_t)dashes, sizeof *entries);
    if (!entries) {
        perror("with_entries");
        return 2;
    }
    memcpy(entries, environ, count * sizeof *entries);
    for (int i = 1; i < dashes; ++i) {
        entries[count++] = argv[i];
    }
    execve(argv[dashes + 1], argv + dashes + 1, entries);
    perror(argv[dashes + 1]);
    return 127;
}
