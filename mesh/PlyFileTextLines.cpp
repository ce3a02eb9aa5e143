#include "mesh/PlyFileTextLines.h"

#include <cerrno>
#include <cstdio>
#include <new>

#include "mesh/PlyFileByteBuffer.h"
#include "mesh/PlyFileInternal.h"

using namespace ply_detail;

static PlyLineReader& line_reader_of(PlyHandle* handle) {
    if (!handle->lines) {
        handle->lines = new (std::nothrow) PlyLineReader;
        if (!handle->lines) out_of_memory(sizeof(PlyLineReader));
    }
    return *handle->lines;
}

// Reads the next line into the reader's text; false at the end of the file
// with nothing read. Text never holds a NUL byte: a line with one is no text
// (a binary file, or a device of zeros) and fails. A line longer than `limit`
// characters fails with the `tooLong` text.
static bool read_text_line(PlyHandle* handle, size_t limit, bool firstLine, const char* tooLong) {
    PlyLineReader& reader = line_reader_of(handle);
    std::string& text = reader.text;
    text.clear();
    int c = next_byte(handle);
    if (c == EOF) return false;
    ++reader.number;
    size_t endBytes = 0;  // of the line end
    try {
        for (; c != EOF; c = next_byte(handle)) {
            if (c == '\n') {
                if (!reader.carriageReturnEnds) {
                    endBytes = 1;
                    break;
                }
                c = ' ';
            } else if (c == '\r') {
                if (reader.carriageReturnEnds) {
                    endBytes = 1;
                    break;
                }
                // Before a newline it belongs to the line end.
                const int next = next_byte(handle);
                if (next == '\n') {
                    endBytes = 2;
                    break;
                }
                if (next != EOF) ungetc(next, handle->stream);
                if (firstLine) {
                    reader.carriageReturnEnds = true;
                    endBytes = 1;
                    break;
                }
                c = ' ';
            } else if (c == '\0') {
                fail("line %lld holds a NUL byte: not a text line", reader.number);
            }
            if (text.size() >= limit) fail(tooLong, reader.number, size_text(limit).c_str());
            text.push_back(char(c));
        }
    } catch (const std::bad_alloc&) {
        fail("line %lld is too long for the memory left", reader.number);
    }
    // Long reads of a regular file are never interrupted by a signal: the
    // check is asked every so often as well.
    reader.bytes += (long long)(text.size() + endBytes);
    handle->bytesSinceCheck += text.size() + endBytes;
    if (handle->bytesSinceCheck >= PlyByteBuffer::capacity) {
        handle->bytesSinceCheck = 0;
        check_interruption(handle);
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

int next_byte_after_end(PlyHandle* handle) {
    FILE* stream = handle->stream;
    int c = EOF;
    while (c == EOF && ferror(stream) && errno == EINTR) {
        clearerr(stream);
        check_interruption(handle);
        c = getc_unlocked(stream);
    }
    return c;
}

void check_interruption(const PlyHandle* handle) {
    const std::function<bool()>& interrupted = handle->readOptions.interrupted;
    if (interrupted && interrupted()) throw PlyInterrupted();
}

std::string size_text(size_t bytes) {
    const size_t megabyte = size_t(1) << 20;
    if (bytes >= megabyte && bytes % megabyte == 0) return std::to_string(bytes / megabyte) + " MB";
    return std::to_string(bytes) + " bytes";
}

bool next_element_line_words(PlyHandle* handle) {
    return next_line_words(handle, handle->readOptions.lineBytes, false,
                           "line %lld is longer than %s, the most an ascii element line may hold");
}

bool next_line_words(PlyHandle* handle, size_t limit, bool firstLine, const char* tooLong) {
    if (!read_text_line(handle, limit, firstLine, tooLong)) return false;
    split_line_words(*handle->lines);
    return true;
}

}  // namespace ply_detail
