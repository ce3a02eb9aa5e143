// Reading binary element records in either byte order: values taken from the
// byte buffer, a whole run of an element's scalars at a time where the
// element's plan allows.

#include <cstdint>
#include <cstring>

#include "mesh/PlyFileByteBuffer.h"
#include "mesh/PlyFileInternal.h"
#include "mesh/PlyFileRecordPlan.h"
#include "mesh/PlyFileRecordReading.h"
#include "mesh/PlyFileValues.h"

using namespace ply_detail;

// ===========================================================================
// Type sizes and the host's byte order

void ply_detail::verify_type_sizes() {
    const int platformSizes[9] = {0, int(sizeof(char)), int(sizeof(short)), int(sizeof(int)),
                                  int(sizeof(unsigned char)), int(sizeof(unsigned short)),
                                  int(sizeof(unsigned int)), int(sizeof(float)), int(sizeof(double))};
    for (int code = 1; code <= 8; ++code) {
        if (typeTable[code].size != platformSizes[code]) fail("ply: Type sizes do not match built-in types");
    }
}

// ===========================================================================
// Binary values

// Checks a file type before its bytes are taken (unknown type names are
// refused with the header).
static void check_binary_type(int type) {
    if (!is_valid_type(type)) fail("get_binary_item: bad type = %d\n", type);
}

// The value of `bytes` (as they lie in the file) of a checked file type.
static inline PlyValue binary_value_of(const unsigned char* bytes, int type, bool reverse) {
    // The usual list counts and indices are taken without the general conversion.
    switch (type) {
    case PLY_TYPE_UCHAR: case PLY_TYPE_UINT8: return unsigned_value(*bytes);
    case PLY_TYPE_CHAR: case PLY_TYPE_INT8: return signed_value(int8_t(*bytes));
    case PLY_TYPE_INT: case PLY_TYPE_INT32: case PLY_TYPE_UINT: case PLY_TYPE_UINT32: {
        uint32_t v;
        memcpy(&v, bytes, 4);
        if (reverse) v = __builtin_bswap32(v);
        return typeTable[type].kind == KIND_SIGNED ? signed_value(int32_t(v)) : unsigned_value(v);
    }
    default:
        break;
    }
    unsigned char ordered[8];
    const int size = typeTable[type].size;
    memcpy(ordered, bytes, size);
    if (reverse) reverse_bytes(ordered, size);
    PlyValue value{};
    load_value(ordered, type, value);
    return value;
}

static inline PlyValue get_binary_item(PlyHandle* handle, int type) {
    check_binary_type(type);
    return binary_value_of(take_bytes(handle, typeTable[type].size), type, reverses_bytes(handle));
}

// Stores the file bytes of a checked file type as the memory type. Types of
// one family are copied (and reordered) without conversion: the common case
// of large binary files, and the one that keeps every bit of a NaN.
static void store_binary_value(unsigned char* destination, int memoryType, const unsigned char* bytes,
                               int fileType, bool reverse) {
    if (same_representation(fileType, memoryType)) {
        copy_value_bytes(destination, bytes, typeTable[fileType].size, reverse);
        return;
    }
    store_item(destination, memoryType, binary_value_of(bytes, fileType, reverse));
}

