/*
 * Reads one console line through fgets, using the presence of its newline to tell a whole line
 * from a cut one.
 */
#include "app/Viewer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

bool readConsoleLine(char* line, size_t capacity)
{
    if (capacity == 0 || !std::fgets(line, int(capacity), stdin)) return false;
    size_t length = std::strlen(line);
    const bool complete = length > 0 && line[length - 1] == '\n';
    // A last line ended by the end of input, without a newline, is still accepted.
    if (!complete && !std::feof(stdin)) {
        int c;
        while ((c = std::getchar()) != EOF && c != '\n') {
        }
        std::fprintf(stderr, "Input line too long (at most %zu characters): ignored\n", capacity - 2);
        return false;
    }
    while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r')) line[--length] = '\0';
    return true;
}
