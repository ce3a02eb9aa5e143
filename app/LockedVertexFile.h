#pragma once
// The file of `--lock <file>`: the indices of the input vertices to hold,
// whitespace-separated, each a whole number from 0; '#' starts a comment that
// runs to the end of its line. The messages name the file and the line.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/MessageSink.h"

struct LockedVertexList {
    std::vector<int64_t> indices;
    // The line (from 1) each index stands on.
    std::vector<int> lines;
};

// The indices of `text`, the contents of the file `fileName`, appended to
// `list`. Returns false, after an error to the sink naming the file, the line
// and the word, at the first word that is not a whole number from 0 (a sign,
// a point, an exponent or a letter) or that is beyond any vertex index. A
// text without an index gives a warning: nothing is held.
bool parseLockedVertices(const std::string& text, const std::string& fileName, LockedVertexList& list,
                         mcflow::MessageSink& sink);

// The file read whole and parsed; false after an error naming it and the
// system's reason when it cannot be opened or read (a missing file, a folder).
bool readLockedVertexFile(const std::string& fileName, LockedVertexList& list, mcflow::MessageSink& sink);

// Whether every index names one of the `vertexCount` vertices of the mesh in
// `meshName`; false after an error naming the file, the line and the index.
bool lockedVerticesWithin(const LockedVertexList& list, size_t vertexCount, const std::string& fileName,
                          const std::string& meshName, mcflow::MessageSink& sink);

// What `--lock` gave the run, read before the mesh (empty without it).
LockedVertexList& lockedVertexList();
