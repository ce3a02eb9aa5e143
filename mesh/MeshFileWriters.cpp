// The OBJ, OFF and STL writers: OBJ and OFF as text whose every number is
// the shortest that reads back as the same double (std::to_chars), STL as
// binary; each written whole or not at all through OutputFile.

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "mesh/MeshFiles.h"
#include "mesh/OutputFile.h"
#include "mesh/PlyFile.h"

namespace mcflow {

namespace {

// Buffered output to a stream that keeps the first failure's reason.
class ByteOut {
public:
    // The spare 256 bytes let a number or keyword that crosses the capacity land without
    // reallocating; only a long comment can grow the buffer further.
    explicit ByteOut(FILE* stream) : stream_(stream) { buffer_.reserve(capacity + 256); }

    void text(const char* characters) { append(characters, std::strlen(characters)); }
    void text(const std::string& characters) { append(characters.data(), characters.size()); }
    void character(char c) {
        buffer_.push_back(c);
        if (buffer_.size() >= capacity) flush();
    }
    // Without a precision, std::to_chars gives the shortest digits that read back as the same
    // double, whatever the locale. The longest take 24 characters, as in -2.2250738585072014e-308,
    // so 32 suffice. It writes no terminating zero, hence the length from written.ptr.
    void real(double value) {
        char digits[32];
        const std::to_chars_result written = std::to_chars(digits, digits + sizeof digits, value);
        append(digits, size_t(written.ptr - digits));
    }
    // The longest value, -9223372036854775808, takes 20 characters.
    void integer(long long value) {
        char digits[24];
        const std::to_chars_result written = std::to_chars(digits, digits + sizeof digits, value);
        append(digits, size_t(written.ptr - digits));
    }
    void bytes(const void* data, size_t count) { append(static_cast<const char*>(data), count); }
    // Once reason_ is set, fwrite is no longer called and later output is dropped, so the writers
    // above this class need no checks of their own: they run to the end and close() tells whether
    // all went well.
    void flush() {
        if (!buffer_.empty() && reason_.empty() && std::fwrite(buffer_.data(), 1, buffer_.size(), stream_) != buffer_.size())
            reason_ = std::strerror(errno);
        // Emptied after a failure too, or the buffer would grow by the rest of the mesh.
        buffer_.clear();
    }
    // Flushes and closes the stream; the reason of the first failure, empty when none.
    std::string close() {
        flush();
        // stdio holds bytes back as well, so a full disk may show only in fclose. Clearing errno
        // first keeps an older error from being reported as this one's. An earlier reason wins,
        // since it is nearer the cause. To be called once, after all output: there is no
        // destructor that flushes.
        errno = 0;
        if (std::fclose(stream_) != 0 && reason_.empty()) reason_ = std::strerror(errno);
        stream_ = nullptr;
        return reason_;
    }

private:
    // The piece is added whole before the size is tested, so the buffer may pass the capacity by
    // one piece and is then written in one go.
    void append(const char* data, size_t count) {
        buffer_.append(data, count);
        if (buffer_.size() >= capacity) flush();
    }