namespace {

// Skips `length` values of a checked file type, a buffer at a time.
void skip_binary_values(PlyHandle* handle, int fileType, long long length) {
    const size_t size = size_t(typeTable[fileType].size);
    const long long perTake = (long long)(PlyByteBuffer::capacity / size);
    while (length > 0) {
        const long long now = length < perTake ? length : perTake;
        take_bytes(handle, size_t(now) * size);
        length -= now;
    }
}

// Stores `count` values of a checked file type, as they lie in the file, one
// after another as the memory type. A family's values are copied whole.
void store_binary_values(unsigned char* destination, int memoryType, const unsigned char* bytes, int fileType,
                         bool reverse, long long count) {
    const int fileSize = typeTable[fileType].size;
    if (same_representation(fileType, memoryType) && !reverse) {
        memcpy(destination, bytes, size_t(count) * size_t(fileSize));
        return;
    }
    const int itemSize = ply_type_size(memoryType);
    const size_t stride = size_t(itemSize ? itemSize : 1);
    for (; count > 0; --count, destination += stride, bytes += fileSize)
        store_binary_value(destination, memoryType, bytes, fileType, reverse);
}

// Reads a binary list's items into a block whose address goes to
// destination + offset. The block is sized up front when the stream told how
// much data is left (a count the data cannot back fails before any
// allocation); otherwise it grows with the items read. Items are taken a
// buffer at a time.
void get_binary_list(PlyHandle* handle, size_t index, const PlyPropertyInfo& property, unsigned char* destination,
                     long long length, ListItems& lists) {
    check_binary_type(property.fileType);
    const int fileSize = typeTable[property.fileType].size;
    const long long bytesLeft = handle->io ? handle->io->bytesLeft : -1;
    if (bytesLeft >= 0 && length * fileSize > bytesLeft) read_failed(handle);  // no overflow: length < 2^31

    if (!destination) {
        skip_binary_values(handle, property.fileType, length);
        return;
    }
    if (length == 0) {
        store_pointer(destination + property.offset, nullptr);
        return;
    }
    const int itemSize = ply_type_size(property.memoryType);
    const size_t stride = size_t(itemSize ? itemSize : 1);
    const bool reverse = reverses_bytes(handle);
    const long long perTake = (long long)(PlyByteBuffer::capacity / size_t(fileSize));
    long long capacity = bytesLeft >= 0 || length <= 65536 ? length : 65536;
    unsigned char* items = lists.begin(index, destination + property.offset, size_t(capacity) * stride);
    for (long long item = 0; item < length;) {
        if (item == capacity) {
            capacity = capacity * 2 < length ? capacity * 2 : length;
            items = lists.grow(size_t(capacity) * stride);
        }
        const long long now = capacity - item < perTake ? capacity - item : perTake;
        const unsigned char* bytes = take_bytes(handle, size_t(now) * size_t(fileSize));
        store_binary_values(items + item * stride, property.memoryType, bytes, property.fileType, reverse, now);
        item += now;
    }
}

// Reads a list's count and items, wherever they go.
void get_binary_list_property(PlyHandle* handle, size_t index, unsigned char* destination, ListItems& lists) {
    const PlyPropertyInfo& property = handle->current->properties[index];
    PlyValue countValue = get_binary_item(handle, property.countFileType);
    const long long length = list_length_of(countValue, property.countFileType);
    if (length < 0) bad_list_count(handle, countValue.i);
    if (destination) store_list_count(destination, property, countValue, length);
    get_binary_list(handle, index, property, destination, length, lists);
}

// The plan for reading the current element. Elements with a type that has to
// fail as such are read value by value, so that the failure comes where the
// value is met.
const PlyRecordPlan& read_plan(PlyHandle* handle) {
    PlyRecordPlan& plan = *record_plan(handle->readPlan);
    const PlyElementInfo* element = handle->current;
    if (!start_plan(plan, element)) return plan;
    const bool reverse = reverses_bytes(handle);
    bool usable = true;
    for (size_t index = 0; index < element->properties.size() && usable; ++index) {
        const PlyPropertyInfo& property = element->properties[index];
        const bool stored = element->stored[index] != 0;
        const bool kept = stored || element->otherOffset != -1;
        if (!property.isList) {
            if (!is_valid_type(property.fileType) || (kept && !is_valid_type(property.memoryType))) {
                usable = false;
                break;
            }
            if (kept) add_scalar_step(plan, !stored, property.fileType, property.memoryType, property.offset, reverse);
            plan.runs.back().bytes += typeTable[property.fileType].size;
            continue;
        }
        if (!is_valid_type(property.countFileType) || !is_valid_type(property.fileType) ||
            (kept && (!is_valid_type(property.countMemoryType) || !is_valid_type(property.memoryType)))) {
            usable = false;
            break;
        }
        close_run(plan, (long long)index, usable);
    }
    if (usable) close_run(plan, -1, usable);
    plan.usable = usable;
    plan.plainList = false;
    if (usable && element->properties.size() == 1 && element->stored[0] && element->properties[0].isList) {
        const PlyPropertyInfo& list = element->properties[0];
        plan.plainList = typeTable[list.countFileType].kind != KIND_FLOAT &&
                         same_representation(list.fileType, list.memoryType);
    }
    return plan;
}

// One list of one family read into the record: the count and the items are
// taken without the general steps.
void get_plain_list_element(PlyHandle* handle, const PlyPropertyInfo& property, unsigned char* record,
                            ListItems& lists) {
    const bool reverse = reverses_bytes(handle);
    const PlyValue countValue =
        binary_value_of(take_bytes(handle, typeTable[property.countFileType].size), property.countFileType, reverse);
    const long long length = list_length_of(countValue, property.countFileType);
    if (length < 0) bad_list_count(handle, countValue.i);
    if (typeTable[property.countMemoryType].kind != KIND_FLOAT && typeTable[property.countMemoryType].size == 4)
        memcpy(record + property.countOffset, &countValue.i, 4);  // any length fits, signed or not
    else
        store_list_count(record, property, countValue, length);
    const int fileSize = typeTable[property.fileType].size;
    const long long bytes = length * fileSize;  // no overflow: length < 2^31
    if (bytes > (long long)PlyByteBuffer::capacity) {
        get_binary_list(handle, 0, property, record, length, lists);
        return;
    }
    const long long bytesLeft = handle->io->bytesLeft;
    if (bytesLeft >= 0 && bytes > bytesLeft) read_failed(handle);
    if (length == 0) {
        store_pointer(record + property.offset, nullptr);
        return;
    }
    unsigned char* items = lists.begin(0, record + property.offset, size_t(bytes));
    const unsigned char* source = take_bytes(handle, size_t(bytes));
    if (!reverse) {
        if (bytes == 12)
            memcpy(items, source, 12);  // a triangle of 32-bit indices, copied inline
        else
            memcpy(items, source, size_t(bytes));
        return;
    }
    for (long long item = 0; item < length; ++item, items += fileSize, source += fileSize)
        copy_value_bytes(items, source, fileSize, true);
}

// Stores one run's scalars from the bytes as they lie in the file.
void store_run(const PlyRecordPlan& plan, const PlyRecordPlan::Run& run, const unsigned char* bytes,
               unsigned char* record, unsigned char* otherBlock, bool reverse) {
    for (size_t s = run.firstStep; s < run.endStep; ++s) {
        const PlyRecordPlan::Step& step = plan.steps[s];
        unsigned char* destination = (step.inOtherBlock ? otherBlock : record) + step.recordOffset;
        const unsigned char* source = bytes + step.fileOffset;
        switch (step.kind) {
        case PlyRecordPlan::COPY: memcpy(destination, source, size_t(step.size)); break;
        case PlyRecordPlan::SWAP: copy_value_bytes(destination, source, step.size, true); break;
        case PlyRecordPlan::CONVERT:
            store_item(destination, step.memoryType, binary_value_of(source, step.fileType, reverse));
            break;
        }
    }
}

void get_planned_binary_element(PlyHandle* handle, const PlyRecordPlan& plan, unsigned char* record,
                                unsigned char* otherBlock, ListItems& lists) {
    const bool reverse = reverses_bytes(handle);
    const PlyElementInfo* element = plan.element;
    for (const PlyRecordPlan::Run& run : plan.runs) {
        if (run.bytes > 0) store_run(plan, run, take_bytes(handle, size_t(run.bytes)), record, otherBlock, reverse);
        if (run.list < 0) continue;
        const size_t index = size_t(run.list);
        get_binary_list_property(handle, index, destination_of(element, index, record, otherBlock), lists);
    }
}

}  // namespace

