/*
 * Loads a mesh file of any format into vertices, triangles and optional attributes. PLY goes
 * straight to its own reader; for the others the whole file is read into memory, parsed into a
 * polygon soup and triangulated, with texture corners carried along. Parsers signal bad input by
 * throwing MeshFormatError, which is turned here into a message to the sink, a failure kind and a
 * return of 0. The outputs are reset before reading starts.
 */
#include "mesh/MeshFiles.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "mesh/MeshFormatReaders.h"
#include "mesh/PlyFile.h"

namespace mesh_detail {

// Stops at the first bad coordinate and names it, as in "vertex 4 has the coordinate y = inf";
// vertices count from 0.
void refuseNonFiniteVertices(const std::vector<MeshVertex<double>>& vertices) {
    const char* axes[3] = {"x", "y", "z"};
    for (size_t v = 0; v < vertices.size(); ++v)
        for (int axis = 0; axis < 3; ++axis)
            if (!std::isfinite(vertices[v][axis]))
                throw MeshFormatError{MeshReadFailure::BadData, "vertex " + std::to_string(v) + " has the coordinate " +
                                                                    axes[axis] + " = " +
                                                                    std::to_string(vertices[v][axis]) +
                                                                    ", which is no finite number"};
}

}  // namespace mesh_detail

