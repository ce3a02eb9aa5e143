#include "mesh/PlyFileTextLines.h"

#include <cstdio>
#include <new>

#include "mesh/PlyFileInternal.h"

using namespace ply_detail;

static PlyLineReader& line_reader_of(PlyHandle* handle) {
    if (!handle->lines) {
        handle->lines = new (std::nothrow) PlyLineReader;
        if (!handle->lines) allocation_bombed(__LINE__);
    }
    return *handle->lines;
}

// Reads the next line into the reader's text; false at the end of the file
// with nothing read. Text never holds a NUL byte: a line with one is no text
// (a binary file, or a device of zeros) and fails. `limit` > 0 fails lines
// longer than that many characters (the first line of a file, which must be
// "ply").
static bool read_text_line(PlyHandle* handle, size_t limit, bool firstLine) {
    PlyLineReader& reader = line_reader_of(handle);
    FILE* stream = handle->stream;
    std::string& text = reader.text;
    text.clear();
    int c = getc_unlocked(stream);
    if (c == EOF) return false;
    ++reader.number;
    try {
        for (; c != EOF; c = getc_unlocked(stream)) {
            if (c == '\n') {
                if (!reader.carriageReturnEnds) break;
                c = ' ';
            } else if (c == '\r') {
                if (reader.carriageReturnEnds) break;
                // Before a newline it belongs to the line end.
                const int next = getc_unlocked(stream);
                if (next == '\n') break;
                if (next != EOF) ungetc(next, stream);
                if (firstLine) {
                    reader.carriageReturnEnds = true;
                    break;
                }
                c = ' ';
            } else if (c == '\0') {
                fail("line %lld holds a NUL byte: not a text line", reader.number);
            }
            if (limit > 0 && text.size() >= limit) fail("line %lld is too long", reader.number);
            text.push_back(char(c));
        }
    } catch (const std::bad_alloc&) {
        fail("line %lld is too long for the memory left", reader.number);
    }
    return true;
}

// Splits the reader's text into words separated by blanks and tabs; the
// pointers stay valid until the next line is read.
static void split_line_words(PlyLineReader& reader) {
    reader.split = reader.text;
    reader.words.clear();
    char* cursor = &reader.split[0];
    for (;;) {
        while (*cursor == ' ' || *cursor == '\t') ++cursor;
        if (!*cursor) break;
        PLY_APPEND(reader.words, cursor);
        while (*cursor && *cursor != ' ' && *cursor != '\t') ++cursor;
        if (!*cursor) break;
        *cursor++ = '\0';
    }
}

namespace ply_detail {

bool next_line_words(PlyHandle* handle, size_t limit, bool firstLine) {
    if (!read_text_line(handle, limit, firstLine)) return false;
    split_line_words(*handle->lines);
    return true;
}

}  // namespace ply_detail