namespace ply_detail {

void get_binary_element(PlyHandle* handle, unsigned char* record, ListItems& lists) {
    const PlyElementInfo* element = handle->current;
    unsigned char* otherBlock = begin_element(element, record);
    const PlyRecordPlan& plan = read_plan(handle);
    if (plan.plainList) {
        get_plain_list_element(handle, element->properties[0], record, lists);
        return;
    }
    if (plan.usable) {
        get_planned_binary_element(handle, plan, record, otherBlock, lists);
        return;
    }

    const bool reverse = reverses_bytes(handle);
    for (size_t index = 0; index < element->properties.size(); ++index) {
        const PlyPropertyInfo& property = element->properties[index];
        unsigned char* destination = destination_of(element, index, record, otherBlock);
        if (!property.isList) {
            check_binary_type(property.fileType);
            const unsigned char* bytes = take_bytes(handle, typeTable[property.fileType].size);
            if (destination)
                store_binary_value(destination + property.offset, property.memoryType, bytes, property.fileType,
                                   reverse);
            continue;
        }
        get_binary_list_property(handle, index, destination, lists);
    }
}

bool get_fixed_binary_elements(PlyHandle* handle, unsigned char* records, int count, size_t stride) {
    const PlyElementInfo* element = handle->current;
    if (!element || element->otherOffset != -1) return false;
    const PlyRecordPlan& plan = read_plan(handle);
    if (!plan.usable || plan.runs.size() != 2 || plan.runs[0].list >= 0 || plan.runs[0].bytes == 0) return false;
    const PlyRecordPlan::Run& run = plan.runs[0];
    const size_t bytes = size_t(run.bytes);
    const bool reverse = reverses_bytes(handle);
    const bool oneCopy = run.endStep - run.firstStep == 1 && plan.steps[run.firstStep].kind == PlyRecordPlan::COPY;
    for (int done = 0; done < count;) {
        const unsigned char* source = take_bytes(handle, bytes);  // refills the buffer when it runs dry
        PlyByteBuffer* io = handle->io;
        const size_t held = (io->end - io->begin) / bytes;
        const size_t now = 1 + (held < size_t(count - done - 1) ? held : size_t(count - done - 1));
        io->begin += (now - 1) * bytes;
        if (io->bytesLeft >= 0) io->bytesLeft -= (long long)((now - 1) * bytes);
        unsigned char* record = records + size_t(done) * stride;
        if (oneCopy) {
            const PlyRecordPlan::Step& step = plan.steps[run.firstStep];
            for (size_t k = 0; k < now; ++k, record += stride, source += bytes)
                memcpy(record + step.recordOffset, source + step.fileOffset, size_t(step.size));
        } else {
            for (size_t k = 0; k < now; ++k, record += stride, source += bytes)
                store_run(plan, run, source, record, nullptr, reverse);
        }
        done += int(now);
    }
    return true;
}

}  // namespace ply_detail
