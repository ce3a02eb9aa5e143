#include "base/LogLine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

char* logComments[logCommentCapacity] = {};
int logCommentCount = 0;

void allocateLogComments()
{
    for (char*& buffer : logComments) {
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
    logCommentCount++;
    return buffer;
}

namespace {

void captureLine(char* capture, const char* format, va_list args)
{
    // A failed formatting leaves no defined text behind: capture nothing.
    if (std::vsnprintf(capture, logCommentBytes, format, args) < 0) capture[0] = '\0';
    const size_t length = std::strlen(capture);
    if (length > 0 && capture[length - 1] == '\n') capture[length - 1] = '\0';
}

// The log file that last failed: one warning for a run of lines to the same
// file that cannot take them, a new one when another file fails.
std::string lastFailedLog;

void warnOnce(const char* path, const char* what)
{
    if (lastFailedLog == path) return;
    lastFailedLog = path;
    std::fprintf(stderr, "[Warning] %s: %s (the run goes on without it)\n", what, path);
}

// Appends the line; the file is flushed and closed here, so that a full
// device or a write error shows as the line being lost.
void appendToFile(const char* path, const char* format, va_list args)
{
    FILE* file = std::fopen(path, "a");
    if (!file) {
        warnOnce(path, "Could not open log file for appending");
        return;
    }
    const bool written = std::vfprintf(file, format, args) >= 0;
    const bool flushed = std::fflush(file) == 0 && !std::ferror(file);
    const bool closed = std::fclose(file) == 0;
    if (!(written && flushed && closed))
        warnOnce(path, "Could not write to log file");
    else if (lastFailedLog == path)
        lastFailedLog.clear();
}

void writeLine(const char* path, bool echo, char* capture, const char* format, va_list args)
{
    if (path) {
        va_list copy;
        va_copy(copy, args);
        appendToFile(path, format, copy);
        va_end(copy);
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
