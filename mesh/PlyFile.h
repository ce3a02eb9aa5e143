#pragma once
// Reading and writing PLY files: a text header declaring named elements, each
// with a count and typed properties, followed by the element data in ascii,
// binary big-endian or binary little-endian encoding.
//
// The caller describes a record layout of its own (name, memory type and byte
// offset of every property it wants) and the module converts every value
// between the type in the file and the type in the record. Properties nobody
// asked for are skipped or kept in a separate "other" block; whole elements
// nobody understands can be read into a generic list.
//
// Memory: every list, name copy and block the module hands out is taken with
// malloc; the release functions below give them back (a list's items block
// stored in a caller's record is released by the caller with free, unless it
// was read into the caller's PlyListBuffer).
//
// Failures are thrown as PlyError, whose text says what is wrong (and where:
// the element, and in ascii files the line); the module never ends the process.
// After a failure the handle can only be closed. Warnings that leave the
// operation intact go to stderr.

#include <cstddef>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

// A file the module cannot read or write, or a call it cannot carry out.
class PlyError : public std::runtime_error {
public:
    explicit PlyError(const std::string& message) : std::runtime_error(message) {}
};

// A read that the caller's interruption check ended (PlyReadOptions).
class PlyInterrupted : public PlyError {
public:
    PlyInterrupted() : PlyError("the reading was interrupted") {}
};

// Bounds and the interruption check of one read handle. The bounds keep
// endless input (a pipe of comment lines, an ascii line without an end) from
// growing until memory runs out; they are far above any real file's.
struct PlyReadOptions {
    // Bytes of the whole header, its lines and their ends included.
    size_t headerBytes = size_t(16) << 20;
    // Characters of one ascii element line (a triangle strip of tens of
    // millions of indices fits).
    size_t lineBytes = size_t(256) << 20;
    // Asked after a read that a signal interrupted (the read is then tried
    // again) and about every 64 kB read; when it returns true the read ends
    // by throwing PlyInterrupted. Empty: never.
    std::function<bool()> interrupted;
};

// Property type codes. 9..16 behave exactly like their classic counterparts
// (int8 like char, uint8 like uchar, ..., float64 like double); only the
// name written differs.
constexpr int PLY_TYPE_UNKNOWN = 0;
constexpr int PLY_TYPE_CHAR = 1;
constexpr int PLY_TYPE_SHORT = 2;
constexpr int PLY_TYPE_INT = 3;
constexpr int PLY_TYPE_UCHAR = 4;
constexpr int PLY_TYPE_USHORT = 5;
constexpr int PLY_TYPE_UINT = 6;
constexpr int PLY_TYPE_FLOAT = 7;
constexpr int PLY_TYPE_DOUBLE = 8;
constexpr int PLY_TYPE_INT8 = 9;
constexpr int PLY_TYPE_UINT8 = 10;
constexpr int PLY_TYPE_INT16 = 11;
constexpr int PLY_TYPE_UINT16 = 12;
constexpr int PLY_TYPE_INT32 = 13;
constexpr int PLY_TYPE_UINT32 = 14;
constexpr int PLY_TYPE_FLOAT32 = 15;
constexpr int PLY_TYPE_FLOAT64 = 16;
constexpr int PLY_TYPE_COUNT = 17;  // codes are 0 .. PLY_TYPE_COUNT-1

// File type codes. NATIVE is accepted only when creating a file for writing and
// becomes the host's binary code (little-endian on every supported host).
constexpr int PLY_FILE_ASCII = 1;
constexpr int PLY_FILE_BINARY_BE = 2;
constexpr int PLY_FILE_BINARY_LE = 3;
constexpr int PLY_FILE_BINARY_NATIVE = 4;

// One property: where it lives in the caller's record and what type it has in
// the file and in memory. For a list, `offset` locates the pointer to the items
// and `countOffset` the item count. `name` is an owned copy inside the module;
// a caller's own description may point at a literal.
struct PlyPropertyInfo {
    const char* name;
    int fileType;         // type code in the file
    int memoryType;       // type code in the caller's record
    int offset;           // byte offset in the record (items pointer for a list)
    int isList;           // 0 or 1
    int countFileType;    // list item count: type in the file
    int countMemoryType;  // list item count: type in the record
    int countOffset;      // list item count: byte offset in the record
};

// One element of the header.
struct PlyElementInfo {
    char* name;                              // owned copy
    int count;                               // elements in the file / to write
    std::vector<PlyPropertyInfo> properties; // header order, names owned
    std::vector<unsigned char> stored;       // per property: asked for by the caller
    int otherOffset;                         // record offset of the other-block pointer, -1 when not kept
    int otherSize;                           // bytes of the other block
};

