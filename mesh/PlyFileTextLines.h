#pragma once
// Text lines of any length, for the header and the ascii records.

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "mesh/PlyFile.h"

// The lines of one handle's header and ascii records, each read whole. The
// first line decides how lines end: a newline (with or without a carriage
// return before it; a carriage return elsewhere is a blank), or a lone
// carriage return.
struct PlyLineReader {
    std::string text;          // the last line without its end; carriage returns as blanks
    std::string split;         // the same line cut into words in place
    std::vector<char*> words;  // into split
    long long number = 0;      // lines read so far: the last one's number
    long long bytes = 0;       // bytes read so far, line ends included
    bool carriageReturnEnds = false;
};

namespace ply_detail {

// The next line's words; false at the end of the file. A line of more than
// `limit` characters (its end not counted) fails with `tooLong`, a format
// given the line number (%lld) and the limit as text (%s).
bool next_line_words(PlyHandle* handle, size_t limit, bool firstLine, const char* tooLong);

// The next ascii element line's words, within the options' line bound.
bool next_element_line_words(PlyHandle* handle);

// What follows an EOF of the handle's stream: EOF at its end or after an
// error, the next byte when a signal interrupted the read (which is tried
// again, after the interruption check).
int next_byte_after_end(PlyHandle* handle);

// The next byte of the handle's stream, or EOF.
inline int next_byte(PlyHandle* handle) {
    const int c = getc_unlocked(handle->stream);
    return __builtin_expect(c != EOF, 1) ? c : next_byte_after_end(handle);
}

// Asks the handle's interruption check; throws PlyInterrupted when it says stop.
void check_interruption(const PlyHandle* handle);

// A byte count as a message shows it: "16 MB", or "4096 bytes".
std::string size_text(size_t bytes);

}  // namespace ply_detail
