// Reading ascii element records: one text line per element, one word per
// value.

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "mesh/PlyFileInternal.h"
#include "mesh/PlyFileRecordReading.h"
#include "mesh/PlyFileTextLines.h"
#include "mesh/PlyFileValues.h"

using namespace ply_detail;

// An integer word: a signed decimal number, or a decimal number with an
// integral value ("3.0", "1e+06"). False for any other word: text that is not
// a number, or a number with a fraction. Values far beyond 64 bits saturate,
// which the range check then refuses.
static bool parse_integer(const char* word, long long& result) {
    char* end = nullptr;
    errno = 0;
    result = strtoll(word, &end, 10);
    if (end == word || *end != '\0') {
        const double real = strtod(word, &end);
        if (end == word || *end != '\0' || !(real == std::floor(real))) return false;
        result = real >= 9.0e18 ? LLONG_MAX : real <= -9.0e18 ? LLONG_MIN : (long long)real;
    }
    return true;
}

// Whether an integer fits the declared integer type (its size and sign).
static bool fits_integer_type(long long value, int type) {
    const int bits = 8 * typeTable[type].size;
    if (typeTable[type].kind == KIND_UNSIGNED) return value >= 0 && value < (1LL << bits);
    return value >= -(1LL << (bits - 1)) && value < (1LL << (bits - 1));
}

// A decimal floating-point word (also "inf" and "nan"); false for any other
// text. A 4-byte type reads the word straight to the nearest float: through
// the nearest double it could round twice and miss the float a writer meant.
static bool parse_real(const char* word, int type, double& result) {
    char* end = nullptr;
    result = typeTable[type].size == 4 ? double(strtof(word, &end)) : strtod(word, &end);
    return end != word && *end == '\0';
}

// How an ascii word reads as a value of its declared type.
enum class WordReading { Read, NotANumber, OutOfRange };

// The value of an ascii word of a valid type. An integer value beyond its
// type's range is refused rather than cut to fit: it would silently become
// another number (a uchar of 300 read as 44). A list count is the exception:
// in text it is whole whatever its declared type (a 300-gon under a uchar
// count), so it only saturates at 32 bits, and a negative one is refused as
// a bad count by the caller.
static WordReading parse_ascii_item(const char* word, int type, bool count, PlyValue& value) {
    long long integer = 0;
    double real = 0;
    switch (typeTable[type].kind) {
    case KIND_SIGNED:
    case KIND_UNSIGNED:
        if (!parse_integer(word, integer)) return WordReading::NotANumber;
        if (count)
            integer = integer > INT32_MAX ? INT32_MAX : integer < INT32_MIN ? INT32_MIN : integer;
        else if (!fits_integer_type(integer, type))
            return WordReading::OutOfRange;
        value = typeTable[type].kind == KIND_SIGNED ? signed_value(static_cast<int32_t>(integer))
                                                    : unsigned_value(static_cast<uint32_t>(integer));
        return WordReading::Read;
    default:
        if (!parse_real(word, type, real)) return WordReading::NotANumber;
        value = float_value(real);
        return WordReading::Read;
    }
}

namespace {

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
    const WordReading reading = parse_ascii_item(word, type, count, value);
    if (reading == WordReading::NotANumber)
        fail("ply_get_element: element '%s', line %lld: %s'%.64s' of property '%s' is not %s", handle->current->name,
             handle->lines->number, count ? "list count " : "", word, property.name,
             typeTable[type].kind == KIND_FLOAT ? "a number" : "an integer");
    if (reading == WordReading::OutOfRange)
        fail("ply_get_element: element '%s', line %lld: %s'%.64s' of property '%s' is beyond the range of its type %s",
             handle->current->name, handle->lines->number, count ? "list count " : "", word, property.name,
             typeTable[type].name);
    return value;
}

}  // namespace

namespace ply_detail {

void get_ascii_element(PlyHandle* handle, unsigned char* record, ListItems& lists) {
    const PlyElementInfo* element = handle->current;
    unsigned char* otherBlock = begin_element(element, record);

    if (!next_element_line_words(handle)) read_failed(handle);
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

}  // namespace ply_detail
