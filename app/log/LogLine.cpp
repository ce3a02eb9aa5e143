/*
 * Formats one printf-style line for up to three destinations: a log file, standard output and a
 * capture buffer. The two variadic entry points share writeLine, and echoLine passes a null path
 * to skip the file. Capture buffers come from a fixed pool, where logCommentCount is both the
 * number in use and the index of the next.
 */
#include "app/log/LogLine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

char* logComments[logCommentCapacity] = {};
int logCommentCount = 0;

void allocateLogComments()
{
    for (char*& buffer : logComments) {
        // A repeated call keeps the buffers it finds and only empties them, so pointers handed out
        // earlier stay valid but their text is gone.
        if (!buffer) buffer = static_cast<char*>(std::calloc(logCommentBytes, 1));
        if (buffer) buffer[0] = '\0';
    }
    logCommentCount = 0;
}

char* nextLogComment()
{
    if (logCommentCount < 0 || logCommentCount >= logCommentCapacity) return nullptr;
    char*& buffer = logComments[logCommentCount];
    // Allocating the missing buffer alone keeps the lines captured so far.
    if (!buffer) buffer = static_cast<char*>(std::calloc(logCommentBytes, 1));
    if (!buffer) return nullptr;
    buffer[0] = '\0';
    // Counted only once the buffer exists, so a failed allocation leaves the count as it was.
    logCommentCount++;
    return buffer;
}

namespace {

void captureLine(char* capture, const char* format, va_list args)
{
    // A failed formatting leaves no defined text behind: capture nothing.
    if (std::vsnprintf(capture, logCommentBytes, format, args) < 0) capture[0] = '\0';
    const size_t length = std::strlen(capture);
    // A line cut to the buffer size has lost its final newline, so its last character stays.
    if (length > 0 && capture[length - 1] == '\n') capture[length - 1] = '\0';
}

void writeLine(const char* path, bool echo, char* capture, const char* format, va_list args)
{
    if (path) {
        if (FILE* file = std::fopen(path, "a")) {
            va_list copy;
            // Formatting uses up a va_list, so each destination works on its own copy.
            va_copy(copy, args);
            std::vfprintf(file, format, copy);
            va_end(copy);
            std::fclose(file);
        } else {
            std::fprintf(stderr, "[Warning] Could not open log file for appending: %s\n", path);
        }
    }
    if (echo) {
        va_list copy;
        va_copy(copy, args);
        std::vprintf(format, copy);
        va_end(copy);
    }
    if (capture) {
        va_list copy;
        va_copy(copy, args);
        captureLine(capture, format, copy);
        va_end(copy);
    }
}

}  // namespace

void logLine(const char* path, bool echo, char* capture, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    writeLine(path, echo, capture, format, args);
    va_end(args);
}

void echoLine(bool echo, char* capture, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    writeLine(nullptr, echo, capture, format, args);
    va_end(args);
}
