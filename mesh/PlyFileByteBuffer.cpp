/*
 * Moves binary data between the handle's stream and one 64 KiB block that serves either reading or
 * writing. When reading, begin and end bound the unconsumed bytes, and a refill runs only when a
 * take finds too few of them. When writing, end alone counts the pending bytes, which reach the
 * stream when the next value does not fit or on an explicit flush.
 */
#include "mesh/PlyFileByteBuffer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "mesh/PlyFileInternal.h"
#include "mesh/PlyFileRecordReading.h"
#include "mesh/PlyFileTextLines.h"

namespace ply_detail {

PlyByteBuffer* byte_buffer_of(PlyHandle* handle) {
    if (!handle->io) {
        PlyByteBuffer* io = new (std::nothrow) PlyByteBuffer;
        if (!io) out_of_memory(sizeof(PlyByteBuffer));
        handle->io = io;
    }
    if (!handle->io->data) handle->io->data = static_cast<unsigned char*>(PLY_MALLOC(PlyByteBuffer::capacity));
    return handle->io;
}

__attribute__((noinline)) PlyByteBuffer* refill_bytes(PlyHandle* handle, size_t size) {
    PlyByteBuffer* io = byte_buffer_of(handle);
    size_t held = io->end - io->begin;
    // Sliding the leftover bytes to the front overwrites the block, so pointers from earlier takes
    // go stale here.
    memmove(io->data, io->data + io->begin, held);
    io->begin = 0;
    io->end = held;
    while (io->end < size) {
        size_t got = fread(io->data + io->end, 1, PlyByteBuffer::capacity - io->end, handle->stream);
        io->end += got;
        // A signal that interrupts the read ends it short: what came is kept
        // and the rest read again.
        if (ferror(handle->stream) && errno == EINTR) {
            // The error flag is sticky: left set, it would make the next good read look
            // interrupted too.
            clearerr(handle->stream);
            check_interruption(handle);
            continue;
        }
        if (got == 0) read_failed(handle);
    }
    check_interruption(handle);
    return io;
}

void flush_written_bytes(PlyHandle* handle) {
    PlyByteBuffer* io = handle->io;
    if (!io || !io->writing || io->end == 0) return;
    const size_t pending = io->end;
    io->end = 0;  // a failed write is not tried again when the handle is closed
    if (fwrite(io->data, 1, pending, handle->stream) != pending)
        fail("PLY ERROR: fwrite() failed: %s", strerror(errno));
}

void write_bytes(PlyHandle* handle, const unsigned char* source, size_t size) {
    PlyByteBuffer* io = byte_buffer_of(handle);
    io->writing = true;
    // With 65530 bytes pending, 8 more exceed the 6 free, so the flush empties the block first.
    if (PlyByteBuffer::capacity - io->end < size) flush_written_bytes(handle);
    memcpy(io->data + io->end, source, size);
    io->end += size;
}

}  // namespace ply_detail
