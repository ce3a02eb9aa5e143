#pragma once
// Text lines of any length, for the header and the ascii records.

#include <cstddef>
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
    bool carriageReturnEnds = false;
};

namespace ply_detail {

// The next line's words; false at the end of the file.
bool next_line_words(PlyHandle* handle, size_t limit = 0, bool firstLine = false);

}  // namespace ply_detail
