#pragma once

#include <cstdarg>

// Captured log lines: the set-up takes logComments[logCommentCount++] as the
// capture buffer of a line, and the mesh writer emits the first
// logCommentCount buffers as comments of every mesh it writes.
constexpr int logCommentCapacity = 33;
constexpr int logCommentBytes = 1024;
extern char* logComments[logCommentCapacity];
extern int logCommentCount;

// Allocates the capture buffers (idempotent) and empties them.
void allocateLogComments();

// Takes the next capture buffer (emptied), or null when all are in use or it
// cannot be allocated.
char* nextLogComment();

// Appends the formatted line to the file at `path` (when not null, opening and
// closing it for every line so earlier runs' lines stay; a file that cannot be
// opened or written, a full device among them, is named in a warning on
// standard error, once for a run of failing lines), prints it when `echo`
// is set, and formats it into `capture` (when not null, at most 1023
// characters, one trailing newline removed).
void logLine(const char* path, bool echo, char* capture, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// logLine without the file.
void echoLine(bool echo, char* capture, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