namespace mcflow {

namespace {

using mesh_detail::MeshFormatError;

// The whole file, read in blocks; a read that a signal interrupts is made
// again, and the interruption check is asked between blocks.
bool readWholeFile(const char* fileName, std::string& bytes, MessageSink& sink, MeshReadFailure& failure,
                   const PlyReadOptions& options) {
    FILE* stream = nullptr;
    bool interrupted = false;
    // Only an open broken off by a signal (EINTR) is tried again, and only while the caller's
    // check does not ask to stop. The assignment inside the condition remembers which of the two
    // ended the loop.
    do stream = std::fopen(fileName, "rb");
    while (!stream && errno == EINTR && !(interrupted = options.interrupted && options.interrupted()));
    // Saved at once, because fstat and fclose may change errno.
    int error = errno;
    struct stat info;
    // On some systems fopen succeeds on a directory and only reading fails; this reports it as a
    // file that cannot be opened.
    if (stream && fstat(fileno(stream), &info) == 0 && S_ISDIR(info.st_mode)) {
        std::fclose(stream);
        stream = nullptr;
        error = EISDIR;
    }
    if (!stream) {
        failure = interrupted ? MeshReadFailure::Interrupted : MeshReadFailure::CannotOpen;
        reportError(sink, "[Error] Could not open \"%s\" (%s)\n", fileName,
                    interrupted ? "the reading was interrupted" : std::strerror(error));
        return false;
    }
    const size_t block = size_t(1) << 20;
    std::string reason;
    try {
        // The size only serves to reserve memory: the loop reads to the end of the file whatever
        // it says, which also suits pipes.
        if (S_ISREG(info.st_mode) && info.st_size > 0) bytes.reserve(size_t(info.st_size));
        while (true) {
            if (options.interrupted && options.interrupted()) {
                failure = MeshReadFailure::Interrupted;
                reason = "the reading was interrupted";
                break;
            }
            const size_t before = bytes.size();
            // The string grows by a block and is cut back to what arrived. A file of 2.5 MiB takes
            // three reads, the last one short; one of exactly 1 MiB needs a second read that gets
            // 0 bytes and meets the end.
            bytes.resize(before + block);
            const size_t got = std::fread(&bytes[before], 1, block, stream);
            bytes.resize(before + got);
            if (got == block) continue;
            if (std::feof(stream)) break;
            // The bytes that came before the signal are kept, and the error flag is cleared so
            // that it does not colour the next check.
            if (std::ferror(stream) && errno == EINTR) {
                std::clearerr(stream);
                continue;
            }
            failure = MeshReadFailure::BadData;
            reason = std::strerror(errno);
            break;
        }
    } catch (const std::bad_alloc&) {
        failure = MeshReadFailure::BadData;
        reason = "not enough memory for the file";
    }
    std::fclose(stream);
    // An empty reason means success; each way of failing above sets one. After a failure `bytes`
    // may hold part of the file.
    if (reason.empty()) return true;
    reportError(sink, "[Error] Could not read \"%s\": %s\n", fileName, reason.c_str());
    return false;
}

int refuse(const char* fileName, MeshReadFailure kind, const std::string& reason, MeshReadFailure* failure,
           MessageSink& sink) {
    reportError(sink, "[Error] Could not read \"%s\": %s\n", fileName, reason.c_str());
    if (failure) *failure = kind;
    return 0;
}

// Texture corners of the triangles from those of the polygon corners.
void texturedCorners(const std::vector<int32_t>& polygonCorners, const std::vector<int64_t>& sources,
                     std::vector<int32_t>& triangleCorners) {
    // sources[c] is the polygon corner that triangle corner c came from. A quad split into (0, 1,
    // 2) and (0, 2, 3) has the sources 0, 1, 2, 0, 2, 3, so its four entries become six. A -1 is
    // copied like any other.
    triangleCorners.resize(sources.size());
    for (size_t c = 0; c < sources.size(); ++c) triangleCorners[c] = polygonCorners[size_t(sources[c])];
}

int readSoupFile(const char* fileName, MeshFormat format, std::vector<MeshVertex<double>>& vertices,
                 std::vector<MeshTriangle>& triangles, MeshAttributes* attributes, MessageSink& sink,
                 MeshReadFailure* failure, const PlyReadOptions& options) {
    std::string bytes;
    MeshReadFailure kind = MeshReadFailure::None;
    if (!readWholeFile(fileName, bytes, sink, kind, options)) {
        if (failure) *failure = kind;
        return 0;
    }
    mesh_detail::PolygonSoup soup;
    try {
        // Only the STL reader is given this flag, so the warning cannot appear for OBJ or OFF.
        bool trailing = false;
        if (format == MeshFormat::Obj) mesh_detail::readObjSoup(bytes, fileName, soup, sink);
        if (format == MeshFormat::Off) mesh_detail::readOffSoup(bytes, soup);
        if (format == MeshFormat::Stl) mesh_detail::readStlSoup(bytes, soup, trailing);
        if (trailing)
            reportWarning(sink, "[Warning] \"%s\" holds data after its declared triangles; it is ignored\n", fileName);
    } catch (const MeshFormatError& error) {
        return refuse(fileName, error.kind, error.reason, failure, sink);
    } catch (const std::bad_alloc&) {
        return refuse(fileName, MeshReadFailure::BadData, "not enough memory for its elements", failure, sink);
    }
    // Swapping with an empty string gives the memory back, which clear() need not do, before the
    // triangles need theirs.
    std::string().swap(bytes);
    if (soup.polygons.size() == 0)
        return refuse(fileName, MeshReadFailure::BadData,
                      soup.vertices.empty() ? "it holds no vertices and no faces" : "it holds no faces", failure,
                      sink);
    std::vector<int64_t> sources;
    const bool textured = !soup.cornerTexcoords.empty();
    try {
        // The corner sources are asked for only when there are texture corners to map.
        triangulate_polygons(soup.vertices, soup.polygons, triangles, sink, textured ? &sources : nullptr);
        // The move replaces the whole struct, so the texture corners have to be filled in after
        // it.
        if (attributes) {
            *attributes = std::move(soup.attributes);
            if (textured) texturedCorners(soup.cornerTexcoords, sources, attributes->cornerTexcoords);
        }
    } catch (const std::bad_alloc&) {
        return refuse(fileName, MeshReadFailure::BadData, "not enough memory for its triangles", failure, sink);
    }
    // Handed over last, so the caller's vertices stay empty if triangulation runs out of memory.
    vertices.swap(soup.vertices);
    return 1;
}

}  // namespace

int read_mesh_file(const char* fileName, std::vector<MeshVertex<double>>& vertices,
                   std::vector<MeshTriangle>& triangles, MeshAttributes* attributes, MeshFileInfo& info,
                   MessageSink& sink, MeshReadFailure* failure, const PlyReadOptions& options) {
    const char* name = fileName ? fileName : "";
    // Everything is reset first, so a failed read cannot leave an earlier mesh's vertices or
    // attributes behind. The format is set after the reset and stays known even when reading
    // fails.
    if (failure) *failure = MeshReadFailure::None;
    if (attributes) *attributes = MeshAttributes();
    info = MeshFileInfo();
    info.format = meshFormatForReading(name);
    vertices.clear();
    triangles.clear();
    if (info.format == MeshFormat::Ply)
        return read_triangle_mesh(name, vertices, triangles, info.plyFileType, sink, failure, &info.plyTypes,
                                  options, attributes);
    return readSoupFile(name, info.format, vertices, triangles, attributes, sink, failure, options);
}

}  // namespace mcflow
