#include "mesh/PlyFile.h"

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cstdarg>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

// ===========================================================================
// Failures and checked allocation

// Every failure of the module ends here: the text goes to the caller.
[[noreturn]] static void fail(const char* format, ...) __attribute__((format(printf, 1, 2)));
static void fail(const char* format, ...) {
    char text[1024];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    std::string message(text);
    while (!message.empty() && message.back() == '\n') message.pop_back();
    throw PlyError(message);
}

// Allocation failures end the operation: every caller would otherwise go on
// with a null pointer. Zero-byte requests get one byte so that null always means failure.
[[noreturn]] static void allocation_bombed(int line) {
    fail("Memory allocation bombed on line %d in %s\n", line, __FILE__);
}

static void* checked_malloc(size_t size, int line) {
    void* block = malloc(size ? size : 1);
    if (!block) allocation_bombed(line);
    return block;
}

static void* checked_calloc(size_t count, size_t size, int line) {
    void* block = calloc(count ? count : 1, size ? size : 1);
    if (!block) allocation_bombed(line);
    return block;
}

static void* checked_realloc(void* block, size_t size, int line) {
    void* grown = realloc(block, size ? size : 1);
    if (!grown) allocation_bombed(line);
    return grown;
}

static char* checked_strdup(const char* text, int line) {
    size_t length = strlen(text);
    char* copy = static_cast<char*>(checked_malloc(length + 1, line));
    memcpy(copy, text, length + 1);
    return copy;
}

#define PLY_MALLOC(size) checked_malloc((size), __LINE__)
#define PLY_CALLOC(count, size) checked_calloc((count), (size), __LINE__)
#define PLY_REALLOC(block, size) checked_realloc((block), (size), __LINE__)
#define PLY_STRDUP(text) checked_strdup((text), __LINE__)

template <class T>
static void append_checked(std::vector<T>& list, const T& value, int line) {
    try {
        list.push_back(value);
    } catch (const std::bad_alloc&) {
        allocation_bombed(line);
    }
}
#define PLY_APPEND(list, value) append_checked((list), (value), __LINE__)

static PlyHandle* new_handle(int line) {
    PlyHandle* handle = new (std::nothrow) PlyHandle;
    if (!handle) allocation_bombed(line);
    return handle;
}

// ===========================================================================
// Type table

namespace {

enum TypeKind { KIND_NONE, KIND_SIGNED, KIND_UNSIGNED, KIND_FLOAT };

struct TypeDescription {
    const char* name;
    int size;
    TypeKind kind;
};

const TypeDescription typeTable[PLY_TYPE_COUNT] = {
    {"", 0, KIND_NONE},
    {"char", 1, KIND_SIGNED},     {"short", 2, KIND_SIGNED},    {"int", 4, KIND_SIGNED},
    {"uchar", 1, KIND_UNSIGNED},  {"ushort", 2, KIND_UNSIGNED}, {"uint", 4, KIND_UNSIGNED},
    {"float", 4, KIND_FLOAT},     {"double", 8, KIND_FLOAT},
    {"int8", 1, KIND_SIGNED},     {"uint8", 1, KIND_UNSIGNED},  {"int16", 2, KIND_SIGNED},
    {"uint16", 2, KIND_UNSIGNED}, {"int32", 4, KIND_SIGNED},    {"uint32", 4, KIND_UNSIGNED},
    {"float32", 4, KIND_FLOAT},   {"float64", 8, KIND_FLOAT},
};

bool is_valid_type(int code) { return code >= 1 && code < PLY_TYPE_COUNT; }

// The classic code a code behaves like (int8 like char, ..., float64 like double).
int classic_type(int code) {
    static const int classic[PLY_TYPE_COUNT] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 1, 4, 2, 5, 3, 6, 7, 8};
    return is_valid_type(code) ? classic[code] : 0;
}

bool same_representation(int a, int b) { return classic_type(a) == classic_type(b) && classic_type(a) != 0; }

// A value on its way between two types: the same quantity as signed, unsigned
// and floating point, so that every destination type takes the view it needs.
struct PlyValue {
    int32_t i;
    uint32_t u;
    double d;
};

