// Writing: the header from the handle's elements and comments, then each
// element's records from the caller's, in ascii or either binary byte order.

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

#include "mesh/PlyFileByteBuffer.h"
#include "mesh/PlyFileInternal.h"
#include "mesh/PlyFileRecordPlan.h"
#include "mesh/PlyFileValues.h"

using namespace ply_detail;

// Stores the value as the file type in host byte order in a scratch array, reverses it there if
// the file's order differs, and passes the bytes on. An invalid type stops at save_value, before
// the code indexes typeTable.
static void write_binary_item(PlyHandle* handle, int type, const PlyValue& value) {
    unsigned char bytes[8];
    if (!save_value(bytes, type, value)) fail("write_binary_item: bad type = %d\n", type);
    const int size = typeTable[type].size;
    if (reverses_bytes(handle)) reverse_bytes(bytes, size);
    write_bytes(handle, bytes, size);
}

// fprintf returns the number of characters written, or a negative number on failure. Every caller
// here prints at least one character, so zero counts as a failure too. Success only means that the
// stream took the text: output is buffered, so a full disk may show up only when the stream is
// flushed or closed.
static void check_printed(int printed) {
    if (printed <= 0) fail("PLY ERROR: fprintf() failed: %s", strerror(errno));
}

// The shortest text that reads back as the value in its type (fixed or
// exponent notation, whichever is shorter): a float property is written as
// the float it holds, so that a reader of floats gets the same bits, a double
// as the double.
static void write_ascii_real(FILE* stream, int type, double value) {
    char text[64];
    // A 4-byte type is narrowed first so that the float overload of to_chars runs: 0.1f gives
    // "0.1", while the same value widened to double would give "0.10000000149011612". One byte of
    // the array is held back because to_chars writes no terminator, and fprintf needs one.
    const std::to_chars_result written = typeTable[type].size == 4
                                             ? std::to_chars(text, text + sizeof text - 1, to_float(value))
                                             : std::to_chars(text, text + sizeof text - 1, value);
    if (written.ec != std::errc()) fail("write_ascii_item: the value %g cannot be written\n", value);
    *written.ptr = '\0';
    check_printed(fprintf(stream, "%s ", text));
}

// The kind of the file type, not of the memory type, decides which member of the value is printed,
// so that member must be filled even when the two types differ in kind. Each item ends in a blank,
// which separates it from the next one on the line.
static void write_ascii_item(FILE* stream, int type, const PlyValue& value) {
    if (!is_valid_type(type)) fail("write_ascii_item: bad type = %d\n", type);
    switch (typeTable[type].kind) {
    case KIND_SIGNED: check_printed(fprintf(stream, "%d ", value.i)); break;
    case KIND_UNSIGNED: check_printed(fprintf(stream, "%u ", value.u)); break;
    default: write_ascii_real(stream, type, value.d); break;
    }
}

// Writes the type's name for a property line. The code comes from the caller's property
// description, so it is checked before it is used as an index into typeTable.
static void write_scalar_type(FILE* stream, int code) {
    if (!is_valid_type(code)) fail("write_scalar_type: bad data code = %d\n", code);
    check_printed(fprintf(stream, "%s", typeTable[code].name));
}

// ===========================================================================
// Opening for writing

PlyHandle* ply_attach_write(FILE* stream, int elementCount, const char* const* elementNames, int fileType) {
    // The handle is then used in a fixed order: counts, properties, comments and obj_info first,
    // then ply_header_complete, then ply_elements_setup and the records of each element in turn. A
    // null stream gives null before anything is allocated.
    if (!stream) return nullptr;
    verify_type_sizes();
    PlyHandle* handle = new_handle();
    handle->stream = stream;
    // Native order becomes an explicit encoding here, because the switch in ply_header_complete
    // knows only ascii, big-endian and little-endian. Any other code is kept as it is and fails
    // there.
    handle->fileType = fileType == PLY_FILE_BINARY_NATIVE ? nativeBinaryType : fileType;
    handle->version = 1.0f;
    handle->writing = true;
    for (int index = 0; index < elementCount; ++index)
        add_element(handle, new_element(elementNames[index], 0));
    return handle;
}