// The unrequested properties of an element, laid out in an other block whose
// memory types equal the file types, except that a list count of 8 or 16 bits
// is held as a 32-bit "int" or "uint" (an ascii count may exceed its type).
struct PlyOtherPropertySet {
    char* elementName;                       // owned copy
    int size;                                // bytes of one other block
    int propertyCount;
    PlyPropertyInfo** properties;            // owned copies
};

// A whole element read without a caller layout: one single-pointer record per
// element, each holding the address of that element's other block. A binary
// element without properties has no data: its records are null.
struct PlyOtherElement {
    char* elementName;                       // owned copy
    int elementCount;
    void** records;                          // elementCount slots
    PlyOtherPropertySet* otherProperties;
};

struct PlyOtherElementList {
    int count;
    int capacity;                            // entries allocated (grown by doubling)
    PlyOtherElement* elements;
};

struct PlyByteBuffer;  // binary input/output buffering, private to the module
struct PlyRecordPlan;  // how one element's records are read or written, private to the module
struct PlyLineReader;  // text lines of any length, private to the module

// One open file.
struct PlyHandle {
    FILE* stream = nullptr;                  // binary mode, owned (closed by ply_close_handle)
    int fileType = 0;                        // PLY_FILE_ASCII / _BINARY_BE / _BINARY_LE
    float version = 0.0f;
    std::vector<PlyElementInfo*> elements;   // header order, owned
    std::unordered_map<std::string, PlyElementInfo*> elementsByName;  // the first element of each name
    std::vector<char*> comments;             // owned copies
    std::vector<char*> objInfo;              // owned copies
    PlyElementInfo* current = nullptr;       // the element get/write act on
    PlyOtherElementList* otherElements = nullptr;  // owned; absent until ply_get_other_element
    PlyByteBuffer* io = nullptr;             // owned
    PlyRecordPlan* readPlan = nullptr;       // owned; worked out again after a selection changes
    PlyRecordPlan* writePlan = nullptr;      // owned; worked out again after a description is added
    PlyLineReader* lines = nullptr;          // owned; header lines and ascii records
    bool countsChecked = false;              // reading: the counts fit the bytes of a seekable stream
    PlyReadOptions readOptions;              // reading: bounds and interruption check
    size_t bytesSinceCheck = 0;              // reading: bytes read since the interruption check was asked
    bool writing = false;                    // made by ply_attach_write
};

// ---------------------------------------------------------------------------
// Opening and closing

// Creates fileName, as named, in binary write mode and attaches a write
// handle with one element per name, in order. *version (when not null)
// receives 1.0. Returns null when the file cannot be created (errno tells
// why).
PlyHandle* ply_open_write(const char* fileName, int elementCount, const char* const* elementNames,
                          int fileType, float* version);

// Write handle on an open binary stream: one element per name with count 0 and
// no properties, version 1.0; PLY_FILE_BINARY_NATIVE becomes the host's code.
// Returns null only for a null stream.
PlyHandle* ply_attach_write(FILE* stream, int elementCount, const char* const* elementNames,
                            int fileType);

// Reads the header from an open binary stream, with the options' bounds and
// interruption check (kept for the handle's element reads). Reads that a
// signal interrupts are tried again. Header lines may end in a
// newline, a carriage return and a newline, or (as the first line shows) a
// lone carriage return, and may be of any length. Throws PlyError (closing
// nothing) when it is no PLY header: a first line other than "ply", a NUL
// byte, a malformed format, element or property line, an unknown type name,
// an element name declared twice, element counts that are negative or
// cannot fit in the rest of a seekable stream, or a header longer than the
// options' bound. Returns null only for a null
// stream. *elementCount and *elementNames (when not null) receive the
// elements in header order as copies owned by the caller
// (ply_free_element_names).
PlyHandle* ply_parse_header(FILE* stream, int* elementCount, char*** elementNames,
                            const PlyReadOptions& options = PlyReadOptions());

// Whether the element counts of a read handle were checked against the bytes
// of the file (a stream that can seek). On a pipe they are only declared, and
// storage must grow with the elements actually read.
bool ply_counts_checked(const PlyHandle* handle);

// Closes the stream (flushing pending binary output) and releases the handle
// with everything it owns, the other-element list included. Throws PlyError
// (after releasing everything) when a write handle's stream fails to take the
// last output.
void ply_close_handle(PlyHandle* handle);

// ---------------------------------------------------------------------------
// File names

// The name with ".ply" appended unless its last four characters are exactly
// ".ply" (mesh -> mesh.ply, mesh.ply stays, mesh.PLY -> mesh.PLY.ply).
std::string ply_file_name(const char* fileName);

// Same rule into a buffer of bufferSize bytes, always terminated. Returns 1
// when the whole name fitted, 0 when it was cut (or the buffer is empty).
int ply_file_name(const char* fileName, char* buffer, size_t bufferSize);

// ---------------------------------------------------------------------------
// Reading