// Float-to-integer truncation toward zero, saturating where the plain cast
// would be undefined (out of range, NaN).
int32_t truncate_to_int32(double value) {
    if (!(value == value)) return 0;
    if (value >= 2147483647.0) return INT32_MAX;
    if (value <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(value);
}

int64_t truncate_to_int64(double value) {
    if (!(value == value)) return 0;
    if (value >= 9223372036854775807.0) return INT64_MAX;
    if (value <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(value);
}

// Double to float, going to infinity beyond the float range (where the plain
// conversion is undefined).
float to_float(double value) {
    if (value > double(FLT_MAX)) return HUGE_VALF;
    if (value < -double(FLT_MAX)) return -HUGE_VALF;
    return static_cast<float>(value);
}

PlyValue signed_value(int32_t value) { return {value, static_cast<uint32_t>(value), double(value)}; }
PlyValue unsigned_value(uint32_t value) { return {static_cast<int32_t>(value), value, double(value)}; }
PlyValue float_value(double value) {
    return {truncate_to_int32(value), static_cast<uint32_t>(truncate_to_int64(value)), value};
}

// Reads a value of a valid type from memory; false for an invalid code.
bool load_value(const unsigned char* source, int type, PlyValue& value) {
    switch (type) {
    case PLY_TYPE_CHAR: case PLY_TYPE_INT8: {
        int8_t v; memcpy(&v, source, 1); value = signed_value(v); return true;
    }
    case PLY_TYPE_SHORT: case PLY_TYPE_INT16: {
        int16_t v; memcpy(&v, source, 2); value = signed_value(v); return true;
    }
    case PLY_TYPE_INT: case PLY_TYPE_INT32: {
        int32_t v; memcpy(&v, source, 4); value = signed_value(v); return true;
    }
    case PLY_TYPE_UCHAR: case PLY_TYPE_UINT8: {
        uint8_t v; memcpy(&v, source, 1); value = unsigned_value(v); return true;
    }
    case PLY_TYPE_USHORT: case PLY_TYPE_UINT16: {
        uint16_t v; memcpy(&v, source, 2); value = unsigned_value(v); return true;
    }
    case PLY_TYPE_UINT: case PLY_TYPE_UINT32: {
        uint32_t v; memcpy(&v, source, 4); value = unsigned_value(v); return true;
    }
    case PLY_TYPE_FLOAT: case PLY_TYPE_FLOAT32: {
        float v; memcpy(&v, source, 4); value = float_value(v); return true;
    }
    case PLY_TYPE_DOUBLE: case PLY_TYPE_FLOAT64: {
        double v; memcpy(&v, source, 8); value = float_value(v); return true;
    }
    default:
        return false;
    }
}

// Writes a value as a valid type into memory; false for an invalid code.
bool save_value(unsigned char* destination, int type, const PlyValue& value) {
    switch (type) {
    case PLY_TYPE_CHAR: case PLY_TYPE_INT8: {
        uint8_t v = static_cast<uint8_t>(value.i); memcpy(destination, &v, 1); return true;
    }
    case PLY_TYPE_SHORT: case PLY_TYPE_INT16: {
        uint16_t v = static_cast<uint16_t>(value.i); memcpy(destination, &v, 2); return true;
    }
    case PLY_TYPE_INT: case PLY_TYPE_INT32:
        memcpy(destination, &value.i, 4); return true;
    case PLY_TYPE_UCHAR: case PLY_TYPE_UINT8: {
        uint8_t v = static_cast<uint8_t>(value.u); memcpy(destination, &v, 1); return true;
    }
    case PLY_TYPE_USHORT: case PLY_TYPE_UINT16: {
        uint16_t v = static_cast<uint16_t>(value.u); memcpy(destination, &v, 2); return true;
    }
    case PLY_TYPE_UINT: case PLY_TYPE_UINT32:
        memcpy(destination, &value.u, 4); return true;
    case PLY_TYPE_FLOAT: case PLY_TYPE_FLOAT32: {
        float v = to_float(value.d); memcpy(destination, &v, 4); return true;
    }
    case PLY_TYPE_DOUBLE: case PLY_TYPE_FLOAT64:
        memcpy(destination, &value.d, 8); return true;
    default:
        return false;
    }
}

void reverse_bytes(unsigned char* bytes, int size) {
    for (int a = 0, b = size - 1; a < b; ++a, --b) {
        unsigned char swap = bytes[a];
        bytes[a] = bytes[b];
        bytes[b] = swap;
    }
}

// Copies one value of 1, 2, 4 or 8 bytes, reversing its byte order on request.
// Fixed-size copies let the compiler turn each case into a load and a store.
inline void copy_value_bytes(unsigned char* destination, const unsigned char* source, int size, bool reverse) {
    switch (size) {
    case 1: *destination = *source; return;
    case 2: {
        uint16_t v; memcpy(&v, source, 2);
        if (reverse) v = __builtin_bswap16(v);
        memcpy(destination, &v, 2); return;
    }
    case 4: {
        uint32_t v; memcpy(&v, source, 4);
        if (reverse) v = __builtin_bswap32(v);
        memcpy(destination, &v, 4); return;
    }
    default: {
        uint64_t v; memcpy(&v, source, 8);
        if (reverse) v = __builtin_bswap64(v);
        memcpy(destination, &v, 8); return;
    }
    }
}

// The number of items a list count announces, or -1 when it is negative or
// beyond what a 32-bit count can hold.
long long list_length_of(const PlyValue& count, int countType) {
    if (typeTable[countType].kind == KIND_UNSIGNED)
        return count.u > uint32_t(INT32_MAX) ? -1 : (long long)count.u;
    return count.i < 0 ? -1 : (long long)count.i;
}

}  // namespace

int ply_type_size(int typeCode) { return is_valid_type(typeCode) ? typeTable[typeCode].size : 0; }

const char* ply_type_name(int typeCode) { return is_valid_type(typeCode) ? typeTable[typeCode].name : nullptr; }

static int type_code_of(const char* name) {
    for (int code = 1; code < PLY_TYPE_COUNT; ++code)
        if (strcmp(name, typeTable[code].name) == 0) return code;
    return PLY_TYPE_UNKNOWN;
}

// ===========================================================================
// Type sizes and the host's byte order

static bool typeSizesVerified = false;
static int nativeBinaryType = PLY_FILE_BINARY_LE;

static void verify_type_sizes() {
    if (typeSizesVerified) return;
    const int platformSizes[9] = {0, int(sizeof(char)), int(sizeof(short)), int(sizeof(int)),
                                  int(sizeof(unsigned char)), int(sizeof(unsigned short)),
                                  int(sizeof(unsigned int)), int(sizeof(float)), int(sizeof(double))};
    for (int code = 1; code <= 8; ++code) {
        if (typeTable[code].size != platformSizes[code]) fail("ply: Type sizes do not match built-in types");
    }
    const uint16_t probe = 1;
    unsigned char firstByte;
    memcpy(&firstByte, &probe, 1);
    nativeBinaryType = firstByte == 1 ? PLY_FILE_BINARY_LE : PLY_FILE_BINARY_BE;
    typeSizesVerified = true;
}

// ===========================================================================
// Binary buffering: values are copied out of (or into) a block buffer so that
// large binary files cost one stream call per block, not per value.

struct PlyByteBuffer {
    static constexpr size_t capacity = size_t(1) << 16;
    unsigned char* data = nullptr;
    size_t begin = 0;        // reading: first unconsumed byte
    size_t end = 0;          // reading: one past the last buffered byte; writing: bytes pending
    long long bytesLeft = -1;  // reading: bytes of data not yet consumed, -1 when the stream cannot tell
    bool writing = false;
};

static PlyByteBuffer* byte_buffer_of(PlyHandle* handle) {
    if (!handle->io) {
        PlyByteBuffer* io = new (std::nothrow) PlyByteBuffer;
        if (!io) allocation_bombed(__LINE__);
        handle->io = io;
    }
    if (!handle->io->data) handle->io->data = static_cast<unsigned char*>(PLY_MALLOC(PlyByteBuffer::capacity));
    return handle->io;
}

// The data ends (or cannot be read) before the values of the current element.
[[noreturn]] static void read_failed(const PlyHandle* handle) {
    const char* element = handle->current ? handle->current->name : "";
    if (handle->stream && ferror(handle->stream))
        fail("ply_get_element: reading element '%s' failed: %s", element, strerror(errno));
    fail("ply_get_element: unexpected end of file in element '%s'", element);
}

// The next `size` bytes of data (size <= capacity), contiguous in the buffer
// and consumed. The pointer stays valid until the next read.
// Refills the buffer so that it holds at least `size` unconsumed bytes.
__attribute__((noinline)) static PlyByteBuffer* refill_bytes(PlyHandle* handle, size_t size) {
    PlyByteBuffer* io = byte_buffer_of(handle);
    size_t held = io->end - io->begin;
    memmove(io->data, io->data + io->begin, held);
    io->begin = 0;
    io->end = held;
    while (io->end < size) {
        size_t got = fread(io->data + io->end, 1, PlyByteBuffer::capacity - io->end, handle->stream);
        if (got == 0) read_failed(handle);
        io->end += got;
    }
    return io;
}

static inline const unsigned char* take_bytes(PlyHandle* handle, size_t size) {
    PlyByteBuffer* io = handle->io;
    if (__builtin_expect(!io || !io->data || io->end - io->begin < size, 0)) io = refill_bytes(handle, size);
    const unsigned char* bytes = io->data + io->begin;
    io->begin += size;
    if (io->bytesLeft >= 0) io->bytesLeft -= (long long)size;
    return bytes;
}

static void flush_written_bytes(PlyHandle* handle) {
    PlyByteBuffer* io = handle->io;
    if (!io || !io->writing || io->end == 0) return;
    const size_t pending = io->end;
    io->end = 0;  // a failed write is not tried again when the handle is closed
    if (fwrite(io->data, 1, pending, handle->stream) != pending)
        fail("PLY ERROR: fwrite() failed: %s", strerror(errno));
}

static void write_bytes(PlyHandle* handle, const unsigned char* source, size_t size) {
    PlyByteBuffer* io = byte_buffer_of(handle);
    io->writing = true;
    if (PlyByteBuffer::capacity - io->end < size) flush_written_bytes(handle);
    memcpy(io->data + io->end, source, size);
    io->end += size;
}

// ===========================================================================
// Value conversion

static bool reverses_bytes(const PlyHandle* handle) { return handle->fileType != nativeBinaryType; }

static PlyValue get_stored_item(const void* source, int type) {
    PlyValue value{};
    if (!load_value(static_cast<const unsigned char*>(source), type, value))
        fail("get_stored_item: bad type = %d\n", type);
    return value;
}

static void store_item(void* destination, int type, const PlyValue& value) {
    if (!save_value(static_cast<unsigned char*>(destination), type, value))
        fail("store_item: bad type = %d\n", type);
}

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

// Integers are read as signed decimal 32-bit numbers saturating at the limits;
// unsigned types take the same bits. A word that is a decimal number with an
// integral value ("3.0", "1e+06") counts as that integer. False for any other
// word: text that is not a number, or a number with a fraction.
static bool parse_int32(const char* word, int32_t& result) {
    char* end = nullptr;
    errno = 0;
    long long value = strtoll(word, &end, 10);
    if (end == word || *end != '\0') {
        const double real = strtod(word, &end);
        if (end == word || *end != '\0' || !(real == std::floor(real))) return false;
        value = real >= 9.0e18 ? LLONG_MAX : real <= -9.0e18 ? LLONG_MIN : (long long)real;
    }
    result = value > INT32_MAX ? INT32_MAX : value < INT32_MIN ? INT32_MIN : static_cast<int32_t>(value);
    return true;
}

// A decimal floating-point word (also "inf" and "nan"); false for any other text.
static bool parse_real(const char* word, double& result) {
    char* end = nullptr;
    result = strtod(word, &end);
    return end != word && *end == '\0';
}

// The value of an ascii word of a valid type; false when the word is not a
// number of that kind.
static bool parse_ascii_item(const char* word, int type, PlyValue& value) {
    int32_t integer = 0;
    double real = 0;
    switch (typeTable[type].kind) {
    case KIND_SIGNED:
        if (!parse_int32(word, integer)) return false;
        value = signed_value(integer);
        return true;
    case KIND_UNSIGNED:
        if (!parse_int32(word, integer)) return false;
        value = unsigned_value(static_cast<uint32_t>(integer));
        return true;
    default:
        if (!parse_real(word, real)) return false;
        value = float_value(real);
        return true;
    }
}

static void write_binary_item(PlyHandle* handle, int type, const PlyValue& value) {
    unsigned char bytes[8];
    if (!save_value(bytes, type, value)) fail("write_binary_item: bad type = %d\n", type);
    const int size = typeTable[type].size;
    if (reverses_bytes(handle)) reverse_bytes(bytes, size);
    write_bytes(handle, bytes, size);
}

static void check_printed(int printed) {
    if (printed <= 0) fail("PLY ERROR: fprintf() failed: %s", strerror(errno));
}

static void write_ascii_item(FILE* stream, int type, const PlyValue& value) {
    if (!is_valid_type(type)) fail("write_ascii_item: bad type = %d\n", type);
    switch (typeTable[type].kind) {
    case KIND_SIGNED: check_printed(fprintf(stream, "%d ", value.i)); break;
    case KIND_UNSIGNED: check_printed(fprintf(stream, "%u ", value.u)); break;
    default: check_printed(fprintf(stream, "%g ", value.d)); break;
    }
}

static void write_scalar_type(FILE* stream, int code) {
    if (!is_valid_type(code)) fail("write_scalar_type: bad data code = %d\n", code);
    check_printed(fprintf(stream, "%s", typeTable[code].name));
}

// ===========================================================================
// Text lines

// The lines of one handle's header and ascii records, each read whole. The
// first line decides how lines end: a newline (with or without a carriage
// return before it; a carriage return elsewhere is a blank), or a lone
// carriage return.
struct PlyLineReader {
    std::string text;          // the last line without its end; carriage returns as blanks
    std::string split;         // the same line cut into words in place
    std::vector<char*> words;  // into split
    long long number = 0;      // lines read so far: the last one's number
    bool carriageReturnEnds = false;
};

static PlyLineReader& line_reader_of(PlyHandle* handle) {
    if (!handle->lines) {
        handle->lines = new (std::nothrow) PlyLineReader;
        if (!handle->lines) allocation_bombed(__LINE__);
    }
    return *handle->lines;
}

// Reads the next line into the reader's text; false at the end of the file
// with nothing read. Text never holds a NUL byte: a line with one is no text
// (a binary file, or a device of zeros) and fails. `limit` > 0 fails lines
// longer than that many characters (the first line of a file, which must be
// "ply").
static bool read_text_line(PlyHandle* handle, size_t limit, bool firstLine) {
    PlyLineReader& reader = line_reader_of(handle);
    FILE* stream = handle->stream;
    std::string& text = reader.text;
    text.clear();
    int c = getc_unlocked(stream);
    if (c == EOF) return false;
    ++reader.number;
    try {
        for (; c != EOF; c = getc_unlocked(stream)) {
            if (c == '\n') {
                if (!reader.carriageReturnEnds) break;
                c = ' ';
            } else if (c == '\r') {
                if (reader.carriageReturnEnds) break;
                // Before a newline it belongs to the line end.
                const int next = getc_unlocked(stream);
                if (next == '\n') break;
                if (next != EOF) ungetc(next, stream);
                if (firstLine) {
                    reader.carriageReturnEnds = true;
                    break;
                }
                c = ' ';
            } else if (c == '\0') {
                fail("line %lld holds a NUL byte: not a text line", reader.number);
            }
            if (limit > 0 && text.size() >= limit) fail("line %lld is too long", reader.number);
            text.push_back(char(c));
        }
    } catch (const std::bad_alloc&) {
        fail("line %lld is too long for the memory left", reader.number);
    }
    return true;
}

// Splits the reader's text into words separated by blanks and tabs; the
// pointers stay valid until the next line is read.
static void split_line_words(PlyLineReader& reader) {
    reader.split = reader.text;
    reader.words.clear();
    char* cursor = &reader.split[0];
    for (;;) {
        while (*cursor == ' ' || *cursor == '\t') ++cursor;
        if (!*cursor) break;
        PLY_APPEND(reader.words, cursor);
        while (*cursor && *cursor != ' ' && *cursor != '\t') ++cursor;
        if (!*cursor) break;
        *cursor++ = '\0';
    }
}

// The next line's words; false at the end of the file.
static bool next_line_words(PlyHandle* handle, size_t limit = 0, bool firstLine = false) {
    if (!read_text_line(handle, limit, firstLine)) return false;
    split_line_words(*handle->lines);
    return true;
}

// ===========================================================================
// Handles, elements and their release

struct PlyRecordPlan;
// A change of the requested properties or their layout changes how records are read.
static void forget_record_plans(PlyHandle* handle);
static void free_record_plans(PlyHandle* handle);

// The first element of that name, found in constant time: readers look up
// every element of a header by name.
static PlyElementInfo* find_element_by_name(const PlyHandle* handle, const char* name) {
    if (!handle || !name) return nullptr;
    const auto found = handle->elementsByName.find(name);
    return found == handle->elementsByName.end() ? nullptr : found->second;
}

// Appends the element (now owned by the handle); false when an element of
// that name came before, which keeps the name for the first.
static bool add_element(PlyHandle* handle, PlyElementInfo* element) {
    PLY_APPEND(handle->elements, element);
    try {
        return handle->elementsByName.emplace(element->name, element).second;
    } catch (const std::bad_alloc&) {
        allocation_bombed(__LINE__);
    }
}

static int find_property_index(const PlyElementInfo* element, const char* name) {
    for (size_t index = 0; index < element->properties.size(); ++index)
        if (strcmp(element->properties[index].name, name) == 0) return int(index);
    return -1;
}

static PlyElementInfo* new_element(const char* name, int count) {
    PlyElementInfo* element = new (std::nothrow) PlyElementInfo;
    if (!element) allocation_bombed(__LINE__);
    element->name = PLY_STRDUP(name);
    element->count = count;
    element->otherOffset = -1;
    element->otherSize = 0;
    return element;
}

static void append_property(PlyElementInfo* element, const PlyPropertyInfo& property, unsigned char stored) {
    PlyPropertyInfo copy = property;
    copy.name = PLY_STRDUP(property.name ? property.name : "");
    PLY_APPEND(element->properties, copy);
    PLY_APPEND(element->stored, stored);
}

static PlyPropertyInfo* copy_property(const PlyPropertyInfo& property) {
    PlyPropertyInfo* copy = static_cast<PlyPropertyInfo*>(PLY_MALLOC(sizeof(PlyPropertyInfo)));
    *copy = property;
    copy->name = PLY_STRDUP(property.name);
    return copy;
}

static void free_element(PlyElementInfo* element) {
    for (PlyPropertyInfo& property : element->properties) free(const_cast<char*>(property.name));
    free(element->name);
    delete element;
}

void ply_free_element_names(char** names, int count) {
    if (!names) return;
    for (int index = 0; index < count; ++index) free(names[index]);
    free(names);
}

void ply_free_property_list(PlyPropertyInfo** properties, int count) {
    if (!properties) return;
    for (int index = 0; index < count; ++index) {
        if (!properties[index]) continue;
        free(const_cast<char*>(properties[index]->name));
        free(properties[index]);
    }
    free(properties);
}

void ply_free_other_properties(PlyOtherPropertySet* set) {
    if (!set) return;
    ply_free_property_list(set->properties, set->propertyCount);
    free(set->elementName);
    free(set);
}

void ply_free_other_block(const PlyOtherPropertySet* set, void* block) {
    if (!block) return;
    if (set) {
        for (int index = 0; index < set->propertyCount; ++index) {
            const PlyPropertyInfo* property = set->properties[index];
            if (!property->isList) continue;
            void* items;
            memcpy(&items, static_cast<unsigned char*>(block) + property->offset, sizeof(void*));
            free(items);
        }
    }
    free(block);
}

static void free_other_elements(PlyOtherElementList* list) {
    if (!list) return;
    for (int entry = 0; entry < list->count; ++entry) {
        PlyOtherElement& element = list->elements[entry];
        if (element.records)
            for (int index = 0; index < element.elementCount; ++index)
                ply_free_other_block(element.otherProperties, element.records[index]);
        free(element.records);
        ply_free_other_properties(element.otherProperties);
        free(element.elementName);
    }
    free(list->elements);
    free(list);
}

static void free_handle(PlyHandle* handle) {
    free_record_plans(handle);
    for (PlyElementInfo* element : handle->elements) free_element(element);
    for (char* text : handle->comments) free(text);
    for (char* text : handle->objInfo) free(text);
    free_other_elements(handle->otherElements);
    delete handle->lines;
    if (handle->io) {
        free(handle->io->data);
        delete handle->io;
    }
    delete handle;
}

void ply_close_handle(PlyHandle* handle) {
    if (!handle) return;
    std::string failure;
    try {
        flush_written_bytes(handle);
    } catch (const PlyError& error) {
        failure = error.what();
    }
    // Buffered output reaches the file only now: a full disk shows here.
    errno = 0;
    const bool closeFailed = handle->stream && fclose(handle->stream) != 0;
    if (closeFailed && failure.empty()) failure = std::string("PLY ERROR: fwrite() failed: ") + strerror(errno);
    const bool writing = handle->writing;
    free_handle(handle);
    if (writing && !failure.empty()) throw PlyError(failure);
}

bool ply_counts_checked(const PlyHandle* handle) { return handle && handle->countsChecked; }

int ply_file_type(const PlyHandle* handle) { return handle ? handle->fileType : 0; }

const char* const* ply_get_comments(const PlyHandle* handle, int* count) {
    if (count) *count = handle ? int(handle->comments.size()) : 0;
    return handle && !handle->comments.empty() ? handle->comments.data() : nullptr;
}

const char* const* ply_get_obj_info(const PlyHandle* handle, int* count) {
    if (count) *count = handle ? int(handle->objInfo.size()) : 0;
    return handle && !handle->objInfo.empty() ? handle->objInfo.data() : nullptr;
}

// ===========================================================================
// File names

std::string ply_file_name(const char* fileName) {
    std::string name(fileName ? fileName : "");
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".ply") != 0) name += ".ply";
    return name;
}