PlyHandle* ply_open_write(const char* fileName, int elementCount, const char* const* elementNames, int fileType,
                          float* version) {
    // Binary mode is used for ascii files too: text mode on Windows would turn each "\n" byte into
    // two and so corrupt binary records. An existing file of this name is emptied.
    FILE* stream = fopen(fileName, "wb");
    if (!stream) return nullptr;
    PlyHandle* handle = ply_attach_write(stream, elementCount, elementNames, fileType);
    if (version) *version = handle->version;
    return handle;
}

// ===========================================================================
// The header

void ply_element_count(PlyHandle* handle, const char* elementName, int count) {
    // The count goes into the header as given, so it must be set before ply_header_complete and
    // must equal the number of records written later, which ply_write_element does not count.
    PlyElementInfo* element = find_element_by_name(handle, elementName);
    // This relies on fail not returning, since the next statement dereferences the element.
    if (!element) fail("ply_element_count: can't find element '%s'\n", elementName ? elementName : "");
    element->count = count;
}

// The order of the calls is the order of the properties in both the header and the records. An
// unknown element is only reported on stderr and the property dropped, whereas ply_element_count
// fails in that case.
void ply_describe_property(PlyHandle* handle, const char* elementName, const PlyPropertyInfo* property) {
    PlyElementInfo* element = find_element_by_name(handle, elementName);
    if (!element) {
        fprintf(stderr, "ply_describe_property: can't find element '%s'\n", elementName ? elementName : "");
        return;
    }
    append_property(element, *property, 1);
    // A record plan is derived from the property list, so one made before this call would lack the
    // new property.
    forget_record_plans(handle);
}

// A null comment is kept as an empty one, so the header loop never hands a null pointer to "%s".
// Only comments added before ply_header_complete are written.
void ply_add_comment(PlyHandle* handle, const char* comment) {
    PLY_APPEND(handle->comments, PLY_STRDUP(comment ? comment : ""));
}

void ply_add_obj_info(PlyHandle* handle, const char* objInfo) {
    PLY_APPEND(handle->objInfo, PLY_STRDUP(objInfo ? objInfo : ""));
}

// The encoding is checked before the first byte goes out, so a bad file type leaves the stream
// untouched. Elements and properties are printed in list order, and ply_write_element walks the
// same property list, which keeps the records in step with what the header declares.
void ply_header_complete(PlyHandle* handle) {
    FILE* stream = handle->stream;
    const char* formatLine = nullptr;
    switch (handle->fileType) {
    case PLY_FILE_ASCII: formatLine = "format ascii 1.0\n"; break;
    case PLY_FILE_BINARY_BE: formatLine = "format binary_big_endian 1.0\n"; break;
    case PLY_FILE_BINARY_LE: formatLine = "format binary_little_endian 1.0\n"; break;
    default: fail("ply_header_complete: bad file type = %d\n", handle->fileType);
    }
    check_printed(fprintf(stream, "ply\n"));
    check_printed(fprintf(stream, "%s", formatLine));
    for (const char* comment : handle->comments) check_printed(fprintf(stream, "comment %s\n", comment));
    for (const char* text : handle->objInfo) check_printed(fprintf(stream, "obj_info %s\n", text));
    for (const PlyElementInfo* element : handle->elements) {
        check_printed(fprintf(stream, "element %s %d\n", element->name, element->count));
        for (const PlyPropertyInfo& property : element->properties) {
            // A list line names the count's type before the items' type, as in "property list
            // uchar int vertex_indices"; the records hold them in the same order.
            if (property.isList) {
                check_printed(fprintf(stream, "property list "));
                write_scalar_type(stream, property.countFileType);
                check_printed(fprintf(stream, " "));
                write_scalar_type(stream, property.fileType);
                check_printed(fprintf(stream, " %s\n", property.name));
            } else {
                check_printed(fprintf(stream, "property "));
                write_scalar_type(stream, property.fileType);
                check_printed(fprintf(stream, " %s\n", property.name));
            }
        }
    }
    check_printed(fprintf(stream, "end_header\n"));
}

// Selects the element whose layout the following ply_write_element calls use. The elements must be
// set up in header order, because a reader finds records only by their position.
void ply_elements_setup(PlyHandle* handle, const char* elementName) {
    PlyElementInfo* element = find_element_by_name(handle, elementName);
    if (!element) fail("ply_elements_setup: can't find element '%s'\n", elementName ? elementName : "");
    handle->current = element;
}

// ===========================================================================
// Records