// Element count, property count and copies of the element's property
// descriptions (release with ply_free_property_list); null when there is no
// element of that name. count and propertyCount may be null.
PlyPropertyInfo** ply_element_properties(PlyHandle* handle, const char* elementName, int* count,
                                         int* propertyCount);

// Makes the element current and asks for the property of that name: copies the
// caller's memory type, offset, count memory type and count offset. Returns 1
// when the element has the property, 0 otherwise; also 0 (property left
// unrequested) when the file declares a list where the caller describes a
// scalar or the other way round, since the caller's record could not hold it.
int ply_select_property(PlyHandle* handle, const char* elementName, const PlyPropertyInfo* property);

// Makes the element current and keeps its unrequested properties in an other
// block whose address ply_get_element stores at `offset` in each record.
// Returns the layout (release with ply_free_other_properties), null with a
// message when the element is missing. When every property was requested the
// set is empty and no block is kept.
PlyOtherPropertySet* ply_get_other_properties(PlyHandle* handle, const char* elementName, int offset);

// Reads `count` elements of the named element whole into a new entry of the
// handle's other-element list and returns that list (owned by the handle).
// Throws when the element is missing.
PlyOtherElementList* ply_get_other_element(PlyHandle* handle, const char* elementName, int count);

// Reads the next element of the current element into the caller's record.
// List items go to a fresh malloc block whose address is stored in the record
// (null for an empty list). Bad data throws: the end of the file (or of an
// ascii line) before the element's values, an ascii line longer than the
// options' bound, an ascii word that is not a number
// of its type, a negative list count, a binary list longer than the rest of
// the file, and a list count the caller's count type cannot hold.
void ply_get_element(PlyHandle* handle, void* record);

// Room for list items that a caller consumes at once, reused from record to
// record instead of one malloc block per list. Owned by the caller, empty at
// first, released with ply_free_list_buffer.
struct PlyListBuffer {
    unsigned char* data = nullptr;
    size_t capacity = 0;
};

// Reads like ply_get_element, except that the items of the lists stored in
// the caller's record are put in `buffer` (grown as needed): they stay valid
// until the next read with the same buffer or its release, and the caller does
// not free them. Lists kept in an other block still get blocks of their own.
void ply_get_element_reusing(PlyHandle* handle, void* record, PlyListBuffer* buffer);

// Releases the buffer's room and leaves it empty, ready for reuse.
void ply_free_list_buffer(PlyListBuffer* buffer);

// Reads `count` elements of the current element into records `stride` bytes
// apart, as that many ply_get_element calls would; binary elements of scalars
// only are taken from the input a buffer at a time.
void ply_get_elements(PlyHandle* handle, void* records, int count, size_t stride);

// Whether the stream holds more than the declared elements: in ascii a line
// with a word after the last element's line (blank lines do not count), in
// binary any byte. Call once every declared element is read; it consumes
// what it looks at. Throws PlyError when what follows cannot be read.
bool ply_data_follows(PlyHandle* handle);

// The file type code of the handle.
int ply_file_type(const PlyHandle* handle);

// Comment and obj_info texts in header order (valid while the handle lives).
const char* const* ply_get_comments(const PlyHandle* handle, int* count);
const char* const* ply_get_obj_info(const PlyHandle* handle, int* count);

// ---------------------------------------------------------------------------
// Writing: open; per element ply_element_count and ply_describe_property;
// comments; ply_header_complete; per element in header order
// ply_elements_setup then exactly `count` ply_write_element; close.

// Sets the count written in the header. Throws when the element is missing.
void ply_element_count(PlyHandle* handle, const char* elementName, int count);

// Appends a copy of the caller's full description to the element.
void ply_describe_property(PlyHandle* handle, const char* elementName, const PlyPropertyInfo* property);

void ply_add_comment(PlyHandle* handle, const char* comment);
void ply_add_obj_info(PlyHandle* handle, const char* objInfo);

// Writes the header.
void ply_header_complete(PlyHandle* handle);

// Makes the element current for writing. Throws when it is missing.
void ply_elements_setup(PlyHandle* handle, const char* elementName);

// Writes one element of the current element from the caller's record. A
// negative list count, or a binary one its count type cannot hold, throws
// rather than leave an unreadable file; so does a stream that fails to take
// the output (a full disk).
void ply_write_element(PlyHandle* handle, const void* record);

// ---------------------------------------------------------------------------
// Releasing what the module hands out

void ply_free_element_names(char** names, int count);
void ply_free_property_list(PlyPropertyInfo** properties, int count);
void ply_free_other_properties(PlyOtherPropertySet* set);
// Releases one other block laid out by `set`, with the list items it points to.
void ply_free_other_block(const PlyOtherPropertySet* set, void* block);

// ---------------------------------------------------------------------------
// Types

// Byte size of a type code (0 for unknown or out-of-range codes).
int ply_type_size(int typeCode);
// Name written for a type code ("char" .. "float64"), null when out of range or 0.
const char* ply_type_name(int typeCode);