int ply_file_name(const char* fileName, char* buffer, size_t bufferSize) {
    if (!buffer || bufferSize == 0) return 0;
    const std::string name = ply_file_name(fileName);
    const int written = snprintf(buffer, bufferSize, "%s", name.c_str());
    return written >= 0 && size_t(written) < bufferSize ? 1 : 0;
}

// ===========================================================================
// Opening for writing

PlyHandle* ply_attach_write(FILE* stream, int elementCount, const char* const* elementNames, int fileType) {
    if (!stream) return nullptr;
    verify_type_sizes();
    PlyHandle* handle = new_handle(__LINE__);
    handle->stream = stream;
    handle->fileType = fileType == PLY_FILE_BINARY_NATIVE ? nativeBinaryType : fileType;
    handle->version = 1.0f;
    handle->writing = true;
    for (int index = 0; index < elementCount; ++index)
        add_element(handle, new_element(elementNames[index], 0));
    return handle;
}

PlyHandle* ply_open_write(const char* fileName, int elementCount, const char* const* elementNames, int fileType,
                          float* version) {
    const std::string name = ply_file_name(fileName);
    FILE* stream = fopen(name.c_str(), "wb");
    if (!stream) return nullptr;
    PlyHandle* handle = ply_attach_write(stream, elementCount, elementNames, fileType);
    if (version) *version = handle->version;
    return handle;
}

