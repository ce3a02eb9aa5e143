// libFuzzer target for the PLY reading path. The input's first byte chooses
// what is fuzzed; the rest is the file.
//
// Bit 2 clear: the PLY library. Bit 0 picks the stream (seekable memory
// stream, or a stream that cannot tell its size) and bit 1 how records are
// read (face lists in fresh blocks and one vertex at a time, or face lists in
// one reused buffer and vertices in runs of records). Every element is read
// the way the mesh reader does it (x, y, z and vertex_indices into caller
// records, everything else into other blocks or other elements); the
// vertices and faces are then written back in the same encoding, read again
// and compared bit for bit (ascii too: its values are written to read back
// exactly; a NaN only as a NaN).
//
// Bit 2 set: the whole mesh reader (read_triangle_mesh, with its
// triangulation), in float (bit 3 clear) or double, on the bytes as a regular
// file and through a pipe, opened by name as the program opens its input. A
// file that is read must be read the same through the pipe (a pipe may accept
// what a file refuses for its counts: elements without data bytes), and every
// triangle must refer to a vertex read. What was read is then written in the
// file's encoding with the types it declares and read again: the same
// vertices bit for bit (NaN as NaN), the same triangles, and the declared
// types kept (floating-point coordinates and integer face counts always, face
// indices when they hold every index).
//
// Failures of the library are thrown as PlyError, so a refused file is an
// ordinary outcome and only crashes, sanitizer reports, leaks, hangs and
// differences count as findings.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <string>

#include "mesh/PlyFile.h"
#include "mesh/TriangleMeshIO.h"

namespace {

// Bounds far below the reader's own, so that inputs of the fuzzer's length
// reach both refusals: a header beyond its bound, an ascii line beyond its.
PlyReadOptions fuzzBounds() {
    PlyReadOptions options;
    options.headerBytes = 8192;
    options.lineBytes = 6000;
    return options;
}

struct VertexRecord {
    float xyz[3];
    void* other;
};

struct FaceRecord {
    int32_t count;
    int32_t* items;
    void* other;
};

// What was read, for the write-back comparison.
struct ReadMesh {
    std::vector<float> coordinates;
    std::vector<std::vector<int32_t>> faces;
};

// A stream over a copy of the bytes that has no seek, as a pipe.
struct UnseekableBytes {
    std::vector<unsigned char> bytes;
    size_t at = 0;
};

ssize_t readUnseekable(void* cookie, char* buffer, size_t size) {
    UnseekableBytes* source = static_cast<UnseekableBytes*>(cookie);
    const size_t left = source->bytes.size() - source->at;
    const size_t now = size < left ? size : left;
    if (now > 0) std::memcpy(buffer, source->bytes.data() + source->at, now);
    source->at += now;
    return ssize_t(now);
}

int closeUnseekable(void* cookie) {
    delete static_cast<UnseekableBytes*>(cookie);
    return 0;
}

FILE* openInput(const uint8_t* data, size_t size, bool seekable, std::vector<unsigned char>& holder) {
    if (seekable) {
        holder.assign(data, data + size);
        if (holder.empty()) holder.push_back(0);  // fmemopen refuses a zero-size buffer
        FILE* stream = fmemopen(holder.data(), size ? size : 1, "rb");
        if (stream && size == 0) std::fgetc(stream);  // the stand-in byte is not part of the file
        return stream;
    }
    UnseekableBytes* source = new UnseekableBytes;
    source->bytes.assign(data, data + size);
    cookie_io_functions_t functions = {readUnseekable, nullptr, nullptr, closeUnseekable};
    FILE* stream = fopencookie(source, "rb", functions);
    if (!stream) delete source;
    return stream;
}

bool hasProperty(const PlyElementInfo* element, const char* name, bool list) {
    for (const PlyPropertyInfo& property : element->properties)
        if (std::strcmp(property.name, name) == 0 && (property.isList != 0) == list) return true;
    return false;
}

const PlyPropertyInfo facePropertyOf(int countFileType) {
    return PlyPropertyInfo{"vertex_indices", PLY_TYPE_INT, PLY_TYPE_INT, int(offsetof(FaceRecord, items)), 1,
                           countFileType, PLY_TYPE_INT, int(offsetof(FaceRecord, count))};
}

PlyPropertyInfo coordinateProperty(const char* name, int axis) {
    return PlyPropertyInfo{name, PLY_TYPE_FLOAT, PLY_TYPE_FLOAT, int(axis * sizeof(float)), 0, 0, 0, 0};
}

// Reads every element of the handle, face lists into fresh blocks or into one
// reused buffer. The records in flight are members so that an unwinding fatal
// exit leaves nothing unreleased.
class MeshElementReader {
public:
    MeshElementReader(PlyHandle* handle, bool reuseBuffer) : handle_(handle), reuseBuffer_(reuseBuffer) {}
    ~MeshElementReader() {
        releaseRecords();
        ply_free_list_buffer(&buffer_);
    }

