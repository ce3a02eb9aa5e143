/*
 * Turns the text of a lock file into vertex indices with the line each came from, and later checks
 * those indices against the mesh. The reader loads the whole file and hands it to the parser,
 * which appends to two parallel vectors, so entry k of one belongs to entry k of the other. The
 * range check is separate because it needs the vertex count, while the list can be filled before a
 * mesh exists. Errors go to the caller's sink and stop at the first bad word or index.
 */
#include "app/LockedVertexFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

namespace {

// A word as a message quotes it: a long one cut, bytes that do not print
// shown as '?'.
std::string quotedWord(const std::string& word)
{
    // Counts bytes, so a word of 41 or more shows its first 40 followed by three dots.
    const size_t longest = 40;
    std::string shown;
    for (size_t i = 0; i < word.size() && i < longest; i++) {
        const unsigned char c = (unsigned char)word[i];
        shown += c >= 0x20 && c < 0x7f ? char(c) : '?';
    }
    if (word.size() > longest) shown += "...";
    return "\"" + shown + "\"";
}

// Fixed ASCII set, independent of the locale. It includes the newline, which the parser therefore
// has to test for first.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

enum class WordValue { Index, NotAnIndex, BeyondAnyIndex };

// Accepts plain decimal digits, leading zeros included. On a refusal `index` holds a partial value
// that must not be used.
WordValue indexOf(const std::string& word, int64_t& index)
{
    index = 0;
    for (const char c : word) {
        if (c < '0' || c > '9') return WordValue::NotAnIndex;
        const int digit = c - '0';
        // Tests before multiplying, so the signed value cannot overflow. With 922337203685477580
        // read so far, a further 7 gives exactly the int64_t maximum and passes, while an 8 makes
        // the bound 922337203685477579 and is refused.
        if (index > (std::numeric_limits<int64_t>::max() - digit) / 10) return WordValue::BeyondAnyIndex;
        index = index * 10 + digit;
    }
    return WordValue::Index;
}

}  // namespace

bool parseLockedVertices(const std::string& text, const std::string& fileName, LockedVertexList& list,
                         mcflow::MessageSink& sink)
{
    // Remembered because the list may already hold entries; the warning below concerns what this
    // text added.
    const size_t before = list.indices.size();
    int line = 1;
    size_t at = 0;
    while (at < text.size()) {
        const char c = text[at];
        // Must come before the general space test, which would also match a newline and leave the
        // line count behind.
        if (c == '\n') {
            line++;
            at++;
        } else if (isSpace(c)) {
            at++;
        } else if (c == '#') {
            while (at < text.size() && text[at] != '\n') at++;
        } else {
            const size_t start = at;
            while (at < text.size() && !isSpace(text[at]) && text[at] != '#') at++;
            const std::string word = text.substr(start, at - start);
            int64_t index = 0;
            const WordValue value = indexOf(word, index);
            if (value == WordValue::NotAnIndex) {
                reportError(sink, "[Error] --lock \"%s\", line %d: %s is not a vertex index (a whole number from 0)\n",
                            fileName.c_str(), line, quotedWord(word).c_str());
                // Indices parsed before the bad word stay in the list, so a caller must not use it
                // after false.
                return false;
            }
            if (value == WordValue::BeyondAnyIndex) {
                reportError(sink, "[Error] --lock \"%s\", line %d: %s is beyond any vertex index\n", fileName.c_str(),
                            line, quotedWord(word).c_str());
                return false;
            }
            // Order and duplicates are kept as written; both vectors grow together.
            list.indices.push_back(index);
            list.lines.push_back(line);
        }
    }
    if (list.indices.size() == before)
        reportWarning(sink, "[Warning] --lock \"%s\": the file names no vertex: there is none to hold\n",
                      fileName.c_str());
    return true;
}

bool readLockedVertexFile(const std::string& fileName, LockedVertexList& list, mcflow::MessageSink& sink)
{
    std::FILE* file = std::fopen(fileName.c_str(), "rb");
    if (!file) {
        reportError(sink, "[Error] --lock \"%s\": the file cannot be opened (%s)\n", fileName.c_str(),
                    std::strerror(errno));
        return false;
    }
    std::string text;
    char buffer[1 << 16];
    size_t read = 0;
    while ((read = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, read);
    const bool failed = std::ferror(file) != 0;
    // Saved before fclose, which may itself change errno and so replace the reason of the read
    // failure.
    const int reason = errno;
    std::fclose(file);
    if (failed) {
        reportError(sink, "[Error] --lock \"%s\": the file cannot be read (%s)\n", fileName.c_str(),
                    std::strerror(reason));
        return false;
    }
    return parseLockedVertices(text, fileName, list, sink);
}

bool lockedVerticesWithin(const LockedVertexList& list, size_t vertexCount, const std::string& fileName,
                          const std::string& meshName, mcflow::MessageSink& sink)
{
    for (size_t k = 0; k < list.indices.size(); k++) {
        // The unsigned comparison covers both ends: a negative index would convert to a huge value
        // and fail as well.
        if (uint64_t(list.indices[k]) < uint64_t(vertexCount)) continue;
        reportError(sink,
                    "[Error] --lock \"%s\", line %d: vertex %lld is not one of the %zu vertices of the mesh in "
                    "\"%s\" (0 to %lld)\n",
                    fileName.c_str(), k < list.lines.size() ? list.lines[k] : 0, (long long)list.indices[k],
                    vertexCount, meshName.c_str(), (long long)vertexCount - 1);
        return false;
    }
    return true;
}

LockedVertexList& lockedVertexList()
{
    // Created on the first call and not deleted, so the reference stays valid even while static
    // objects are being destroyed at exit.
    static LockedVertexList* list = new LockedVertexList();
    return *list;
}