    static constexpr size_t capacity = size_t(1) << 20;
    FILE* stream_;
    std::string buffer_;
    // Empty as long as nothing has failed; flush() and close() both test it.
    std::string reason_;
};

// A comment as one line: line breaks become blanks.
std::string commentLine(const char* comment) {
    // A break left in the text would start a line without the "# ", which a reader would parse as
    // mesh data. "\r\n" becomes two blanks.
    std::string line = comment;
    for (char& c : line)
        if (c == '\n' || c == '\r') c = ' ';
    return line;
}

void writeCommentLines(ByteOut& out, const char* const* comments, int commentCount) {
    for (int c = 0; c < commentCount; ++c) {
        if (comments[c] == nullptr) continue;
        out.text("# ");
        out.text(commentLine(comments[c]));
        out.character('\n');
    }
}

// The writers index colours by vertex, so a list of another length is treated as no colours at all
// rather than read past its end.
bool hasColours(const MeshAttributes* attributes, size_t vertexCount) {
    return attributes && !attributes->colours.empty() && attributes->colours.size() == vertexCount;
}

// The same guard for texture corners, which are indexed as 3 * triangle + corner.
bool hasTextureCorners(const MeshAttributes* attributes, size_t triangleCount) {
    return attributes && !attributes->cornerTexcoords.empty() &&
           attributes->cornerTexcoords.size() == 3 * triangleCount;
}

// Scales to 8 bits whatever colourLevels says, since channels are held as fractions: 0.5 gives
// 127.5 and rounds to 128. Real channels may lie outside 0 to 1, so 1.2 gives 306 and is held at
// 255.
int channelByte(double channel) {
    const double scaled = std::round(channel * 255.0);
    return scaled < 0 ? 0 : scaled > 255 ? 255 : int(scaled);
}

using Normals = std::vector<std::array<double, 3>>;

// Writes all "v" lines, then "vt", "vn" and "f". Faces refer to the others by their position in
// the file, so each list must go out complete and in its stored order.
void writeObj(ByteOut& out, const std::vector<MeshVertex<double>>& vertices,
              const std::vector<MeshTriangle>& triangles, const MeshAttributes* attributes, const Normals* normalList,
              const char* const* comments, int commentCount) {
    writeCommentLines(out, comments, commentCount);
    const bool coloured = hasColours(attributes, vertices.size());
    for (size_t v = 0; v < vertices.size(); ++v) {
        out.character('v');
        for (int axis = 0; axis < 3; ++axis) out.character(' '), out.real(vertices[v][axis]);
        // Only red, green and blue: the alpha channel is not written to OBJ.
        if (coloured)
            for (int channel = 0; channel < 3; ++channel) out.character(' '), out.real(attributes->colours[v][size_t(channel)]);
        out.character('\n');
    }
    const bool textured = hasTextureCorners(attributes, triangles.size());
    // Coordinates that no corner uses are written too; leaving them out would shift the indices in
    // the faces.
    if (textured)
        for (const std::array<double, 2>& t : attributes->texcoords) {
            out.text("vt ");
            out.real(t[0]);
            out.character(' ');
            out.real(t[1]);
            out.character('\n');
        }
    const bool normals = normalList != nullptr;
    if (normals)
        for (const std::array<double, 3>& n : *normalList) {
            out.text("vn");
            for (double value : n) out.character(' '), out.real(value);
            out.character('\n');
        }
    for (size_t t = 0; t < triangles.size(); ++t) {
        out.character('f');
        for (int corner = 0; corner < 3; ++corner) {
            // OBJ counts from 1. The index is widened before the addition so that the largest one
            // cannot overflow.
            const long long vertex = (long long)triangles[t][corner] + 1;
            out.character(' ');
            out.integer(vertex);
            // With vertex index 4 and texture index 6, a corner reads "5", "5/7", "5//5" or
            // "5/7/5", for neither, texture only, normals only and both. A corner without
            // coordinates (-1) drops its number but keeps the slash when a normal follows. There
            // is one normal a vertex, so the vertex number serves for both.
            const int32_t texture = textured ? attributes->cornerTexcoords[3 * t + size_t(corner)] : -1;
            if (texture >= 0 || normals) out.character('/');
            if (texture >= 0) out.integer((long long)texture + 1);
            if (normals) out.character('/'), out.integer(vertex);
        }
        out.character('\n');
    }
}

void writeOff(ByteOut& out, const std::vector<MeshVertex<double>>& vertices,
              const std::vector<MeshTriangle>& triangles, const MeshAttributes* attributes, const Normals* normalList,
              const char* const* comments, int commentCount) {
    const bool coloured = hasColours(attributes, vertices.size());
    const bool normals = normalList != nullptr;
    // The keyword tells a reader how many numbers follow each position, so it must be chosen by
    // the same two flags as the vertex lines below. It also has to come before the comments.
    out.text(coloured ? (normals ? "CNOFF\n" : "COFF\n") : (normals ? "NOFF\n" : "OFF\n"));
    writeCommentLines(out, comments, commentCount);
    out.integer((long long)vertices.size());
    out.character(' ');
    out.integer((long long)triangles.size());
    // The third count is that of the edges, which OFF readers do not rely on.
    out.text(" 0\n");
    for (size_t v = 0; v < vertices.size(); ++v) {
        for (int axis = 0; axis < 3; ++axis) {
            if (axis) out.character(' ');
            out.real(vertices[v][axis]);
        }
        // Normals go before colours on the line, although the C stands before the N in the
        // keyword.
        if (normals)
            for (double value : (*normalList)[v]) out.character(' '), out.real(value);
        if (coloured) {
            const int channels = attributes->alpha ? 4 : 3;
            for (int channel = 0; channel < channels; ++channel)
                out.character(' '), out.integer(channelByte(attributes->colours[v][size_t(channel)]));
        }
        out.character('\n');
    }
    for (const MeshTriangle& t : triangles) {
        out.character('3');
        // OFF counts vertices from 0, so unlike in OBJ the indices go out unchanged.
        for (int corner = 0; corner < 3; ++corner) out.character(' '), out.integer(t[corner]);
        out.character('\n');
    }
}

// Shifting gives the byte order STL asks for on any host: 0x01020304 goes out as 04 03 02 01.
void littleEndian(ByteOut& out, uint32_t value) {
    const unsigned char bytes[4] = {(unsigned char)(value), (unsigned char)(value >> 8), (unsigned char)(value >> 16),
                                    (unsigned char)(value >> 24)};
    out.bytes(bytes, 4);
}

void littleEndian(ByteOut& out, float value) {
    uint32_t bits;
    // Copying the bytes reads the float's bits without breaking the aliasing rules.
    std::memcpy(&bits, &value, sizeof bits);
    littleEndian(out, bits);
}

// The first vertex a float cannot hold (beyond its range), or -1.
long long firstBeyondFloat(const std::vector<MeshVertex<double>>& vertices) {
    // A coordinate of 1e39 is finite as a double but infinite as a float, whose range ends near
    // 3.4e38. Coordinates that are already infinite or NaN are passed over, as the conversion is
    // not what spoils them.
    for (size_t v = 0; v < vertices.size(); ++v)
        for (int axis = 0; axis < 3; ++axis)
            if (std::isfinite(vertices[v][axis]) && !std::isfinite(float(vertices[v][axis]))) return (long long)v;
    return -1;
}

void writeStl(ByteOut& out, const std::vector<MeshVertex<double>>& vertices,
              const std::vector<MeshTriangle>& triangles, const char* const* comments, int commentCount) {
    // The header must not start with "solid": readers take such a file for text.
    std::string header = "mcflow";
    for (int c = 0; c < commentCount; ++c)
        if (comments[c]) {
            header += " " + commentLine(comments[c]);
            break;
        }
    // Pads a short header with blanks and cuts a long one, so the 80 bytes written next always
    // exist.
    header.resize(80, ' ');
    out.bytes(header.data(), 80);
    // The cast loses nothing because write_mesh_file has refused larger counts before calling.
    littleEndian(out, uint32_t(triangles.size()));
    for (const MeshTriangle& t : triangles) {
        // The corners are rounded to float first and the normal is computed from the rounded ones,
        // so it fits the triangle as written. The differences and products are taken in double.
        float p[3][3];
        for (int c = 0; c < 3; ++c)
            for (int axis = 0; axis < 3; ++axis) p[c][axis] = float(vertices[size_t(t[c])][axis]);
        const double a[3] = {double(p[1][0]) - p[0][0], double(p[1][1]) - p[0][1], double(p[1][2]) - p[0][2]};
        const double b[3] = {double(p[2][0]) - p[0][0], double(p[2][1]) - p[0][1], double(p[2][2]) - p[0][2]};
        double n[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
        const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        // A triangle without area has length 0 and gets the normal (0, 0, 0); dividing would write
        // NaN.
        for (double& value : n) value = length > 0 && std::isfinite(length) ? value / length : 0.0;
        for (double value : n) littleEndian(out, float(value));
        for (int c = 0; c < 3; ++c)
            for (int axis = 0; axis < 3; ++axis) littleEndian(out, p[c][axis]);
        // Ends the record: 12 floats and these two bytes make 50, so 12 triangles give a file of
        // 80 + 4 + 600 = 684 bytes.
        const unsigned char attributeBytes[2] = {0, 0};
        out.bytes(attributeBytes, 2);
    }
}

// The normals to write: none unless the input had them; the file's own
// for an unmoved mesh where it gave one a vertex, else those of the surface
// written (into `recomputed`).
const Normals* writtenNormals(const std::vector<MeshVertex<double>>& vertices,
                              const std::vector<MeshTriangle>& triangles, const MeshAttributes* attributes,
                              WrittenNormals which, Normals& recomputed) {
    // The result points into `attributes` or to `recomputed`, so both must outlive the writing.
    // Given normals of another count, such as the empty list subdivide_attributes leaves, lead to
    // recomputation.
    if (!attributes || !attributes->normals) return nullptr;
    if (which == WrittenNormals::AsGiven && attributes->givenNormals.size() == vertices.size())
        return &attributes->givenNormals;
    recomputed = vertexNormals(vertices, triangles);
    return &recomputed;
}

// Returns the 0 of a failed write, so that a caller can report and leave in one statement.
int refuseWrite(const char* fileName, const std::string& reason, MessageSink& sink) {
    reportError(sink, "[Error] Could not write \"%s\": %s\n", fileName, reason.c_str());
    return 0;
}

}  // namespace

int write_mesh_file(const char* fileName, MeshFormat format, const std::vector<MeshVertex<double>>& vertices,
                    const std::vector<MeshTriangle>& triangles, const MeshAttributes* attributes,
                    const char* const* comments, int commentCount, const MeshFileInfo* like, MessageSink& sink,
                    TemporaryFileWatch* watch, WrittenNormals normals, const std::vector<double>* meanCurvature) {
    const char* name = fileName ? fileName : "";
    Normals recomputed;
    const Normals* normalList = nullptr;
    // Done before any file is opened, so running out of memory here leaves nothing to remove.
    try {
        normalList = writtenNormals(vertices, triangles, attributes, normals, recomputed);
    } catch (const std::bad_alloc&) {
        return refuseWrite(name, "not enough memory for its normals", sink);
    }
    if (format == MeshFormat::Ply) {
        // Without a PLY model whose encoding is in the known range, neither its encoding nor its
        // types are used.
        const bool likePly = like && like->format == MeshFormat::Ply && like->plyFileType >= PLY_FILE_ASCII &&
                             like->plyFileType <= PLY_FILE_BINARY_NATIVE;
        PlyVertexAttributes plyAttributes;
        plyAttributes.normals = normalList;
        if (hasColours(attributes, vertices.size())) {
            plyAttributes.colours = &attributes->colours;
            plyAttributes.alpha = attributes->alpha;
        }
        plyAttributes.meanCurvature = meanCurvature;
        return write_ply_triangles(name, vertices, triangles, comments, commentCount,
                                   likePly ? like->plyFileType : PLY_FILE_BINARY_NATIVE, sink,
                                   likePly ? &like->plyTypes : nullptr, watch, &plyAttributes);
    }
    if (format == MeshFormat::Stl) {
        // The count field has 32 bits, so 4294967295 triangles is the limit. Both STL checks come
        // before the file is opened.
        if (triangles.size() > std::numeric_limits<uint32_t>::max())
            return refuseWrite(name, std::to_string(triangles.size()) + " triangles do not fit an STL file's count",
                               sink);
        const long long beyond = firstBeyondFloat(vertices);
        if (beyond >= 0)
            return refuseWrite(name, "vertex " + std::to_string(beyond) +
                                         " lies beyond the range of float, the only type of STL coordinates",
                               sink);
    }
    OutputFile file;
    std::string reason;
    FILE* stream = file.open(name, watch, reason);
    if (stream == nullptr) return refuseWrite(name, reason, sink);
    ByteOut out(stream);
    try {
        if (format == MeshFormat::Obj)
            writeObj(out, vertices, triangles, attributes, normalList, comments, commentCount);
        if (format == MeshFormat::Off)
            writeOff(out, vertices, triangles, attributes, normalList, comments, commentCount);
        if (format == MeshFormat::Stl) writeStl(out, vertices, triangles, comments, commentCount);
    } catch (const std::bad_alloc&) {
        // The stream is closed before the file is discarded. Its own reason is ignored, since the
        // lack of memory is what gets reported.
        out.close();
        const bool removed = file.discard();
        return refuseWrite(name, std::string("not enough memory") + (removed ? "; the partial file is removed" : ""),
                           sink);
    }
    // Only a clean close shows that every byte was accepted, so commit() must come after it.
    reason = out.close();
    if (!reason.empty()) {
        // Half a mesh is worse than none: a reader would take it for the whole.
        const bool removed = file.discard();
        return refuseWrite(name, reason + (removed ? "; the partial file is removed" : ""), sink);
    }
    if (!file.commit(reason)) return refuseWrite(name, reason + "; the partial file is removed", sink);
    return 1;
}

int write_mesh_file(const char* fileName, const std::vector<MeshVertex<double>>& vertices,
                    const std::vector<MeshTriangle>& triangles, const MeshAttributes* attributes,
                    const char* const* comments, int commentCount, const MeshFileInfo* like, MessageSink& sink,
                    TemporaryFileWatch* watch, WrittenNormals normals, const std::vector<double>* meanCurvature) {
    MeshFormat format = MeshFormat::Ply;
    std::string reason;
    if (!meshFormatForWriting(fileName, format, reason))
        return refuseWrite(fileName ? fileName : "", reason, sink);
    return write_mesh_file(fileName, format, vertices, triangles, attributes, comments, commentCount, like, sink,
                           watch, normals, meanCurvature);
}

}  // namespace mcflow