    void readAll(ReadMesh& mesh) {
        const std::vector<PlyElementInfo*> elements = handle_->elements;
        for (PlyElementInfo* element : elements) {
            // A binary element without properties has no data; on a stream
            // that cannot tell its size its count is unbounded, so looping
            // over it only measures the count.
            if (element->properties.empty() && ply_file_type(handle_) != PLY_FILE_ASCII) continue;
            if (std::strcmp(element->name, "vertex") == 0)
                readVertices(element, mesh);
            else if (hasProperty(element, "vertex_indices", true))
                readFaces(element, mesh, std::strcmp(element->name, "face") == 0);
            else
                ply_get_other_element(handle_, element->name, element->count);
        }
    }

private:
    void readVertices(PlyElementInfo* element, ReadMesh& mesh) {
        const char* axes[3] = {"x", "y", "z"};
        for (int axis = 0; axis < 3; ++axis) {
            const PlyPropertyInfo property = coordinateProperty(axes[axis], axis);
            ply_select_property(handle_, element->name, &property);
        }
        set_ = ply_get_other_properties(handle_, element->name, int(offsetof(VertexRecord, other)));
        // Vertices come in runs of records at once on the reused-buffer path,
        // one record at a time otherwise.
        const int run = reuseBuffer_ ? 97 : 1;
        for (int index = 0; index < element->count; index += run) {
            const int count = std::min(run, element->count - index);
            vertices_.assign(size_t(count), VertexRecord{});
            if (count == 1)
                ply_get_element(handle_, vertices_.data());
            else
                ply_get_elements(handle_, vertices_.data(), count, sizeof(VertexRecord));
            for (const VertexRecord& vertex : vertices_)
                mesh.coordinates.insert(mesh.coordinates.end(), vertex.xyz, vertex.xyz + 3);
            releaseRecords();
        }
        ply_free_other_properties(set_);
        set_ = nullptr;
    }

    void readFaces(PlyElementInfo* element, ReadMesh& mesh, bool keep) {
        const PlyPropertyInfo property = facePropertyOf(PLY_TYPE_UCHAR);
        ply_select_property(handle_, element->name, &property);
        set_ = ply_get_other_properties(handle_, element->name, int(offsetof(FaceRecord, other)));
        for (int index = 0; index < element->count; ++index) {
            face_ = FaceRecord{};
            if (reuseBuffer_)
                ply_get_element_reusing(handle_, &face_, &buffer_);
            else
                ply_get_element(handle_, &face_);
            if (face_.count < 0 || (face_.count > 0) != (face_.items != nullptr)) std::abort();
            if (keep) mesh.faces.emplace_back(face_.items, face_.items + face_.count);
            releaseRecords();
        }
        ply_free_other_properties(set_);
        set_ = nullptr;
    }

