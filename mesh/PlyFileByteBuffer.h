#pragma once
// Binary buffering: values are copied out of (or into) a block buffer so that
// large binary files cost one stream call per block, not per value.

#include <cstddef>

#include "mesh/PlyFile.h"

struct PlyByteBuffer {
    static constexpr size_t capacity = size_t(1) << 16;
    unsigned char* data = nullptr;
    size_t begin = 0;        // reading: first unconsumed byte
    size_t end = 0;          // reading: one past the last buffered byte; writing: bytes pending
    long long bytesLeft = -1;  // reading: bytes of data not yet consumed, -1 when the stream cannot tell
    bool writing = false;
};

namespace ply_detail {

// The handle's buffer, made with its block on first use.
PlyByteBuffer* byte_buffer_of(PlyHandle* handle);

// Refills the buffer so that it holds at least `size` unconsumed bytes.
PlyByteBuffer* refill_bytes(PlyHandle* handle, size_t size);

// The next `size` bytes of data (size <= capacity), contiguous in the buffer
// and consumed. The pointer stays valid until the next read.
inline const unsigned char* take_bytes(PlyHandle* handle, size_t size) {
    PlyByteBuffer* io = handle->io;
    if (__builtin_expect(!io || !io->data || io->end - io->begin < size, 0)) io = refill_bytes(handle, size);
    const unsigned char* bytes = io->data + io->begin;
    io->begin += size;
    if (io->bytesLeft >= 0) io->bytesLeft -= (long long)size;
    return bytes;
}

// Hands the pending output to the stream.
void flush_written_bytes(PlyHandle* handle);

// Appends `size` bytes (at most the capacity) to the pending output.
void write_bytes(PlyHandle* handle, const unsigned char* source, size_t size);

}  // namespace ply_detail