// ===========================================================================
// Header parsing

namespace {

// Strict decimal: optional sign, digits, nothing else, within 32 bits.
bool parse_decimal_count(const char* word, long long* value) {
    const char* digits = word + (*word == '+' || *word == '-');
    if (*digits < '0' || *digits > '9') return false;
    char* end = nullptr;
    errno = 0;
    long long parsed = strtoll(word, &end, 10);
    if (errno != 0 || *end != '\0' || parsed > INT32_MAX || parsed < INT32_MIN) return false;
    *value = parsed;
    return true;
}

int file_type_of(const char* keyword) {
    if (strcmp(keyword, "ascii") == 0) return PLY_FILE_ASCII;
    if (strcmp(keyword, "binary_big_endian") == 0) return PLY_FILE_BINARY_BE;
    if (strcmp(keyword, "binary_little_endian") == 0) return PLY_FILE_BINARY_LE;
    return 0;
}

// The fewest bytes one element can occupy: its fixed-size values in a binary
// file; in an ascii file one line in which every fixed word needs a character
// and a separator (or the newline). An element without data still counts one
// byte: its count is otherwise unbounded, and callers size arrays by it.
long long minimum_element_bytes(const PlyElementInfo* element, int fileType) {
    long long bytes = 0;
    if (fileType == PLY_FILE_ASCII) {
        bytes = 2 * (long long)element->properties.size();
    } else {
        for (const PlyPropertyInfo& property : element->properties)
            bytes += ply_type_size(property.isList ? property.countFileType : property.fileType);
    }
    return bytes > 0 ? bytes : 1;
}

// Bytes between the current position and the end of the stream, -1 when the
// stream cannot seek.
long long bytes_left_in(FILE* stream) {
    long position = ftell(stream);
    if (position < 0 || fseek(stream, 0, SEEK_END) != 0) return -1;
    long end = ftell(stream);
    if (fseek(stream, position, SEEK_SET) != 0) return -1;
    return end >= position ? (long long)(end - position) : -1;
}

// Refuses element counts the rest of the file cannot hold, before any caller
// sizes its arrays by them.
void check_counts_fit(const PlyHandle* handle, long long bytesLeft) {
    if (bytesLeft < 0) return;
    // The last ascii line may lack its newline.
    const long long available = bytesLeft + (handle->fileType == PLY_FILE_ASCII ? 1 : 0);
    long long needed = 0;
    for (const PlyElementInfo* element : handle->elements) {
        const long long perElement = minimum_element_bytes(element, handle->fileType);
        if (element->count == 0) continue;
        if (element->count > (available - needed) / perElement)
            fail("ply_parse_header: element '%s' with count %d cannot fit in the %lld bytes left in the file",
                 element->name, element->count, bytesLeft);
        needed += element->count * perElement;
    }
}

// The type code of a type name in a property line; an unknown name fails
// here, since its values would have no size in the file.
int declared_type(const char* name, const char* property, const PlyElementInfo* element) {
    const int code = type_code_of(name);
    if (code == PLY_TYPE_UNKNOWN)
        fail("ply_parse_header: unknown type '%s' of property '%s' in element '%s'", name, property,
             element->name);
    return code;
}

void parse_format_line(PlyHandle* handle, const std::vector<char*>& words) {
    if (words.size() != 3) fail("ply_parse_header: the format line needs exactly three words");
    handle->fileType = file_type_of(words[1]);
    if (handle->fileType == 0) fail("ply_parse_header: unknown format '%s'", words[1]);
    handle->version = to_float(strtod(words[2], nullptr));
}

void parse_element_line(PlyHandle* handle, const std::vector<char*>& words) {
    if (words.size() < 3) fail("ply_parse_header: element line needs a name and a count");
    long long count;
    if (!parse_decimal_count(words[2], &count))
        fail("ply_parse_header: bad count '%s' for element '%s'", words[2], words[1]);
    if (count < 0) fail("ply_parse_header: negative count %lld for element '%s'", count, words[1]);
    // Readers find elements by name: a second one of a name would be read
    // with the first one's properties and count.
    if (!add_element(handle, new_element(words[1], int(count))))
        fail("ply_parse_header: element '%s' is declared twice", words[1]);
}

void parse_property_line(PlyHandle* handle, const std::vector<char*>& words) {
    if (handle->elements.empty()) fail("ply_parse_header: property line before any element line");
    PlyElementInfo* element = handle->elements.back();
    PlyPropertyInfo property = {};
    if (words.size() >= 2 && strcmp(words[1], "list") == 0) {
        if (words.size() < 5)
            fail("ply_parse_header: list property line needs a count type, an item type and a name");
        property.isList = 1;
        property.name = words[4];
        property.countFileType = declared_type(words[2], property.name, element);
        property.fileType = declared_type(words[3], property.name, element);
    } else {
        if (words.size() < 3) fail("ply_parse_header: property line needs a type and a name");
        property.name = words[2];
        property.fileType = declared_type(words[1], property.name, element);
    }
    append_property(element, property, 0);
}

// The text of a comment or obj_info line: after the keyword and one separator.
const char* line_text_after_keyword(const std::string& line) { return line.size() >= 8 ? line.c_str() + 8 : ""; }

// Reads the header lines after the first into the handle.
void parse_header_lines(PlyHandle* handle) {
    PlyLineReader& reader = *handle->lines;
    // The end of the file ends the header with what was read.
    while (next_line_words(handle)) {
        if (reader.words.empty()) continue;
        const char* keyword = reader.words[0];
        if (strcmp(keyword, "format") == 0) {
            parse_format_line(handle, reader.words);
        } else if (strcmp(keyword, "element") == 0) {
            parse_element_line(handle, reader.words);
        } else if (strcmp(keyword, "property") == 0) {
            parse_property_line(handle, reader.words);
        } else if (strcmp(keyword, "comment") == 0) {
            // Further blanks after the separator belong to the text.
            PLY_APPEND(handle->comments, PLY_STRDUP(line_text_after_keyword(reader.text)));
        } else if (strcmp(keyword, "obj_info") == 0) {
            const char* text = line_text_after_keyword(reader.text);
            while (*text == ' ' || *text == '\t') ++text;
            PLY_APPEND(handle->objInfo, PLY_STRDUP(text));
        } else if (strcmp(keyword, "end_header") == 0) {
            break;
        }
    }
    if (handle->fileType == 0) fail("ply_parse_header: no format line");
}

}  // namespace