    void releaseRecords() {
        for (VertexRecord& vertex : vertices_) ply_free_other_block(set_, vertex.other);
        vertices_.clear();
        ply_free_other_block(set_, face_.other);
        if (!reuseBuffer_) std::free(face_.items);  // otherwise the buffer's
        face_ = FaceRecord{};
    }

public:
    // After a failure the property set is still ours.
    void releaseSet() {
        releaseRecords();
        ply_free_other_properties(set_);
        set_ = nullptr;
    }

private:
    PlyHandle* handle_;
    bool reuseBuffer_;
    PlyListBuffer buffer_;
    PlyOtherPropertySet* set_ = nullptr;
    std::vector<VertexRecord> vertices_;
    FaceRecord face_{};
};

// Writes the mesh in `fileType` to memory and returns the bytes.
std::vector<unsigned char> writeMesh(const ReadMesh& mesh, int fileType) {
    char* buffer = nullptr;
    size_t size = 0;
    FILE* stream = open_memstream(&buffer, &size);
    if (!stream) std::abort();
    const char* names[2] = {"vertex", "face"};
    PlyHandle* handle = ply_attach_write(stream, 2, names, fileType);
    ply_element_count(handle, "vertex", int(mesh.coordinates.size() / 3));
    const char* axes[3] = {"x", "y", "z"};
    for (int axis = 0; axis < 3; ++axis) {
        const PlyPropertyInfo property = coordinateProperty(axes[axis], axis);
        ply_describe_property(handle, "vertex", &property);
    }
    ply_element_count(handle, "face", int(mesh.faces.size()));
    const PlyPropertyInfo face = facePropertyOf(PLY_TYPE_INT);
    ply_describe_property(handle, "face", &face);
    ply_header_complete(handle);
    ply_elements_setup(handle, "vertex");
    for (size_t v = 0; v + 3 <= mesh.coordinates.size(); v += 3) {
        VertexRecord record{{mesh.coordinates[v], mesh.coordinates[v + 1], mesh.coordinates[v + 2]}, nullptr};
        ply_write_element(handle, &record);
    }
    ply_elements_setup(handle, "face");
    for (const std::vector<int32_t>& corners : mesh.faces) {
        FaceRecord record{int32_t(corners.size()), const_cast<int32_t*>(corners.data()), nullptr};
        ply_write_element(handle, &record);
    }
    ply_close_handle(handle);
    std::vector<unsigned char> bytes(buffer, buffer + size);
    std::free(buffer);
    return bytes;
}

// Reads `bytes`; false when refused or ended by a fatal exit.
bool readMesh(const uint8_t* data, size_t size, bool seekable, bool reuseBuffer, ReadMesh& mesh, int* fileType) {
    std::vector<unsigned char> holder;
    FILE* stream = openInput(data, size, seekable, holder);
    if (!stream) return false;
    int elementCount = 0;
    char** elementNames = nullptr;
    PlyHandle* handle = nullptr;
    bool complete = false;
    try {
        handle = ply_parse_header(stream, &elementCount, &elementNames, fuzzBounds());
        if (!handle) {
            std::fclose(stream);
            return false;
        }
        *fileType = ply_file_type(handle);
        MeshElementReader reader(handle, reuseBuffer);
        try {
            reader.readAll(mesh);
            complete = true;
        } catch (const PlyError&) {
            reader.releaseSet();
        }
    } catch (const PlyError&) {
        if (!handle) std::fclose(stream);
    }
    ply_free_element_names(elementNames, elementCount);
    ply_close_handle(handle);
    return complete;
}

// What the mesh reader made of a file.
template <class Real>
struct MeshRead {
    int status = 0;
    std::vector<MeshVertex<Real>> vertices;
    std::vector<MeshTriangle> triangles;
    int fileType = 0;
};

template <class Real>
MeshRead<Real> readMeshFile(const std::string& name, MeshPropertyTypes* types = nullptr) {
    MeshRead<Real> read;
    // The reader's messages are not what the fuzzer looks at.
    mcflow::SilentSink sink;
    read.status = read_triangle_mesh(name.c_str(), read.vertices, read.triangles, read.fileType, sink, nullptr, types,
                                     fuzzBounds());
    return read;
}

// Equal bits, or both NaN (an ascii NaN keeps no payload).
template <class Real>
bool sameValues(const Real* a, const Real* b, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (std::memcmp(&a[i], &b[i], sizeof(Real)) != 0 && !(a[i] != a[i] && b[i] != b[i])) return false;
    return true;
}

// The bytes as a regular file of this process.
std::string writeScratchFile(const uint8_t* data, size_t size) {
    static const std::string name = "/tmp/ply_fuzz_" + std::to_string(getpid()) + ".ply";
    FILE* file = std::fopen(name.c_str(), "wb");
    if (!file) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
    std::fclose(file);
    return name;
}

// The bytes in a pipe whose writing end is closed; its name under /dev/fd
// opens the reading end again, as a FIFO given to the program would.
int pipeHolding(const uint8_t* data, size_t size) {
    int ends[2];
    if (pipe(ends) != 0) std::abort();
    if (size > size_t(fcntl(ends[1], F_GETPIPE_SZ))) std::abort();  // -max_len keeps inputs below a pipe's capacity
    for (size_t done = 0; done < size;) {
        const ssize_t now = write(ends[1], data + done, size - done);
        if (now <= 0) std::abort();
        done += size_t(now);
    }
    close(ends[1]);
    return ends[0];
}

template <class Real>
bool sameMesh(const MeshRead<Real>& a, const MeshRead<Real>& b, bool nanAsNan = false) {
    if (a.status != b.status || a.fileType != b.fileType || a.vertices.size() != b.vertices.size() ||
        a.triangles.size() != b.triangles.size())
        return false;
    if (!a.vertices.empty() && !(nanAsNan ? sameValues(a.vertices[0].coords, b.vertices[0].coords,
                                                      3 * a.vertices.size())
                                          : std::memcmp(a.vertices.data(), b.vertices.data(),
                                                        a.vertices.size() * sizeof(MeshVertex<Real>)) == 0))
        return false;
    return a.triangles.empty() ||
           std::memcmp(a.triangles.data(), b.triangles.data(), a.triangles.size() * sizeof(MeshTriangle)) == 0;
}

template <class Real>
void checkTriangles(const MeshRead<Real>& read) {
    for (const MeshTriangle& triangle : read.triangles)
        for (int32_t index : triangle.idx)
            if (index < 0 || size_t(index) >= read.vertices.size()) std::abort();
}

bool isRealType(int type) {
    return type == PLY_TYPE_FLOAT || type == PLY_TYPE_DOUBLE || type == PLY_TYPE_FLOAT32 || type == PLY_TYPE_FLOAT64;
}

bool isIntegerType(int type) { return ply_type_size(type) > 0 && !isRealType(type); }

// Writes what was read with the declared types, reads it again and compares.
template <class Real>
void checkWrittenBack(const MeshRead<Real>& read, const MeshPropertyTypes& types) {
    static const std::string name = "/tmp/ply_fuzz_back_" + std::to_string(getpid()) + ".ply";
    mcflow::SilentSink sink;
    if (write_ply_triangles(name.c_str(), read.vertices, read.triangles, nullptr, 0, read.fileType, sink, &types) != 1)
        std::abort();
    MeshPropertyTypes again;
    const MeshRead<Real> back = readMeshFile<Real>(name, &again);
    std::remove(name.c_str());
    if (back.status != 1 || !sameMesh(read, back, true)) std::abort();
    for (int axis = 0; axis < 3; ++axis)
        if (isRealType(types.coordinates[axis]) && again.coordinates[axis] != types.coordinates[axis]) std::abort();
    if (isIntegerType(types.faceCount) && again.faceCount != types.faceCount) std::abort();
    const bool indicesFit = isIntegerType(types.faceIndex) &&
                            (read.vertices.size() <= 128 || ply_type_size(types.faceIndex) >= 4 ||
                             (ply_type_size(types.faceIndex) == 2 && read.vertices.size() <= 32768));
    if (indicesFit && again.faceIndex != types.faceIndex) std::abort();
}

template <class Real>
void fuzzMeshReader(const uint8_t* data, size_t size) {
    MeshPropertyTypes types;
    const MeshRead<Real> fromFile = readMeshFile<Real>(writeScratchFile(data, size), &types);
    const int readEnd = pipeHolding(data, size);
    const MeshRead<Real> fromPipe = readMeshFile<Real>("/dev/fd/" + std::to_string(readEnd));
    close(readEnd);
    if (fromFile.status == 1) {
        checkTriangles(fromFile);
        if (!sameMesh(fromFile, fromPipe)) std::abort();
        checkWrittenBack(fromFile, types);
    }
    if (fromPipe.status == 1) checkTriangles(fromPipe);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    if ((data[0] & 4) != 0) {
        if ((data[0] & 8) != 0)
            fuzzMeshReader<double>(data + 1, size - 1);
        else
            fuzzMeshReader<float>(data + 1, size - 1);
        return 0;
    }
    const bool seekable = (data[0] & 1) == 0;
    const bool reuseBuffer = (data[0] & 2) != 0;
    ReadMesh mesh;
    int fileType = 0;
    if (!readMesh(data + 1, size - 1, seekable, reuseBuffer, mesh, &fileType)) return 0;
    const std::vector<unsigned char> written = writeMesh(mesh, fileType);
    ReadMesh again;
    int againType = 0;
    // Read back the other way, so that both ways must agree.
    if (!readMesh(written.data(), written.size(), true, !reuseBuffer, again, &againType)) std::abort();
    if (againType != fileType || again.faces != mesh.faces ||
        again.coordinates.size() != mesh.coordinates.size() ||
        (fileType == PLY_FILE_ASCII
             ? !sameValues(again.coordinates.data(), mesh.coordinates.data(), mesh.coordinates.size())
             : (!mesh.coordinates.empty() && std::memcmp(again.coordinates.data(), mesh.coordinates.data(),
                                                         mesh.coordinates.size() * sizeof(float)) != 0)))
        std::abort();
    return 0;
}