namespace {

// A list field in the record holds a pointer to the items, not the items themselves. It is copied
// out with memcpy because the offset comes from the caller and need not be aligned for a pointer.
const unsigned char* load_pointer(const unsigned char* source) {
    const unsigned char* pointer;
    memcpy(&pointer, source, sizeof(void*));
    return pointer;
}

// Here fileType is the property's type code, while handle->fileType is the encoding of the whole
// file.
void write_value(PlyHandle* handle, int fileType, const PlyValue& value) {
    if (handle->fileType == PLY_FILE_ASCII)
        write_ascii_item(handle->stream, fileType, value);
    else
        write_binary_item(handle, fileType, value);
}

// Writes the value at `source` (of the memory type) as the file type. Binary
// values of one family are copied bit for bit, as on reading.
void write_stored_value(PlyHandle* handle, int fileType, const unsigned char* source, int memoryType) {
    if (handle->fileType != PLY_FILE_ASCII && same_representation(fileType, memoryType)) {
        unsigned char bytes[8];
        const int size = typeTable[fileType].size;
        copy_value_bytes(bytes, source, size, reverses_bytes(handle));
        write_bytes(handle, bytes, size);
        return;
    }
    // The remaining cases go through a PlyValue: read as the memory type, written as the file
    // type. A double in memory declared as float in the file is read as 8 bytes and written as 4.
    write_value(handle, fileType, get_stored_item(source, memoryType));
}

// Room for `size` bytes (at most the buffer's capacity) at the end of the
// pending binary output.
unsigned char* output_room(PlyHandle* handle, size_t size) {
    PlyByteBuffer* io = byte_buffer_of(handle);
    io->writing = true;
    // Pending bytes go out first when the rest of the buffer is too small; a request above the
    // capacity would not fit even then. The end is advanced before the caller has written
    // anything, so the whole room must be filled before the next call, which may flush it.
    if (PlyByteBuffer::capacity - io->end < size) flush_written_bytes(handle);
    unsigned char* room = io->data + io->end;
    io->end += size;
    return room;
}

// The plan for writing the current element in a binary file. Only elements
// whose every property comes from the caller's record with valid types have
// one; the others are written value by value, with their checks.
const PlyRecordPlan& write_plan(PlyHandle* handle) {
    PlyRecordPlan& plan = *record_plan(handle->writePlan);
    const PlyElementInfo* element = handle->current;
    // A false result means the plan is used as it stands, so the work below is not repeated for
    // each record.
    if (!start_plan(plan, element)) return plan;
    const bool reverse = reverses_bytes(handle);
    bool usable = true;
    for (size_t index = 0; index < element->properties.size() && usable; ++index) {
        const PlyPropertyInfo& property = element->properties[index];
        // A property outside the caller's record needs the other block, which a plan does not
        // cover. Invalid types are left to the value-by-value path, whose checks report them.
        if (!element->stored[index] || !is_valid_type(property.fileType) || !is_valid_type(property.memoryType)) {
            usable = false;
            break;
        }
        if (!property.isList) {
            add_scalar_step(plan, false, property.fileType, property.memoryType, property.offset, reverse);
            // A run is measured in file bytes: three doubles in memory written as floats add 12,
            // not 24.
            plan.runs.back().bytes += typeTable[property.fileType].size;
            continue;
        }
        if (!is_valid_type(property.countFileType) || !is_valid_type(property.countMemoryType)) {
            usable = false;
            break;
        }
        // A list's length changes from record to record, so offsets after it cannot be fixed in
        // advance. The list therefore ends the current run, and later scalars are counted from the
        // start of a new one.
        close_run(plan, (long long)index, usable);
    }
    if (usable) close_run(plan, -1, usable);
    plan.usable = usable;
    plan.plainList = false;
    // An element that is a single list, as faces often are, gets a shorter path when its counts
    // are integers and its items need no conversion beyond a byte swap.
    if (usable && element->properties.size() == 1 && element->properties[0].isList) {
        const PlyPropertyInfo& list = element->properties[0];
        plan.plainList = typeTable[list.countFileType].kind != KIND_FLOAT &&
                         typeTable[list.countMemoryType].kind != KIND_FLOAT &&
                         same_representation(list.fileType, list.memoryType);
    }
    return plan;
}

// Declared ahead because put_plain_list falls back to it for lists larger than the buffer.
void put_list(PlyHandle* handle, const PlyPropertyInfo& property, const unsigned char* record, bool reverse);

// One list of one family written from the record: its count and items go
// into the output in one piece when they fit the buffer.
void put_plain_list(PlyHandle* handle, const PlyPropertyInfo& property, const unsigned char* record) {
    PlyValue countValue = get_stored_item(record + property.countOffset, property.countMemoryType);
    const long long length = list_length_of(countValue, property.countMemoryType);
    if (length < 0) fail("ply_write_element: bad list count = %d\n", countValue.i);
    // With a uchar count, 300 items would be stored as 44, and a reader would take the other 256
    // items for the records that follow.
    if (!count_fits(length, property.countFileType))
        fail("ply_write_element: list count %lld of property '%s' does not fit its count type\n", length,
             property.name);
    const int countSize = typeTable[property.countFileType].size;
    const int itemSize = typeTable[property.fileType].size;
    // A triangle with a uchar count and int indices takes 1 + 3 * 4 = 13 bytes. The length is a
    // long long, so the product is not computed in int.
    const long long bytes = countSize + length * itemSize;
    const bool reverse = reverses_bytes(handle);
    // output_room cannot give more than the capacity. Nothing has been put out yet, so put_list
    // can start again from the count.
    if (bytes > (long long)PlyByteBuffer::capacity) {
        put_list(handle, property, record, reverse);
        return;
    }
    // The pointer of an empty list is never read, so the caller may leave it unset. A missing
    // pointer is refused before room is taken, so no partial list stays in the buffer.
    const unsigned char* items = length > 0 ? load_pointer(record + property.offset) : nullptr;
    if (length > 0 && !items) fail("ply_write_element: no items for list property '%s'\n", property.name);
    unsigned char* room = output_room(handle, size_t(bytes));
    save_value(room, property.countFileType, countValue);
    if (reverse) reverse_bytes(room, countSize);
    room += countSize;
    if (!reverse) {
        // items is null for an empty list, and memcpy must not be given a null pointer even for
        // zero bytes.
        if (length > 0) memcpy(room, items, size_t(length) * size_t(itemSize));
        return;
    }
    for (long long item = 0; item < length; ++item, room += itemSize, items += itemSize)
        copy_value_bytes(room, items, itemSize, true);
}

// Puts one run's scalars from the record into the output as the file types.
void put_run(const PlyRecordPlan& plan, const PlyRecordPlan::Run& run, unsigned char* bytes,
             const unsigned char* record, bool reverse) {
    // Each step has its own offset into the caller's record and into the run, so the record may
    // have gaps or another field order than the file.
    for (size_t s = run.firstStep; s < run.endStep; ++s) {
        const PlyRecordPlan::Step& step = plan.steps[s];
        const unsigned char* source = record + step.recordOffset;
        unsigned char* destination = bytes + step.fileOffset;
        switch (step.kind) {
        case PlyRecordPlan::COPY: memcpy(destination, source, size_t(step.size)); break;
        case PlyRecordPlan::SWAP: copy_value_bytes(destination, source, step.size, true); break;
        case PlyRecordPlan::CONVERT: {
            PlyValue value = get_stored_item(source, step.memoryType);
            save_value(destination, step.fileType, value);
            // save_value leaves host order, so the swap comes after the conversion and uses the
            // size of the file type.
            if (reverse) reverse_bytes(destination, typeTable[step.fileType].size);
            break;
        }
        }
    }
}

// Writes a list's count and its items from the record, a buffer at a time.
void put_list(PlyHandle* handle, const PlyPropertyInfo& property, const unsigned char* record, bool reverse) {
    PlyValue countValue = get_stored_item(record + property.countOffset, property.countMemoryType);
    const long long length = list_length_of(countValue, property.countMemoryType);
    if (length < 0) fail("ply_write_element: bad list count = %d\n", countValue.i);
    // A count cut to its type would leave the items unreadable.
    if (!count_fits(length, property.countFileType))
        fail("ply_write_element: list count %lld of property '%s' does not fit its count type\n", length,
             property.name);
    write_binary_item(handle, property.countFileType, countValue);
    if (length == 0) return;
    const unsigned char* items = load_pointer(record + property.offset);
    if (!items) fail("ply_write_element: no items for list property '%s'\n", property.name);
    // The source advances by the memory size and the output by the file size; the two differ when
    // items are converted.
    const size_t itemSize = size_t(typeTable[property.memoryType].size);
    const size_t fileSize = size_t(typeTable[property.fileType].size);
    const bool copied = same_representation(property.fileType, property.memoryType) && !reverse;
    // Rounding down keeps whole items in each piece. If 12 items fitted the buffer, a list of 30
    // would go out as 12, 12 and 6.
    const long long perPut = (long long)(PlyByteBuffer::capacity / fileSize);
    for (long long item = 0; item < length;) {
        const long long now = length - item < perPut ? length - item : perPut;
        unsigned char* bytes = output_room(handle, size_t(now) * fileSize);
        const unsigned char* source = items + size_t(item) * itemSize;
        if (copied) {
            memcpy(bytes, source, size_t(now) * fileSize);
        } else {
            for (long long k = 0; k < now; ++k, bytes += fileSize, source += itemSize) {
                // Items of one representation reach this loop only when their bytes must be
                // reversed; otherwise the memcpy above has taken them.
                if (same_representation(property.fileType, property.memoryType)) {
                    copy_value_bytes(bytes, source, int(fileSize), reverse);
                    continue;
                }
                save_value(bytes, property.fileType, get_stored_item(source, property.memoryType));
                if (reverse) reverse_bytes(bytes, int(fileSize));
            }
        }
        item += now;
    }
}

void put_planned_binary_element(PlyHandle* handle, const PlyRecordPlan& plan, const unsigned char* record) {
    const bool reverse = reverses_bytes(handle);
    for (const PlyRecordPlan::Run& run : plan.runs) {
        // A run's scalars come before the list that closes it. Either part may be absent: an
        // element that starts with a list has an empty first run, and a negative list index means
        // that no list follows.
        if (run.bytes > 0) put_run(plan, run, output_room(handle, size_t(run.bytes)), record, reverse);
        if (run.list >= 0) put_list(handle, plan.element->properties[size_t(run.list)], record, reverse);
    }
}

}  // namespace