PlyHandle* ply_parse_header(FILE* stream, int* elementCount, char*** elementNames) {
    if (elementCount) *elementCount = 0;
    if (elementNames) *elementNames = nullptr;
    if (!stream) return nullptr;
    verify_type_sizes();

    PlyHandle* handle = new_handle(__LINE__);
    handle->stream = stream;
    try {
        // A first line longer than this is no "ply" line: a binary file or a
        // device of endless bytes is refused without reading on.
        const size_t firstLineLimit = 64;
        bool any = false;
        try {
            any = next_line_words(handle, firstLineLimit, true);
        } catch (const PlyError&) {
            any = false;
        }
        if (!any || handle->lines->words.empty() || strcmp(handle->lines->words[0], "ply") != 0)
            fail("ply_parse_header: not a PLY file: the first line is not \"ply\"");
        parse_header_lines(handle);
        const long long bytesLeft = bytes_left_in(stream);
        check_counts_fit(handle, bytesLeft);
        handle->countsChecked = bytesLeft >= 0;
        if (handle->fileType != PLY_FILE_ASCII) byte_buffer_of(handle)->bytesLeft = bytesLeft;
    } catch (...) {
        handle->stream = nullptr;  // the caller's still
        free_handle(handle);
        throw;
    }

    if (elementCount) *elementCount = int(handle->elements.size());
    if (elementNames) {
        char** names = static_cast<char**>(PLY_MALLOC(sizeof(char*) * handle->elements.size()));
        for (size_t index = 0; index < handle->elements.size(); ++index)
            names[index] = PLY_STRDUP(handle->elements[index]->name);
        *elementNames = names;
    }
    return handle;
}

// ===========================================================================
// Reading

PlyPropertyInfo** ply_element_properties(PlyHandle* handle, const char* elementName, int* count,
                                         int* propertyCount) {
    PlyElementInfo* element = find_element_by_name(handle, elementName);
    if (!element) return nullptr;
    if (count) *count = element->count;
    if (propertyCount) *propertyCount = int(element->properties.size());
    PlyPropertyInfo** copies =
        static_cast<PlyPropertyInfo**>(PLY_MALLOC(sizeof(PlyPropertyInfo*) * element->properties.size()));
    for (size_t index = 0; index < element->properties.size(); ++index)
        copies[index] = copy_property(element->properties[index]);
    return copies;
}

int ply_select_property(PlyHandle* handle, const char* elementName, const PlyPropertyInfo* property) {
    PlyElementInfo* element = find_element_by_name(handle, elementName);
    if (!element) return 0;
    handle->current = element;
    if (!property || !property->name) return 0;
    const int index = find_property_index(element, property->name);
    if (index < 0) return 0;
    PlyPropertyInfo& target = element->properties[index];
    if ((target.isList != 0) != (property->isList != 0)) return 0;
    target.memoryType = property->memoryType;
    target.offset = property->offset;
    target.countMemoryType = property->countMemoryType;
    target.countOffset = property->countOffset;
    element->stored[index] = 1;
    forget_record_plans(handle);
    return 1;
}

// A list count in an other block is held in 32 bits: an ascii file may give
// a count its declared 8- or 16-bit type cannot hold, and the items read must
// agree with the count kept.
static int widened_count_type(int countFileType) {
    if (!is_valid_type(countFileType) || typeTable[countFileType].size >= 4) return countFileType;
    return typeTable[countFileType].kind == KIND_UNSIGNED ? PLY_TYPE_UINT : PLY_TYPE_INT;
}

// Other blocks hold pointers and 8-byte values first, then 4-, 2- and 1-byte
// values, each group in property order, so every value is naturally aligned.
static void layout_other_properties(PlyElementInfo* element) {
    int size = 0;
    for (int group : {8, 4, 2, 1}) {
        for (size_t index = 0; index < element->properties.size(); ++index) {
            if (element->stored[index]) continue;
            PlyPropertyInfo& property = element->properties[index];
            if (group == 8) {
                property.offset = 0;
                property.countOffset = 0;
            }
            property.memoryType = property.fileType;
            property.countMemoryType = property.isList ? widened_count_type(property.countFileType) : 0;
            if (property.isList) {
                if (group == 8) {
                    property.offset = size;
                    size += 8;
                }
                if (group == ply_type_size(property.countMemoryType)) {
                    property.countOffset = size;
                    size += group;
                }
            } else if (group == ply_type_size(property.fileType)) {
                property.offset = size;
                size += group;
            }
        }
    }
    element->otherSize = size;
}

