#include "app/log/LogLine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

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
    if (logCommentCount >= logCommentCapacity) return nullptr;
    if (!logComments[logCommentCount]) allocateLogComments();
    return logComments[logCommentCount++];
}

namespace {

void captureLine(char* capture, const char* format, va_list args)
{
    std::vsnprintf(capture, logCommentBytes, format, args);
    const size_t length = std::strlen(capture);
    if (length > 0 && capture[length - 1] == '\n') capture[length - 1] = '\0';
}

void writeLine(const char* path, bool echo, char* capture, const char* format, va_list args)
{
    if (path) {
        if (FILE* file = std::fopen(path, "a")) {
            va_list copy;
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