// Writes one record of the element chosen by ply_elements_setup. Binary records take the
// single-list path or the planned path when write_plan allows it; ascii records and the remaining
// binary ones go property by property through the loop below.
void ply_write_element(PlyHandle* handle, const void* record) {
    const PlyElementInfo* element = handle->current;
    if (!element) fail("ply_write_element: no current element\n");
    const unsigned char* base = static_cast<const unsigned char*>(record);
    if (handle->fileType != PLY_FILE_ASCII) {
        const PlyRecordPlan& plan = write_plan(handle);
        if (plan.plainList) {
            put_plain_list(handle, element->properties[0], base);
            return;
        }
        if (plan.usable) {
            put_planned_binary_element(handle, plan, base);
            return;
        }
    }
    // An offset of -1 means that the record carries no pointer to a block of other properties.
    const unsigned char* otherBlock = element->otherOffset != -1 ? load_pointer(base + element->otherOffset) : nullptr;

    for (size_t index = 0; index < element->properties.size(); ++index) {
        const PlyPropertyInfo& property = element->properties[index];
        // A property's offsets count from the block that holds it. A null other block is an error
        // only when a property needs it.
        const unsigned char* source = element->stored[index] ? base : otherBlock;
        if (!source) fail("ply_write_element: no data for property '%s'\n", property.name);
        if (!property.isList) {
            write_stored_value(handle, property.fileType, source + property.offset, property.memoryType);
            continue;
        }
        PlyValue countValue = get_stored_item(source + property.countOffset, property.countMemoryType);
        const long long length = list_length_of(countValue, property.countMemoryType);
        if (length < 0) fail("ply_write_element: bad list count = %d\n", countValue.i);
        // A binary count cut to its type would leave the items unreadable; an
        // ascii count is printed whole.
        if (handle->fileType != PLY_FILE_ASCII && !count_fits(length, property.countFileType))
            fail("ply_write_element: list count %lld of property '%s' does not fit its count type\n",
                 length, property.name);
        write_value(handle, property.countFileType, countValue);
        if (length == 0) continue;
        const unsigned char* items = load_pointer(source + property.offset);
        if (!items) fail("ply_write_element: no items for list property '%s'\n", property.name);
        const int itemSize = ply_type_size(property.memoryType);
        for (long long item = 0; item < length; ++item)
            write_stored_value(handle, property.fileType, items + item * itemSize, property.memoryType);
    }
    // An ascii record is one line: a triangle's list comes out as "3 0 1 2 " and then the line
    // end.
    if (handle->fileType == PLY_FILE_ASCII) check_printed(fprintf(handle->stream, "\n"));
}