PlyOtherPropertySet* ply_get_other_properties(PlyHandle* handle, const char* elementName, int offset) {
    PlyElementInfo* element = find_element_by_name(handle, elementName);
    if (!element) {
        fprintf(stderr, "ply_get_other_properties: Can't find element '%s'\n", elementName ? elementName : "");
        return nullptr;
    }
    handle->current = element;
    element->otherOffset = offset;
    layout_other_properties(element);
    forget_record_plans(handle);

    PlyOtherPropertySet* set = static_cast<PlyOtherPropertySet*>(PLY_MALLOC(sizeof(PlyOtherPropertySet)));
    set->elementName = PLY_STRDUP(element->name);
    set->size = element->otherSize;
    set->propertyCount = 0;
    set->properties =
        static_cast<PlyPropertyInfo**>(PLY_MALLOC(sizeof(PlyPropertyInfo*) * element->properties.size()));
    for (size_t index = 0; index < element->properties.size(); ++index)
        if (!element->stored[index]) set->properties[set->propertyCount++] = copy_property(element->properties[index]);
    if (set->propertyCount == 0) element->otherOffset = -1;
    return set;
}

PlyOtherElementList* ply_get_other_element(PlyHandle* handle, const char* elementName, int count) {
    PlyElementInfo* element = find_element_by_name(handle, elementName);
    if (!element) fail("ply_get_other_element: can't find element '%s'\n", elementName ? elementName : "");

    if (!handle->otherElements) {
        handle->otherElements = static_cast<PlyOtherElementList*>(PLY_CALLOC(1, sizeof(PlyOtherElementList)));
    }
    PlyOtherElementList* list = handle->otherElements;
    // Doubling: a header of many small elements costs time linear in their number.
    if (list->count == list->capacity) {
        const int capacity = list->capacity < 8 ? 8 : list->capacity * 2;
        list->elements = static_cast<PlyOtherElement*>(
            PLY_REALLOC(list->elements, sizeof(PlyOtherElement) * size_t(capacity)));
        list->capacity = capacity;
    }
    PlyOtherElement& entry = list->elements[list->count];
    entry = PlyOtherElement{nullptr, 0, nullptr, nullptr};
    ++list->count;
    entry.elementName = PLY_STRDUP(element->name);

    // The whole element goes to the other blocks: nothing may land in the
    // single-slot records through an earlier selection.
    for (unsigned char& stored : element->stored) stored = 0;
    entry.otherProperties = ply_get_other_properties(handle, elementName, 0);

    // An element without properties has no bytes in a binary file (its
    // records would all stay null); an ascii one still takes one line each.
    if (element->properties.empty() && handle->fileType != PLY_FILE_ASCII) {
        entry.elementCount = count > 0 ? count : 0;
        return list;
    }

    // Records grow with the data actually read, so a count that the file
    // cannot back ends at the missing data, not in one huge allocation.
    int capacity = 0;
    for (int index = 0; index < count; ++index) {
        if (index == capacity) {
            capacity = capacity < 1024 ? 1024 : (capacity > INT_MAX / 2 ? INT_MAX : capacity * 2);
            entry.records = static_cast<void**>(PLY_REALLOC(entry.records, sizeof(void*) * size_t(capacity)));
        }
        entry.records[index] = nullptr;
        entry.elementCount = index + 1;
        ply_get_element(handle, &entry.records[index]);
    }
    return list;
}

namespace {

static_assert(sizeof(void*) == 8, "other blocks reserve 8 bytes for a list's items pointer");

// Where a property's value goes: the caller's record when asked for, else the
// other block when one is kept, else nowhere (parsed and dropped).
unsigned char* destination_of(const PlyElementInfo* element, size_t index, unsigned char* record,
                              unsigned char* otherBlock) {
    return element->stored[index] ? record : otherBlock;
}

void store_pointer(unsigned char* destination, void* pointer) { memcpy(destination, &pointer, sizeof(void*)); }

unsigned char* begin_element(const PlyElementInfo* element, unsigned char* record) {
    if (!element) fail("ply_get_element: no current element\n");
    if (element->otherOffset == -1) return nullptr;
    unsigned char* block = static_cast<unsigned char*>(PLY_CALLOC(1, size_t(element->otherSize)));
    store_pointer(record + element->otherOffset, block);
    return block;
}

[[noreturn]] void bad_list_count(const PlyHandle* handle, long long count) {
    fail("ply_get_element: bad list count = %lld in element '%s'", count, handle->current->name);
}

// An ascii line with fewer words than its element's values.
[[noreturn]] void short_line(const PlyHandle* handle, const PlyPropertyInfo& property) {
    fail("ply_get_element: line %lld ends before the value of property '%s' of element '%s'", handle->lines->number,
         property.name, handle->current->name);
}

// The value of one ascii word of a property (its count when `count`), or a
// failure naming the word, its line and its element.
PlyValue get_ascii_item(const PlyHandle* handle, const char* word, const PlyPropertyInfo& property, bool count) {
    const int type = count ? property.countFileType : property.fileType;
    if (!is_valid_type(type)) fail("get_ascii_item: bad type = %d", type);
    PlyValue value{};
    if (!parse_ascii_item(word, type, value))
        fail("ply_get_element: element '%s', line %lld: %s'%.64s' of property '%s' is not %s", handle->current->name,
             handle->lines->number, count ? "list count " : "", word, property.name,
             typeTable[type].kind == KIND_FLOAT ? "a number" : "an integer");
    return value;
}

// Whether a list length can be held by a count type without being cut.
bool count_fits(long long length, int type) {
    if (!is_valid_type(type)) return true;  // store_item reports the bad type
    const int size = typeTable[type].size;
    if (typeTable[type].kind == KIND_FLOAT || size >= 4) return true;
    const int bits = 8 * size - (typeTable[type].kind == KIND_SIGNED ? 1 : 0);
    return length < (1LL << bits);
}

// Stores a list's count; a count the caller's count type would cut ends the
// read, since the items kept would no longer agree with it.
void store_list_count(unsigned char* destination, const PlyPropertyInfo& property, const PlyValue& countValue,
                      long long length) {
    if (!count_fits(length, property.countMemoryType))
        fail("ply_get_element: list count %lld of property '%s' does not fit its count type\n", length,
             property.name);
    store_item(destination + property.countOffset, property.countMemoryType, countValue);
}

// Where the items of the lists of one element go. Without a buffer every list
// gets a fresh malloc block. With the caller's buffer the lists of the
// caller's record lie in it one after another, each 8-byte aligned; lists kept
// in an other block outlive the read and still get blocks of their own.
class ListItems {
public:
    ListItems(PlyListBuffer* buffer, const PlyElementInfo* element, unsigned char* record)
        : buffer_(buffer), element_(element), record_(record) {}

    // Room for `bytes` of items of property `index`, whose items pointer is at
    // `slot`; the pointer is stored there.
    unsigned char* begin(size_t index, unsigned char* slot, size_t bytes) {
        index_ = index;
        slot_ = slot;
        inBuffer_ = buffer_ && element_->stored[index];
        if (!inBuffer_) {
            unsigned char* items = static_cast<unsigned char*>(PLY_MALLOC(bytes));
            store_pointer(slot, items);
            return items;
        }
        base_ = (used_ + 7) & ~size_t(7);
        reserve(base_ + bytes);
        used_ = base_ + bytes;
        store_pointer(slot, buffer_->data + base_);
        return buffer_->data + base_;
    }

