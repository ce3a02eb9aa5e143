// libFuzzer target for the PLY reader. The input's first byte chooses the
// stream (bit 0: seekable memory stream or a stream that cannot tell its
// size) and how records are read (bit 1: face lists in fresh blocks and one
// vertex at a time, or face lists in one reused buffer and vertices in runs
// of records); the rest is the file. Every element is read the way the mesh reader
// does it (x, y, z and vertex_indices into caller records, everything else
// into other blocks or other elements); binary vertices and faces are then
// written back in the same encoding, read again and compared bit for bit.
// Fatal conditions of the module reach a hook that unwinds back here, so a
// refused file is an ordinary outcome and only crashes, sanitizer reports,
// leaks and round-trip differences count as findings.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mesh/PlyFile.h"

namespace {

struct FatalExit {
    int status;
};

[[noreturn]] void unwindFatalExit(int status) { throw FatalExit{status}; }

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
    // After an unwinding exit the property set is still ours.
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
        handle = ply_parse_header(stream, &elementCount, &elementNames);
        if (!handle) {
            std::fclose(stream);
            return false;
        }
        *fileType = ply_file_type(handle);
        MeshElementReader reader(handle, reuseBuffer);
        try {
            reader.readAll(mesh);
            complete = true;
        } catch (const FatalExit&) {
            reader.releaseSet();
        }
    } catch (const FatalExit&) {
        if (!handle) std::fclose(stream);
    }
    ply_free_element_names(elementNames, elementCount);
    ply_close_handle(handle);
    return complete;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const PlyExitHook installed = ply_set_exit_hook(unwindFatalExit);
    (void)installed;
    if (size == 0) return 0;
    const bool seekable = (data[0] & 1) == 0;
    const bool reuseBuffer = (data[0] & 2) != 0;
    ReadMesh mesh;
    int fileType = 0;
    if (!readMesh(data + 1, size - 1, seekable, reuseBuffer, mesh, &fileType)) return 0;
    if (fileType == PLY_FILE_ASCII) return 0;  // "%g " keeps six digits only

    const std::vector<unsigned char> written = writeMesh(mesh, fileType);
    ReadMesh again;
    int againType = 0;
    // Read back the other way, so that both ways must agree.
    if (!readMesh(written.data(), written.size(), true, !reuseBuffer, again, &againType)) std::abort();
    if (againType != fileType || again.faces != mesh.faces ||
        again.coordinates.size() != mesh.coordinates.size() ||
        (!mesh.coordinates.empty() && std::memcmp(again.coordinates.data(), mesh.coordinates.data(),
                                                  mesh.coordinates.size() * sizeof(float)) != 0))
        std::abort();
    return 0;
}
