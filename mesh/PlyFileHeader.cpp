// Reading and checking the header, and the element and property declarations
// it makes: what a caller asks for of them, and the layout of the properties
// nobody asked for.

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mesh/PlyFileByteBuffer.h"
#include "mesh/PlyFileInternal.h"
#include "mesh/PlyFileRecordPlan.h"
#include "mesh/PlyFileTextLines.h"
#include "mesh/PlyFileValues.h"

using namespace ply_detail;

// ===========================================================================
// Header parsing

static int type_code_of(const char* name) {
    for (int code = 1; code < PLY_TYPE_COUNT; ++code)
        if (strcmp(name, typeTable[code].name) == 0) return code;
    return PLY_TYPE_UNKNOWN;
}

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
    // Endless header lines (a pipe of comments) end at the bound, not when
    // memory runs out.
    const size_t bound = handle->readOptions.headerBytes;
    const std::string tooLong = "ply_parse_header: the header passes " + size_text(bound) +
                                " at line %lld%.0s, far beyond any PLY header: refused";
    // The end of the file ends the header with what was read.
    for (;;) {
        // Room for the next line's text and its end.
        if (reader.bytes >= (long long)bound) fail(tooLong.c_str(), reader.number + 1, "");
        if (!next_line_words(handle, bound - size_t(reader.bytes) - 1, false, tooLong.c_str())) break;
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

PlyHandle* ply_parse_header(FILE* stream, int* elementCount, char*** elementNames, const PlyReadOptions& options) {
    if (elementCount) *elementCount = 0;
    if (elementNames) *elementNames = nullptr;
    if (!stream) return nullptr;
    verify_type_sizes();

    PlyHandle* handle = new_handle();
    handle->stream = stream;
    try {
        handle->readOptions = options;
        // A first line longer than this is no "ply" line: a binary file or a
        // device of endless bytes is refused without reading on.
        const size_t firstLineLimit = 64;
        bool any = false;
        try {
            any = next_line_words(handle, firstLineLimit, true, "line %lld is longer than %s");
        } catch (const PlyInterrupted&) {
            throw;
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
// Element and property declarations

static int find_property_index(const PlyElementInfo* element, const char* name) {
    for (size_t index = 0; index < element->properties.size(); ++index)
        if (strcmp(element->properties[index].name, name) == 0) return int(index);
    return -1;
}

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