    // The list begun last, grown to `bytes` with its items kept.
    unsigned char* grow(size_t bytes) {
        if (!inBuffer_) {
            unsigned char* items;
            memcpy(&items, slot_, sizeof(void*));
            items = static_cast<unsigned char*>(PLY_REALLOC(items, bytes));
            store_pointer(slot_, items);
            return items;
        }
        reserve(base_ + bytes);
        used_ = base_ + bytes;
        return buffer_->data + base_;
    }

private:
    // Grows the buffer; the lists of this element read so far move with it.
    void reserve(size_t bytes) {
        if (bytes <= buffer_->capacity) return;
        size_t capacity = buffer_->capacity * 2 > bytes ? buffer_->capacity * 2 : bytes;
        if (capacity < 256) capacity = 256;
        unsigned char* data = static_cast<unsigned char*>(PLY_MALLOC(capacity));
        unsigned char* old = buffer_->data;
        if (old) {
            memcpy(data, old, used_);
            const uintptr_t from = reinterpret_cast<uintptr_t>(old);
            for (size_t k = 0; k <= index_; ++k) {
                const PlyPropertyInfo& property = element_->properties[k];
                if (!property.isList || !element_->stored[k]) continue;
                unsigned char* slot = record_ + property.offset;
                uintptr_t at;
                memcpy(&at, slot, sizeof(at));
                if (at < from || at >= from + used_) continue;
                store_pointer(slot, data + (at - from));
            }
            free(old);
        }
        buffer_->data = data;
        buffer_->capacity = capacity;
    }

    PlyListBuffer* buffer_;
    const PlyElementInfo* element_;
    unsigned char* record_;
    size_t index_ = 0;
    unsigned char* slot_ = nullptr;
    bool inBuffer_ = false;
    size_t used_ = 0;  // bytes of the buffer holding this element's lists
    size_t base_ = 0;  // where the list begun last starts
};

void get_ascii_element(PlyHandle* handle, unsigned char* record, ListItems& lists) {
    const PlyElementInfo* element = handle->current;
    unsigned char* otherBlock = begin_element(element, record);

    if (!next_line_words(handle)) read_failed(handle);
    const std::vector<char*>& words = handle->lines->words;
    const long long wordCount = (long long)words.size();

    long long next = 0;
    for (size_t index = 0; index < element->properties.size(); ++index) {
        const PlyPropertyInfo& property = element->properties[index];
        unsigned char* destination = destination_of(element, index, record, otherBlock);
        if (next >= wordCount) short_line(handle, property);
        if (!property.isList) {
            PlyValue value = get_ascii_item(handle, words[size_t(next++)], property, false);
            if (destination) store_item(destination + property.offset, property.memoryType, value);
            continue;
        }
        PlyValue countValue = get_ascii_item(handle, words[size_t(next++)], property, true);
        const long long length = list_length_of(countValue, property.countFileType);
        if (length < 0) bad_list_count(handle, countValue.i);
        if (destination) store_list_count(destination, property, countValue, length);
        if (length > wordCount - next) short_line(handle, property);
        unsigned char* items = nullptr;
        const int itemSize = ply_type_size(property.memoryType);
        if (destination && length > 0)
            items = lists.begin(index, destination + property.offset, size_t(length) * size_t(itemSize ? itemSize : 1));
        else if (destination)
            store_pointer(destination + property.offset, nullptr);
        for (long long item = 0; item < length; ++item) {
            PlyValue value = get_ascii_item(handle, words[size_t(next++)], property, false);
            if (items) store_item(items + item * itemSize, property.memoryType, value);
        }
    }
}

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

}  // namespace

// How the records of one element are read or written, worked out once per
// element rather than once per record: runs of scalars are taken from (or
// put into) the byte buffer in one piece, each followed by at most one list,
// and values of one family that lie next to each other in the file and in the
// record are copied as one block.
struct PlyRecordPlan {
    enum StepKind { COPY, SWAP, CONVERT };
    struct Step {
        StepKind kind;
        bool inOtherBlock;    // reading: the value goes to the other block, not the record
        int fileType, memoryType;
        int fileOffset;       // within the run's bytes
        int recordOffset;     // within the record (or other block)
        int size;             // COPY: bytes of the merged values
    };
    struct Run {
        int bytes = 0;        // file bytes of the run's scalars
        size_t firstStep = 0, endStep = 0;
        long long list = -1;  // property index of the list after the scalars, -1 for none
    };

    const PlyElementInfo* element = nullptr;  // null: not worked out yet
    bool usable = false;                      // false: the element goes value by value
    bool plainList = false;                   // reading: the element is one list, read into the record
                                              // with items of one family (faces, strips)
    std::vector<Step> steps;
    std::vector<Run> runs;
};

static void forget_record_plans(PlyHandle* handle) {
    if (handle->readPlan) handle->readPlan->element = nullptr;
    if (handle->writePlan) handle->writePlan->element = nullptr;
}

static void free_record_plans(PlyHandle* handle) {
    delete handle->readPlan;
    delete handle->writePlan;
    handle->readPlan = handle->writePlan = nullptr;
}

namespace {

PlyRecordPlan* record_plan(PlyRecordPlan*& plan) {
    if (!plan) {
        plan = new (std::nothrow) PlyRecordPlan;
        if (!plan) allocation_bombed(__LINE__);
    }
    return plan;
}

// Empties the plan for working it out again for `element`; false when it is
// that element's already.
bool start_plan(PlyRecordPlan& plan, const PlyElementInfo* element) {
    if (plan.element == element) return false;
    plan.element = element;
    plan.steps.clear();
    plan.runs.clear();
    PLY_APPEND(plan.runs, PlyRecordPlan::Run{});
    return true;
}

// Adds one scalar to the plan's current run, joining it to the step before
// when both are plain copies that continue each other.
void add_scalar_step(PlyRecordPlan& plan, bool inOtherBlock, int fileType, int memoryType, int recordOffset,
                     bool reverse) {
    PlyRecordPlan::Run& run = plan.runs.back();
    const int size = typeTable[fileType].size;
    PlyRecordPlan::StepKind kind = !same_representation(fileType, memoryType) ? PlyRecordPlan::CONVERT
                                   : reverse && size > 1                     ? PlyRecordPlan::SWAP
                                                                             : PlyRecordPlan::COPY;
    if (kind == PlyRecordPlan::COPY && plan.steps.size() > run.firstStep) {
        PlyRecordPlan::Step& last = plan.steps.back();
        if (last.kind == PlyRecordPlan::COPY && last.inOtherBlock == inOtherBlock &&
            last.fileOffset + last.size == run.bytes && last.recordOffset + last.size == recordOffset) {
            last.size += size;
            return;
        }
    }
    PLY_APPEND(plan.steps, (PlyRecordPlan::Step{kind, inOtherBlock, fileType, memoryType, run.bytes, recordOffset,
                                                size}));
}

// Runs of scalars end at each list and must fit the byte buffer.
void close_run(PlyRecordPlan& plan, long long list, bool& usable) {
    PlyRecordPlan::Run& run = plan.runs.back();
    run.endStep = plan.steps.size();
    run.list = list;
    if (run.bytes > int(PlyByteBuffer::capacity)) usable = false;
    PLY_APPEND(plan.runs, (PlyRecordPlan::Run{0, plan.steps.size(), plan.steps.size(), -1}));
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

void get_element(PlyHandle* handle, unsigned char* record, ListItems& lists) {
    if (handle->fileType == PLY_FILE_ASCII)
        get_ascii_element(handle, record, lists);
    else
        get_binary_element(handle, record, lists);
}

void get_element(PlyHandle* handle, void* record, PlyListBuffer* buffer) {
    unsigned char* bytes = static_cast<unsigned char*>(record);
    ListItems lists(buffer, handle->current, bytes);
    get_element(handle, bytes, lists);
}

}  // namespace

void ply_get_element(PlyHandle* handle, void* record) { get_element(handle, record, nullptr); }

namespace {

// Reads records of a binary element of scalars only straight from the byte
// buffer, as many at a time as it holds. False when the element is not such.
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

}  // namespace

void ply_get_elements(PlyHandle* handle, void* records, int count, size_t stride) {
    unsigned char* first = static_cast<unsigned char*>(records);
    if (count <= 0) return;
    if (handle->fileType != PLY_FILE_ASCII && get_fixed_binary_elements(handle, first, count, stride)) return;
    for (int index = 0; index < count; ++index) get_element(handle, first + size_t(index) * stride, nullptr);
}

void ply_get_element_reusing(PlyHandle* handle, void* record, PlyListBuffer* buffer) {
    get_element(handle, record, buffer);
}

void ply_free_list_buffer(PlyListBuffer* buffer) {
    if (!buffer) return;
    free(buffer->data);
    buffer->data = nullptr;
    buffer->capacity = 0;
}

// ===========================================================================
// Writing

void ply_element_count(PlyHandle* handle, const char* elementName, int count) {
    PlyElementInfo* element = find_element_by_name(handle, elementName);
    if (!element) fail("ply_element_count: can't find element '%s'\n", elementName ? elementName : "");
    element->count = count;
}

void ply_describe_property(PlyHandle* handle, const char* elementName, const PlyPropertyInfo* property) {
    PlyElementInfo* element = find_element_by_name(handle, elementName);
    if (!element) {
        fprintf(stderr, "ply_describe_property: can't find element '%s'\n", elementName ? elementName : "");
        return;
    }
    append_property(element, *property, 1);
    forget_record_plans(handle);
}

void ply_add_comment(PlyHandle* handle, const char* comment) {
    PLY_APPEND(handle->comments, PLY_STRDUP(comment ? comment : ""));
}

void ply_add_obj_info(PlyHandle* handle, const char* objInfo) {
    PLY_APPEND(handle->objInfo, PLY_STRDUP(objInfo ? objInfo : ""));
}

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

void ply_elements_setup(PlyHandle* handle, const char* elementName) {
    PlyElementInfo* element = find_element_by_name(handle, elementName);
    if (!element) fail("ply_elements_setup: can't find element '%s'\n", elementName ? elementName : "");
    handle->current = element;
}

namespace {

const unsigned char* load_pointer(const unsigned char* source) {
    const unsigned char* pointer;
    memcpy(&pointer, source, sizeof(void*));
    return pointer;
}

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
    write_value(handle, fileType, get_stored_item(source, memoryType));
}

// Room for `size` bytes (at most the buffer's capacity) at the end of the
// pending binary output.
unsigned char* output_room(PlyHandle* handle, size_t size) {
    PlyByteBuffer* io = byte_buffer_of(handle);
    io->writing = true;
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
    if (!start_plan(plan, element)) return plan;
    const bool reverse = reverses_bytes(handle);
    bool usable = true;
    for (size_t index = 0; index < element->properties.size() && usable; ++index) {
        const PlyPropertyInfo& property = element->properties[index];
        if (!element->stored[index] || !is_valid_type(property.fileType) || !is_valid_type(property.memoryType)) {
            usable = false;
            break;
        }
        if (!property.isList) {
            add_scalar_step(plan, false, property.fileType, property.memoryType, property.offset, reverse);
            plan.runs.back().bytes += typeTable[property.fileType].size;
            continue;
        }
        if (!is_valid_type(property.countFileType) || !is_valid_type(property.countMemoryType)) {
            usable = false;
            break;
        }
        close_run(plan, (long long)index, usable);
    }
    if (usable) close_run(plan, -1, usable);
    plan.usable = usable;
    plan.plainList = false;
    if (usable && element->properties.size() == 1 && element->properties[0].isList) {
        const PlyPropertyInfo& list = element->properties[0];
        plan.plainList = typeTable[list.countFileType].kind != KIND_FLOAT &&
                         typeTable[list.countMemoryType].kind != KIND_FLOAT &&
                         same_representation(list.fileType, list.memoryType);
    }
    return plan;
}

void put_list(PlyHandle* handle, const PlyPropertyInfo& property, const unsigned char* record, bool reverse);

// One list of one family written from the record: its count and items go
// into the output in one piece when they fit the buffer.
void put_plain_list(PlyHandle* handle, const PlyPropertyInfo& property, const unsigned char* record) {
    PlyValue countValue = get_stored_item(record + property.countOffset, property.countMemoryType);
    const long long length = list_length_of(countValue, property.countMemoryType);
    if (length < 0) fail("ply_write_element: bad list count = %d\n", countValue.i);
    if (!count_fits(length, property.countFileType))
        fail("ply_write_element: list count %lld of property '%s' does not fit its count type\n", length,
             property.name);
    const int countSize = typeTable[property.countFileType].size;
    const int itemSize = typeTable[property.fileType].size;
    const long long bytes = countSize + length * itemSize;
    const bool reverse = reverses_bytes(handle);
    if (bytes > (long long)PlyByteBuffer::capacity) {
        put_list(handle, property, record, reverse);
        return;
    }
    const unsigned char* items = length > 0 ? load_pointer(record + property.offset) : nullptr;
    if (length > 0 && !items) fail("ply_write_element: no items for list property '%s'\n", property.name);
    unsigned char* room = output_room(handle, size_t(bytes));
    save_value(room, property.countFileType, countValue);
    if (reverse) reverse_bytes(room, countSize);
    room += countSize;
    if (!reverse) {
        if (length > 0) memcpy(room, items, size_t(length) * size_t(itemSize));
        return;
    }
    for (long long item = 0; item < length; ++item, room += itemSize, items += itemSize)
        copy_value_bytes(room, items, itemSize, true);
}

// Puts one run's scalars from the record into the output as the file types.
void put_run(const PlyRecordPlan& plan, const PlyRecordPlan::Run& run, unsigned char* bytes,
             const unsigned char* record, bool reverse) {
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
    const size_t itemSize = size_t(typeTable[property.memoryType].size);
    const size_t fileSize = size_t(typeTable[property.fileType].size);
    const bool copied = same_representation(property.fileType, property.memoryType) && !reverse;
    const long long perPut = (long long)(PlyByteBuffer::capacity / fileSize);
    for (long long item = 0; item < length;) {
        const long long now = length - item < perPut ? length - item : perPut;
        unsigned char* bytes = output_room(handle, size_t(now) * fileSize);
        const unsigned char* source = items + size_t(item) * itemSize;
        if (copied) {
            memcpy(bytes, source, size_t(now) * fileSize);
        } else {
            for (long long k = 0; k < now; ++k, bytes += fileSize, source += itemSize) {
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
        if (run.bytes > 0) put_run(plan, run, output_room(handle, size_t(run.bytes)), record, reverse);
        if (run.list >= 0) put_list(handle, plan.element->properties[size_t(run.list)], record, reverse);
    }
}

}  // namespace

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
    const unsigned char* otherBlock = element->otherOffset != -1 ? load_pointer(base + element->otherOffset) : nullptr;

    for (size_t index = 0; index < element->properties.size(); ++index) {
        const PlyPropertyInfo& property = element->properties[index];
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
    if (handle->fileType == PLY_FILE_ASCII) check_printed(fprintf(handle->stream, "\n"));
}
