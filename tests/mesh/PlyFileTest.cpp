// Round trips, header parsing and the generic (other) data of the PLY library.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "mesh/PlyFile.h"
#include "tests/mesh/PlyFileTestFiles.h"

using namespace ply_test;

namespace {

// One record holding every type code, plus a list of ints with its count.
struct AllTypes {
    // The first eight fields take the classic type names, the next eight the names that state a
    // width. Both sets have codes of their own, so both have to be exercised.
    int8_t c;
    int16_t s;
    int32_t i;
    uint8_t uc;
    uint16_t us;
    uint32_t ui;
    float f;
    double d;
    int8_t i8;
    uint8_t u8;
    int16_t i16;
    uint16_t u16;
    int32_t i32;
    uint32_t u32;
    float f32;
    double f64;
    // The count is an int here although the file stores it as a uchar, so writing narrows it and
    // reading widens it again.
    int32_t count;
    int32_t* items;
};

struct TypedField {
    const char* name;
    int type;
    int offset;
};

// The writer, the reader and the expected header all walk this table, so its order is the order of
// the properties in the file. A new entry also needs a field in AllTypes, values in both records,
// a line in expectSameRecord and a higher property count in readAllTypes.
const TypedField allFields[16] = {
    {"c", PLY_TYPE_CHAR, offsetof(AllTypes, c)},         {"s", PLY_TYPE_SHORT, offsetof(AllTypes, s)},
    {"i", PLY_TYPE_INT, offsetof(AllTypes, i)},          {"uc", PLY_TYPE_UCHAR, offsetof(AllTypes, uc)},
    {"us", PLY_TYPE_USHORT, offsetof(AllTypes, us)},     {"ui", PLY_TYPE_UINT, offsetof(AllTypes, ui)},
    {"f", PLY_TYPE_FLOAT, offsetof(AllTypes, f)},        {"d", PLY_TYPE_DOUBLE, offsetof(AllTypes, d)},
    {"i8", PLY_TYPE_INT8, offsetof(AllTypes, i8)},       {"u8", PLY_TYPE_UINT8, offsetof(AllTypes, u8)},
    {"i16", PLY_TYPE_INT16, offsetof(AllTypes, i16)},    {"u16", PLY_TYPE_UINT16, offsetof(AllTypes, u16)},
    {"i32", PLY_TYPE_INT32, offsetof(AllTypes, i32)},    {"u32", PLY_TYPE_UINT32, offsetof(AllTypes, u32)},
    {"f32", PLY_TYPE_FLOAT32, offsetof(AllTypes, f32)},  {"f64", PLY_TYPE_FLOAT64, offsetof(AllTypes, f64)},
};

const PlyPropertyInfo itemsProperty = listProperty("items", PLY_TYPE_UCHAR, PLY_TYPE_INT, offsetof(AllTypes, count),
                                                   PLY_TYPE_INT, PLY_TYPE_INT, offsetof(AllTypes, items));

// Values at the ends of each type's range, so that a lost sign bit, a
// narrowed width or a swapped byte order shows. Floating values need at most
// six significant digits to survive the ascii "%g " format; uint stays below
// 2^31 because ascii integers are read as signed 32-bit numbers.
int32_t firstItems[3] = {7, -8, 9};
// Several values share their bits with a value of the other signedness: 255, 65535 and the uint8
// 128 would come back as -1, -1 and -128 if they were read as signed.
const AllTypes firstRecord = {-128,  -32768,  INT32_MIN, 255,      65535,  2147483647, 0.15625f, -1234.5,
                              127,   128,     32767,     1,        2147483647, 123456, -0.75f,   1e-300,
                              3,     firstItems};
// The empty list has a null pointer, which is also what the reader has to give back. 1.5e10f lies
// beyond 32-bit integers, so a float that passed through an int would show.
const AllTypes secondRecord = {1, 2, -3, 4, 5, 6, 7.5f, 8.25, -9, 10, -11, 12, -13, 14, 1.5e10f, -16.0, 0, nullptr};

void expectSameRecord(const AllTypes& read, const AllTypes& expected) {
    EXPECT_EQ(read.c, expected.c);
    EXPECT_EQ(read.s, expected.s);
    EXPECT_EQ(read.i, expected.i);
    EXPECT_EQ(read.uc, expected.uc);
    EXPECT_EQ(read.us, expected.us);
    EXPECT_EQ(read.ui, expected.ui);
    EXPECT_EQ(read.f, expected.f);
    EXPECT_EQ(read.d, expected.d);
    EXPECT_EQ(read.i8, expected.i8);
    EXPECT_EQ(read.u8, expected.u8);
    EXPECT_EQ(read.i16, expected.i16);
    EXPECT_EQ(read.u16, expected.u16);
    EXPECT_EQ(read.i32, expected.i32);
    EXPECT_EQ(read.u32, expected.u32);
    EXPECT_EQ(read.f32, expected.f32);
    EXPECT_EQ(read.f64, expected.f64);
    // Fatal, because the loop below indexes the list that was read by the expected count; with
    // fewer items it would run past the end.
    ASSERT_EQ(read.count, expected.count);
    if (expected.count == 0) {
        EXPECT_EQ(read.items, nullptr);
    }
    for (int k = 0; k < expected.count; ++k) EXPECT_EQ(read.items[k], expected.items[k]) << "item " << k;
}

// The calls keep the order the writer needs: counts, properties and texts first, then the header
// that states them, then the choice of element, then its records. The function returns void so
// that ASSERT can be used in it.
void writeAllTypes(const std::string& path, int fileType, const std::vector<AllTypes>& records) {
    const char* names[1] = {"thing"};
    // Starts at a value other than 1.0, so the check below shows that opening filled it in.
    float version = 0;
    PlyHandle* handle = ply_open_write(path.c_str(), 1, names, fileType, &version);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(version, 1.0f);
    ply_element_count(handle, "thing", int(records.size()));
    for (const TypedField& field : allFields) {
        // File type and memory type are the same, so the scalars pass without conversion and a
        // difference points to the encoding.
        const PlyPropertyInfo property = scalarProperty(field.name, field.type, field.type, field.offset);
        ply_describe_property(handle, "thing", &property);
    }
    ply_describe_property(handle, "thing", &itemsProperty);
    // The texts are added after the properties, yet the header test expects them right after the
    // format line: their place in the header does not follow the order of the calls.
    ply_add_comment(handle, "made by a test");
    ply_add_obj_info(handle, "num_cols 4");
    ply_header_complete(handle);
    ply_elements_setup(handle, "thing");
    for (const AllTypes& record : records) ply_write_element(handle, &record);
    ply_close_handle(handle);
}

// A file that cannot be opened or parsed gives an empty vector, which the caller's check of the
// size turns into a failure. The lists in the returned records belong to the caller, who has to
// free them.
std::vector<AllTypes> readAllTypes(const std::string& path, int expectedFileType) {
    std::vector<AllTypes> records;
    FILE* stream = std::fopen(path.c_str(), "rb");
    if (!stream) return records;
    int elementCount = 0;
    char** names = nullptr;
    PlyHandle* handle = ply_parse_header(stream, &elementCount, &names);
    if (!handle) return records;
    EXPECT_EQ(ply_file_type(handle), expectedFileType);
    EXPECT_EQ(elementCount, 1);
    EXPECT_STREQ(names[0], "thing");
    // The array of names is handed to the caller and goes back through its own release function,
    // which needs the count to free each name.
    ply_free_element_names(names, elementCount);
    int count = 0, propertyCount = 0;
    PlyPropertyInfo** properties = ply_element_properties(handle, "thing", &count, &propertyCount);
    // Sixteen scalars from allFields and the one list.
    EXPECT_EQ(propertyCount, 17);
    ply_free_property_list(properties, propertyCount);
    for (const TypedField& field : allFields) {
        const PlyPropertyInfo property = scalarProperty(field.name, field.type, field.type, field.offset);
        EXPECT_EQ(ply_select_property(handle, "thing", &property), 1) << field.name;
    }
    EXPECT_EQ(ply_select_property(handle, "thing", &itemsProperty), 1);
    // The records are sized from the header's count and start zeroed, so every items pointer is
    // null until a read stores one.
    records.resize(size_t(count));
    for (AllTypes& record : records) ply_get_element(handle, &record);
    ply_close_handle(handle);
    return records;
}

// The parameter is the file type code; each test of the suite runs once per encoding.
class PlyRoundTrip : public ::testing::TestWithParam<int> {};

TEST_P(PlyRoundTrip, EveryTypeCodeComesBackUnchanged) {
    const std::string path = tempPath("all.ply");
    writeAllTypes(path, GetParam(), {firstRecord, secondRecord});
    const std::vector<AllTypes> records = readAllTypes(path, GetParam());
    ASSERT_EQ(records.size(), 2u);
    expectSameRecord(records[0], firstRecord);
    expectSameRecord(records[1], secondRecord);
    // The second record has a null list, for which free does nothing, so no special case is
    // needed.
    for (const AllTypes& record : records) std::free(record.items);
}

TEST_P(PlyRoundTrip, HeaderNamesEveryTypeAsDeclared) {
    const std::string path = tempPath("header.ply");
    writeAllTypes(path, GetParam(), {firstRecord});
    const std::string file = readBytes(path);
    // Indexed by the file type code. The instantiated codes run from 1 to 3, so the first entry
    // only fills the unused place 0.
    const char* formats[4] = {"", "ascii", "binary_big_endian", "binary_little_endian"};
    std::string expected = std::string("ply\nformat ") + formats[GetParam()] +
                           " 1.0\ncomment made by a test\nobj_info num_cols 4\nelement thing 1\n";
    // The expected name comes from the declared code, so a property declared as int8 has to be
    // written as "int8" and not as its equal "char".
    for (const TypedField& field : allFields)
        expected += std::string("property ") + ply_type_name(field.type) + " " + field.name + "\n";
    expected += "property list uchar int items\nend_header\n";
    // Only the front of the file is compared, since the encoded record follows the header.
    EXPECT_EQ(file.substr(0, expected.size()), expected);
}

std::string encodingName(const ::testing::TestParamInfo<int>& info) {
    // The result becomes the suffix of the test's name, for which googletest allows only letters,
    // digits and underscores. Hence "BigEndian" and not the format's own spelling.
    const char* names[4] = {"", "Ascii", "BigEndian", "LittleEndian"};
    return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(AllEncodings, PlyRoundTrip,
                         ::testing::Values(PLY_FILE_ASCII, PLY_FILE_BINARY_BE, PLY_FILE_BINARY_LE), encodingName);

// A file of one element with one "int" property holding `value`.
std::string writeOneInt(const std::string& path, int fileType, int32_t value) {
    const char* names[1] = {"v"};
    PlyHandle* handle = ply_open_write(path.c_str(), 1, names, fileType, nullptr);
    EXPECT_NE(handle, nullptr);
    // ASSERT cannot be used in a function that returns a value, so the check is followed by a
    // plain return to keep a null handle away from the calls below.
    if (!handle) return "";
    ply_element_count(handle, "v", 1);
    const PlyPropertyInfo property = scalarProperty("a", PLY_TYPE_INT, PLY_TYPE_INT, 0);
    ply_describe_property(handle, "v", &property);
    ply_header_complete(handle);
    ply_elements_setup(handle, "v");
    // The parameter itself serves as the record: the property has offset 0, so the address of the
    // int is all the writer needs.
    ply_write_element(handle, &value);
    ply_close_handle(handle);
    // The file is read only after the close, when buffered output has reached it; dataPart then
    // leaves what follows the header.
    return dataPart(readBytes(path));
}

int32_t readOneInt(const std::string& path, const std::string& format, const std::string& data) {
    PlyHandle* handle =
        openBytes(path, "ply\nformat " + format + " 1.0\nelement v 1\nproperty int a\nend_header\n" + data);
    EXPECT_NE(handle, nullptr);
    if (!handle) return 0;
    const PlyPropertyInfo property = scalarProperty("a", PLY_TYPE_INT, PLY_TYPE_INT, 0);
    ply_select_property(handle, "v", &property);
    int32_t value = 0;
    ply_get_element(handle, &value);
    ply_close_handle(handle);
    return value;
}

TEST(PlyByteOrder, BigEndianIntIsWrittenAndReadMostSignificantByteFirst) {
    const std::string path = tempPath("be.ply");
    EXPECT_EQ(writeOneInt(path, PLY_FILE_BINARY_BE, 1), std::string("\x00\x00\x00\x01", 4));
    EXPECT_EQ(readOneInt(path, "binary_big_endian", std::string("\x00\x00\x00\x01", 4)), 1);
    // Four different bytes make any exchange visible. With the value 1 alone, a swap among the
    // three zero bytes would go unnoticed.
    EXPECT_EQ(readOneInt(path, "binary_big_endian", std::string("\x01\x02\x03\x04", 4)), 0x01020304);
}

TEST(PlyByteOrder, LittleEndianAndNativeKeepTheHostOrder) {
    const std::string path = tempPath("le.ply");
    EXPECT_EQ(writeOneInt(path, PLY_FILE_BINARY_LE, 1), std::string("\x01\x00\x00\x00", 4));
    // The native type has to give the bytes 04 03 02 01, so this test expects to run on a
    // little-endian machine.
    EXPECT_EQ(writeOneInt(path, PLY_FILE_BINARY_NATIVE, 0x01020304), std::string("\x04\x03\x02\x01", 4));
    // Looks at the file of the native write just above: the header has to name the actual byte
    // order, as the format has no word for "native".
    EXPECT_NE(readBytes(path).find("format binary_little_endian 1.0\n"), std::string::npos);
    EXPECT_EQ(readOneInt(path, "binary_little_endian", std::string("\x04\x03\x02\x01", 4)), 0x01020304);
}

TEST(PlyByteOrder, Float32TakesFourBytesAndFloat64Eight) {
    struct Record {
        double a;
        double b;
        int32_t c;
    };
    float a = 1.5f;
    double b = -2.0;
    // The bytes are copied as the host holds them, which matches the declared format only on a
    // little-endian machine. The record takes 4 + 8 + 1 = 13 bytes; a wrong width for "a" or "b"
    // would shift everything after it.
    std::string data(reinterpret_cast<const char*>(&a), 4);
    data.append(reinterpret_cast<const char*>(&b), 8);
    data += '\x07';
    PlyHandle* handle = openBytes(tempPath("sizes.ply"),
                                  "ply\nformat binary_little_endian 1.0\nelement e 1\nproperty float32 a\n"
                                  "property float64 b\nproperty uint8 c\nend_header\n" +
                                      data);
    ASSERT_NE(handle, nullptr);
    // The file types given here differ from the header: "a" is declared float32 and "c" uint8. The
    // expected values hold only if the header's type decides how many bytes are taken and the
    // request only sets the type in memory.
    const PlyPropertyInfo properties[3] = {
        scalarProperty("a", PLY_TYPE_DOUBLE, PLY_TYPE_DOUBLE, offsetof(Record, a)),
        scalarProperty("b", PLY_TYPE_DOUBLE, PLY_TYPE_DOUBLE, offsetof(Record, b)),
        scalarProperty("c", PLY_TYPE_INT, PLY_TYPE_INT, offsetof(Record, c))};
    for (const PlyPropertyInfo& property : properties) ply_select_property(handle, "e", &property);
    Record record{};
    ply_get_element(handle, &record);
    ply_close_handle(handle);
    EXPECT_EQ(record.a, 1.5);
    EXPECT_EQ(record.b, -2.0);
    EXPECT_EQ(record.c, 7);
}

TEST(PlyAsciiOutput, DoublesReadBackExactlyAndEveryValueEndsInASpace) {
    const std::string path = tempPath("doubles.ply");
    const char* names[1] = {"p"};
    PlyHandle* handle = ply_open_write(path.c_str(), 1, names, PLY_FILE_ASCII, nullptr);
    ASSERT_NE(handle, nullptr);
    ply_element_count(handle, "p", 2);
    const PlyPropertyInfo first = scalarProperty("a", PLY_TYPE_DOUBLE, PLY_TYPE_DOUBLE, 0);
    // Offset 8 is the second double of a row, so each inner array of values works as one record.
    const PlyPropertyInfo second = scalarProperty("b", PLY_TYPE_DOUBLE, PLY_TYPE_DOUBLE, 8);
    ply_describe_property(handle, "p", &first);
    ply_describe_property(handle, "p", &second);
    ply_header_complete(handle);
    ply_elements_setup(handle, "p");
    const double values[2][2] = {{0.5, 2.0}, {3.14159265358979, -1e-7}};
    ply_write_element(handle, values[0]);
    ply_write_element(handle, values[1]);
    ply_close_handle(handle);
    // Values are written no longer than they need to be: 2.0 becomes "2", while 3.14159265358979
    // keeps all 15 digits. The space after the last value stands before the newline.
    EXPECT_EQ(dataPart(readBytes(path)), "0.5 2 \n3.14159265358979 -1e-07 \n");
}

// Values of every magnitude, written as ascii float and double properties and
// read back into their own types, come back bit for bit: the fixed extremes
// and a few thousand random bit patterns of each type.
TEST(PlyAsciiOutput, FloatsAndDoublesReadBackBitForBit) {
    struct Record {
        float f;
        double d;
    };
    // The fixed values are those that fail first when digits are lost. 1e8f + 8 is the float right
    // after 1e8 and would print as 1e+08 with six digits. 16777217 is 2^24 + 1 and already rounds
    // to 16777216 in the source, so the rounded value is what must come back. The smallest
    // denormals, negative zero and both infinities are included.
    std::vector<Record> records = {
        {0.1f, 0.1},
        {1.0f / 3.0f, 1.0 / 3.0},
        {123456.789f, 123456.789},
        {1e8f + 8.0f, 1e8 + 1.5e-8},
        {-0.0f, -0.0},
        {FLT_MAX, DBL_MAX},
        {-FLT_MIN, -DBL_MIN},
        {FLT_TRUE_MIN, DBL_TRUE_MIN},
        {16777217.0f, 9007199254740993.0},
        {HUGE_VALF, -HUGE_VAL},
    };
    // A fixed seed gives the same patterns on every run, so a reported record can be found again.
    std::mt19937_64 bits(20240611);
    while (records.size() < 4000) {
        const uint64_t pattern = bits();
        // The float takes the upper half of the same 64 random bits, so one draw fills both
        // fields.
        const uint32_t narrow = uint32_t(pattern >> 32);
        Record r;
        std::memcpy(&r.f, &narrow, sizeof r.f);
        std::memcpy(&r.d, &pattern, sizeof r.d);
        // NaN is left out because its many bit patterns cannot be told apart in text, and
        // infinities are already among the fixed records. Since rejected draws add nothing, the
        // loop runs until 4000 records are reached and not for a fixed number of draws.
        if (std::isfinite(r.f) && std::isfinite(r.d)) records.push_back(r);
    }
    const std::string path = tempPath("exact.ply");
    const char* names[1] = {"p"};
    PlyHandle* handle = ply_open_write(path.c_str(), 1, names, PLY_FILE_ASCII, nullptr);
    ASSERT_NE(handle, nullptr);
    ply_element_count(handle, "p", int(records.size()));
    const PlyPropertyInfo written[2] = {scalarProperty("f", PLY_TYPE_FLOAT, PLY_TYPE_FLOAT, offsetof(Record, f)),
                                        scalarProperty("d", PLY_TYPE_DOUBLE, PLY_TYPE_DOUBLE, offsetof(Record, d))};
    for (const PlyPropertyInfo& property : written) ply_describe_property(handle, "p", &property);
    ply_header_complete(handle);
    ply_elements_setup(handle, "p");
    for (const Record& r : records) ply_write_element(handle, &r);
    ply_close_handle(handle);

    // readBytes delivers the whole content before openBytes starts, so the same path can be used
    // for both.
    PlyHandle* reading = openBytes(path, readBytes(path));
    ASSERT_NE(reading, nullptr);
    for (const PlyPropertyInfo& property : written) ply_select_property(reading, "p", &property);
    // Filled with 7 so that a record the reader never stored does not look like a zero that was
    // read.
    std::vector<Record> read(records.size(), Record{7.0f, 7.0});
    // The bulk call reads all records at once and steps by sizeof(Record), which includes the
    // padding between the float and the double.
    ply_get_elements(reading, read.data(), int(read.size()), sizeof(Record));
    ply_close_handle(reading);
    int differing = 0;
    for (size_t i = 0; i < records.size(); i++) {
        // Compared bit by bit, because == takes -0.0 for 0.0. The fields are compared one at a
        // time since the padding of the record has no defined content.
        const bool same = std::memcmp(&read[i].f, &records[i].f, sizeof(float)) == 0 &&
                          std::memcmp(&read[i].d, &records[i].d, sizeof(double)) == 0;
        // The counter goes up for every difference, but only the first five are printed, so a
        // broken format does not flood the log.
        if (!same && differing++ < 5)
            ADD_FAILURE() << "record " << i << ": " << std::hexfloat << records[i].f << " " << records[i].d
                          << " read back as " << read[i].f << " " << read[i].d;
    }
    EXPECT_EQ(differing, 0) << "of " << records.size();
}

// One ascii value of a declared file type read into a memory type.
struct ConversionCase {
    const char* fileTypeName;
    const char* word;
    int memoryType;
    // A double holds every 32-bit integer exactly, so one type serves for all the expected values.
    double expected;
};

double loadAsDouble(const unsigned char* bytes, int type) {
    switch (type) {
    case PLY_TYPE_CHAR: return *reinterpret_cast<const int8_t*>(bytes);
    case PLY_TYPE_SHORT: return *reinterpret_cast<const int16_t*>(bytes);
    case PLY_TYPE_INT: return *reinterpret_cast<const int32_t*>(bytes);
    case PLY_TYPE_UCHAR: return *bytes;
    case PLY_TYPE_USHORT: return *reinterpret_cast<const uint16_t*>(bytes);
    case PLY_TYPE_UINT: return *reinterpret_cast<const uint32_t*>(bytes);
    case PLY_TYPE_FLOAT: return *reinterpret_cast<const float*>(bytes);
    // Everything without a case of its own is read as a double, so codes of the width-named types
    // must be mapped before the call.
    default: return *reinterpret_cast<const double*>(bytes);
    }
}

TEST(PlyConversion, ValuesChangeTypeByTheTripleRules) {
    // Integers keep their low bits: 70000 - 65536 gives 4464 as a short, and -1 gives 255 as a
    // uchar. Floating values lose their fraction toward zero, so -2.7 becomes -2 and not -3.
    const ConversionCase cases[] = {
        {"float", "-2.7", PLY_TYPE_INT, -2},                  // truncated toward zero
        {"float", "2.7", PLY_TYPE_UCHAR, 2},
        {"int", "-1", PLY_TYPE_UCHAR, 255},                   // low 8 bits of the same bits
        {"int", "-1", PLY_TYPE_UINT, 4294967295.0},
        {"int", "70000", PLY_TYPE_SHORT, 4464},               // low 16 bits
        {"uint", "3000000000", PLY_TYPE_UINT, 3000000000.0},  // the whole unsigned range
        {"uchar", "255", PLY_TYPE_CHAR, -1},                  // same bits
        {"int", "-2147483648", PLY_TYPE_DOUBLE, -2147483648.0},
        {"char", "-5", PLY_TYPE_DOUBLE, -5},
        {"ushort", "65535", PLY_TYPE_FLOAT, 65535},
        {"double", "1e40", PLY_TYPE_FLOAT, HUGE_VAL},         // beyond float: infinity, not undefined
        {"float64", "-7.25", PLY_TYPE_INT16, -7},
        {"int8", "100", PLY_TYPE_UINT32, 100},
    };
    for (const ConversionCase& c : cases) {
        SCOPED_TRACE(std::string(c.fileTypeName) + " " + c.word);
        PlyHandle* handle =
            openBytes(tempPath("conversion.ply"), std::string("ply\nformat ascii 1.0\nelement e 1\nproperty ") +
                                                      c.fileTypeName + " v\nend_header\n" + c.word + "\n");
        ASSERT_NE(handle, nullptr);
        // The file type given here is int in every case, even where the header says float. "-2.7"
        // is read at all only because the header's type is used for parsing.
        const PlyPropertyInfo property = scalarProperty("v", PLY_TYPE_INT, c.memoryType, 0);
        ASSERT_EQ(ply_select_property(handle, "e", &property), 1);
        // Eight aligned bytes fit the widest memory type and allow loadAsDouble to read them as
        // any of its types.
        alignas(8) unsigned char record[8] = {};
        ply_get_element(handle, record);
        ply_close_handle(handle);
        // Indexed by type code, this folds the codes 9 to 16 onto 1 to 8, the ones loadAsDouble
        // tells apart. Without it PLY_TYPE_INT16 and PLY_TYPE_UINT32 would fall into its default
        // and be read as doubles.
        const int classic[17] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 1, 4, 2, 5, 3, 6, 7, 8};
        EXPECT_EQ(loadAsDouble(record, classic[c.memoryType]), c.expected);
    }
}

// The first line sets how lines end; binary data right after the header is
// never taken for part of a line end, whatever its first byte.
TEST(PlyHeader, EveryLineEndOfTheFirstLineHoldsForTheWholeFile) {
    struct Case {
        const char* what;
        const char* end;
        int fileType;
    };
    const Case cases[] = {
        {"newline, ascii", "\n", PLY_FILE_ASCII},
        {"carriage return and newline, ascii", "\r\n", PLY_FILE_ASCII},
        {"lone carriage return, ascii", "\r", PLY_FILE_ASCII},
        {"newline, binary", "\n", PLY_FILE_BINARY_LE},
        {"carriage return and newline, binary", "\r\n", PLY_FILE_BINARY_LE},
        {"lone carriage return, binary", "\r", PLY_FILE_BINARY_LE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string e = c.end;
        std::string file = "ply" + e + "format " + (c.fileType == PLY_FILE_ASCII ? "ascii" : "binary_little_endian") +
                           " 1.0" + e + "comment two words" + e + "element v 2" + e + "property short a" + e +
                           "end_header" + e;
        // 10 is a newline byte, 13 a carriage return.
        file += c.fileType == PLY_FILE_ASCII ? "10" + e + "13" + e : std::string("\x0a\x00\x0d\x00", 4);
        PlyHandle* handle = openBytes(tempPath("ends.ply"), file);
        ASSERT_NE(handle, nullptr);
        int count = 0;
        const char* const* comments = ply_get_comments(handle, &count);
        ASSERT_EQ(count, 1);
        EXPECT_EQ(std::string(comments[0]), "two words");
        const PlyPropertyInfo a = scalarProperty("a", PLY_TYPE_SHORT, PLY_TYPE_INT, 0);
        ply_select_property(handle, "v", &a);
        int32_t values[2] = {0, 0};
        ply_get_element(handle, &values[0]);
        ply_get_element(handle, &values[1]);
        // In the binary case with a lone carriage return the data starts with 0x0a right after the
        // "\r". If that byte were taken as part of the line end, the first short would be made of
        // 00 0d and come out as 3328.
        EXPECT_EQ(values[0], 10);
        EXPECT_EQ(values[1], 13);
        ply_close_handle(handle);
    }
}

TEST(PlyHeader, CarriageReturnLineEndsParseLikeNewlines) {
    PlyHandle* handle = openBytes(tempPath("crlf.ply"),
                                  "ply\r\nformat ascii 1.0\r\nelement vertex 1\r\nproperty float x\r\n"
                                  "end_header\r\n1.5\r\n");
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->version, 1.0f);
    int count = 0, propertyCount = 0;
    PlyPropertyInfo** properties = ply_element_properties(handle, "vertex", &count, &propertyCount);
    ASSERT_NE(properties, nullptr);
    EXPECT_EQ(count, 1);
    ASSERT_EQ(propertyCount, 1);
    EXPECT_STREQ(properties[0]->name, "x");
    // The type comes from the header. A carriage return left on the line would have ended up in
    // the name "x" checked above.
    EXPECT_EQ(properties[0]->fileType, PLY_TYPE_FLOAT);
    ply_free_property_list(properties, propertyCount);
    const PlyPropertyInfo x = scalarProperty("x", PLY_TYPE_FLOAT, PLY_TYPE_FLOAT, 0);
    ply_select_property(handle, "vertex", &x);
    float value = 0;
    ply_get_element(handle, &value);
    EXPECT_EQ(value, 1.5f);
    ply_close_handle(handle);
}

TEST(PlyHeader, CommentKeepsExtraBlanksAndObjInfoDropsLeadingOnes) {
    PlyHandle* handle = openBytes(tempPath("texts.ply"),
                                  "ply\nformat ascii 1.0\ncomment  two\ncomment\ncomment a\tb \n"
                                  "obj_info \tnum_cols 5\nobj_info\tgrid\tsize\nend_header\n");
    ASSERT_NE(handle, nullptr);
    int count = 0;
    const char* const* comments = ply_get_comments(handle, &count);
    ASSERT_EQ(count, 3);
    // One blank separates the keyword from its text; the second belongs to the comment. Blanks at
    // the end are kept as well, as the third comment shows.
    EXPECT_STREQ(comments[0], " two");
    EXPECT_STREQ(comments[1], "");
    EXPECT_STREQ(comments[2], "a\tb ");
    const char* const* objInfo = ply_get_obj_info(handle, &count);
    ASSERT_EQ(count, 2);
    // For obj_info all blanks and tabs before the text are dropped, while the tab inside
    // "grid\tsize" remains.
    EXPECT_STREQ(objInfo[0], "num_cols 5");
    EXPECT_STREQ(objInfo[1], "grid\tsize");
    ply_close_handle(handle);
}

TEST(PlyHeader, EndOfFileEndsAHeaderWithoutEndHeader) {
    // The last line has neither a newline nor an end_header after it, yet its property has to be
    // taken. Both elements have a count of 0, so no data is missing.
    PlyHandle* handle = openBytes(tempPath("noend.ply"),
                                  "ply\nformat binary_big_endian 2.5\nelement vertex 0\nproperty float x\n"
                                  "element face 0\nproperty list uchar int vertex_indices");
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(ply_file_type(handle), PLY_FILE_BINARY_BE);
    // The version is passed on as written; it does not have to be 1.0.
    EXPECT_EQ(handle->version, 2.5f);
    ASSERT_EQ(handle->elements.size(), 2u);
    ASSERT_EQ(handle->elements[1]->properties.size(), 1u);
    const PlyPropertyInfo& list = handle->elements[1]->properties[0];
    EXPECT_EQ(list.isList, 1);
    EXPECT_EQ(list.countFileType, PLY_TYPE_UCHAR);
    EXPECT_EQ(list.fileType, PLY_TYPE_INT);
    ply_close_handle(handle);
}

TEST(PlyHeader, LinesOfAnyLengthAreReadWhole) {
    // Longer than any fixed line buffer: the comment neither loses its end nor
    // ends the header early when its rest looks like a header line.
    const std::string text = std::string(5000, 'a') + " end_header";
    const std::string comment = "comment " + text;
    PlyHandle* handle = openBytes(tempPath("long.ply"), "ply\nformat ascii 1.0\n" + comment +
                                                            "\nelement v 1\nproperty float x\nend_header\n1\n");
    ASSERT_NE(handle, nullptr);
    int count = 0;
    const char* const* comments = ply_get_comments(handle, &count);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(std::string(comments[0]), text);
    // If the long comment were split, its rest "end_header" would end the header before the
    // element line and this list would be empty.
    ASSERT_EQ(handle->elements.size(), 1u);
    EXPECT_EQ(handle->elements[0]->count, 1);
    ply_close_handle(handle);
}

TEST(PlyHeader, UnknownLinesAreIgnored) {
    // Neither the empty line nor the unknown one closes the current element, so the property after
    // them still joins "vertex".
    PlyHandle* handle = openBytes(tempPath("unknown.ply"),
                                  "ply\nformat ascii 1.0\nelement vertex 0\nproperty float x\n\n"
                                  "weird line here\nproperty float32 y\nend_header\n");
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(handle->elements[0]->properties.size(), 2u);
    EXPECT_EQ(handle->elements[0]->properties[0].fileType, PLY_TYPE_FLOAT);
    // "float" and "float32" mean the same type but keep separate codes, which lets a header be
    // written back with the names it had.
    EXPECT_EQ(handle->elements[0]->properties[1].fileType, PLY_TYPE_FLOAT32);
    ply_close_handle(handle);
}

TEST(PlyHeader, SelectionReportsMissingPropertiesAndElements) {
    PlyHandle* handle =
        openBytes(tempPath("select.ply"), "ply\nformat ascii 1.0\nelement vertex 0\nproperty float x\n"
                                          "property list uchar int l\nend_header\n");
    ASSERT_NE(handle, nullptr);
    const PlyPropertyInfo y = scalarProperty("y", PLY_TYPE_FLOAT, PLY_TYPE_FLOAT, 0);
    // The result is 0 for a missing property and 1 for a selected one; nothing is thrown.
    EXPECT_EQ(ply_select_property(handle, "vertex", &y), 0);
    EXPECT_EQ(handle->current, handle->elements[0]);  // current even when the property is missing
    EXPECT_EQ(ply_select_property(handle, "face", &y), 0);
    // Both output pointers may be null when the caller does not want the counts; the missing
    // element is reported by the null result.
    EXPECT_EQ(ply_element_properties(handle, "face", nullptr, nullptr), nullptr);
    // A list where the record holds a scalar (or the reverse) would overrun the record.
    const PlyPropertyInfo listAsScalar = scalarProperty("l", PLY_TYPE_INT, PLY_TYPE_INT, 0);
    EXPECT_EQ(ply_select_property(handle, "vertex", &listAsScalar), 0);
    // The opposite mismatch: "x" is a scalar in the file, so it must not be accepted for a record
    // that expects a count and a pointer.
    const PlyPropertyInfo scalarAsList = listProperty("x", PLY_TYPE_UCHAR, PLY_TYPE_INT, 0, PLY_TYPE_FLOAT,
                                                      PLY_TYPE_FLOAT, 8);
    EXPECT_EQ(ply_select_property(handle, "vertex", &scalarAsList), 0);
    ply_close_handle(handle);
}

TEST(PlyFileName, PlyExtensionIsAddedUnlessPresentExactly) {
    // The comparison heeds upper and lower case, so "mesh.PLY" gets a second ending. "ply" alone
    // has no dot and is extended, and an empty name becomes just the extension.
    const struct {
        const char* given;
        const char* expected;
    } cases[] = {{"mesh", "mesh.ply"}, {"mesh.ply", "mesh.ply"}, {"mesh.PLY", "mesh.PLY.ply"},
                 {"ply", "ply.ply"},   {".ply", ".ply"},         {"", ".ply"}};
    for (const auto& c : cases) EXPECT_EQ(ply_file_name(c.given), c.expected) << c.given;
}

TEST(PlyFileName, BoundedBufferIsCutAndTerminated) {
    char buffer[8];
    // "abc.ply" and its terminator fill the eight bytes exactly, so this is the longest result
    // that still counts as whole.
    EXPECT_EQ(ply_file_name("abc", buffer, sizeof buffer), 1);
    EXPECT_STREQ(buffer, "abc.ply");
    const std::string longName(5000, 'n');
    // A result of 0 tells the caller that the name was cut. Seven characters are kept, and the
    // eighth byte holds the terminator.
    EXPECT_EQ(ply_file_name(longName.c_str(), buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "nnnnnnn");
}

// The writer writes the name it is given: "a" stays "a", and a device is
// written as itself, not as a new file beside it.
TEST(PlyFileName, WriterWritesTheNameAsGiven) {
    const std::string base = tempPath("a");
    const char* names[1] = {"v"};
    // Files left by an earlier run are removed first, otherwise an old "a.ply" would make the
    // check for its absence fail.
    std::remove(base.c_str());
    std::remove((base + ".ply").c_str());
    PlyHandle* handle = ply_open_write(base.c_str(), 1, names, PLY_FILE_ASCII, nullptr);
    ASSERT_NE(handle, nullptr);
    ply_header_complete(handle);
    ply_close_handle(handle);
    // The element count was never set and appears as 0, so a header without any records is a
    // complete file.
    EXPECT_EQ(readBytes(base), "ply\nformat ascii 1.0\nelement v 0\nend_header\n");
    EXPECT_FALSE(fileExists(base + ".ply"));
    EXPECT_EQ(ply_open_write("/nonexistent-folder/x", 1, names, PLY_FILE_ASCII, nullptr), nullptr);
    // A name of 5000 characters is longer than file systems accept, so the open fails and shows up
    // as a null handle. A shortened name would have created a different file instead.
    const std::string tooLong = tempPath(std::string(5000, 'n'));
    EXPECT_EQ(ply_open_write(tooLong.c_str(), 1, names, PLY_FILE_ASCII, nullptr), nullptr);
}

struct Face {
    int32_t count;
    int32_t* items;
    int32_t tag;
};

TEST(PlyLists, EmptyAsciiListStoresNullAndConsumesNoWords) {
    PlyHandle* handle =
        openBytes(tempPath("empty.ply"), "ply\nformat ascii 1.0\nelement face 2\n"
                                         "property list uchar int vertex_indices\nproperty int tag\nend_header\n"
                                         "0 42\n2 5 6 43 extra words ignored\n");
    ASSERT_NE(handle, nullptr);
    const PlyPropertyInfo list = listProperty("vertex_indices", PLY_TYPE_UCHAR, PLY_TYPE_INT,
                                              offsetof(Face, count), PLY_TYPE_INT, PLY_TYPE_INT, offsetof(Face, items));
    const PlyPropertyInfo tag = scalarProperty("tag", PLY_TYPE_INT, PLY_TYPE_INT, offsetof(Face, tag));
    ply_select_property(handle, "face", &list);
    ply_select_property(handle, "face", &tag);
    // The count and the pointer start with values that are wrong for an empty list, so the checks
    // below pass only if the read really stores 0 and null.
    Face face{-1, reinterpret_cast<int32_t*>(&face), 0};
    ply_get_element(handle, &face);
    EXPECT_EQ(face.count, 0);
    EXPECT_EQ(face.items, nullptr);
    // With a count of 0 no words belong to the list, so the 42 that follows goes to the tag.
    EXPECT_EQ(face.tag, 42);
    // The record can be used again without a free, since the first list was null. On this line the
    // count 2 takes the words 5 and 6, the tag takes 43 and the rest of the line is dropped.
    ply_get_element(handle, &face);
    ASSERT_EQ(face.count, 2);
    EXPECT_EQ(face.items[0], 5);
    EXPECT_EQ(face.items[1], 6);
    EXPECT_EQ(face.tag, 43);
    std::free(face.items);
    ply_close_handle(handle);
}

// A polygon of 300 corners: more than an 8-bit count can hold.
std::vector<int32_t> corners300() {
    std::vector<int32_t> corners(300);
    // The corners run from -7 to 298993, so items narrowed to 16 bits or without their sign would
    // differ.
    for (int k = 0; k < 300; ++k) corners[k] = 1000 * k - 7;
    return corners;
}

TEST(PlyLists, AsciiCountBeyondItsEightBitTypeIsKeptWhole) {
    const std::vector<int32_t> corners = corners300();
    std::string line = "300";
    for (int32_t corner : corners) line += " " + std::to_string(corner);
    const std::string file = "ply\nformat ascii 1.0\nelement face 1\nproperty list uchar int vertex_indices\n"
                             "end_header\n" + line + "\n";
    PlyHandle* handle = openBytes(tempPath("wide.ply"), file);
    ASSERT_NE(handle, nullptr);
    // The count is a uchar in the file but an int in memory, which leaves room for all of 300.
    const PlyPropertyInfo list = listProperty("vertex_indices", PLY_TYPE_UCHAR, PLY_TYPE_INT,
                                              offsetof(Face, count), PLY_TYPE_INT, PLY_TYPE_INT, offsetof(Face, items));
    ply_select_property(handle, "face", &list);
    Face face{};
    ply_get_element(handle, &face);
    ASSERT_EQ(face.count, 300);
    EXPECT_EQ(std::vector<int32_t>(face.items, face.items + 300), corners);
    std::free(face.items);
    ply_close_handle(handle);

    // Read whole as an other element, the count is held in 32 bits as well.
    handle = openBytes(tempPath("wide.ply"), file);
    ASSERT_NE(handle, nullptr);
    // All of the element is taken without a record type from the caller: the library lays out a
    // block for each record and describes it in the property set read below.
    PlyOtherElementList* others = ply_get_other_element(handle, "face", 1);
    ASSERT_EQ(others->count, 1);
    const PlyOtherPropertySet* set = others->elements[0].otherProperties;
    ASSERT_EQ(set->propertyCount, 1);
    const PlyPropertyInfo* property = set->properties[0];
    EXPECT_EQ(property->countMemoryType, PLY_TYPE_UINT);
    EXPECT_EQ(property->memoryType, PLY_TYPE_INT);
    // Eight bytes for the pointer to the items and four for the count, with 8-byte pointers.
    EXPECT_EQ(set->size, 12);
    const unsigned char* block = static_cast<const unsigned char*>(others->elements[0].records[0]);
    uint32_t count;
    int32_t* items;
    // The block has no type, so count and pointer are copied out at the offsets the property
    // states instead of casting the block to a struct.
    std::memcpy(&count, block + property->countOffset, 4);
    std::memcpy(&items, block + property->offset, sizeof items);
    ASSERT_EQ(count, 300u);
    EXPECT_EQ(std::vector<int32_t>(items, items + 300), corners);
    // The items lie in the handle's list of other elements, so they are compared before the close,
    // and this test does not free them itself.
    ply_close_handle(handle);
}

TEST(PlyLists, BinaryFaceOf300CornersRoundTripsWithSixteenBitCount) {
    for (int fileType : {PLY_FILE_BINARY_BE, PLY_FILE_BINARY_LE, PLY_FILE_ASCII}) {
        SCOPED_TRACE(fileType);
        std::vector<int32_t> corners = corners300();
        const std::string path = tempPath("face300.ply");
        const char* names[1] = {"face"};
        PlyHandle* handle = ply_open_write(path.c_str(), 1, names, fileType, nullptr);
        ASSERT_NE(handle, nullptr);
        ply_element_count(handle, "face", 1);
        // A ushort count holds 300 in two bytes, so the binary encodings can write a polygon that
        // a uchar count would have to refuse.
        const PlyPropertyInfo list = listProperty("vertex_indices", PLY_TYPE_USHORT, PLY_TYPE_INT,
                                                  offsetof(Face, count), PLY_TYPE_INT, PLY_TYPE_INT,
                                                  offsetof(Face, items));
        ply_describe_property(handle, "face", &list);
        ply_header_complete(handle);
        ply_elements_setup(handle, "face");
        Face face{300, corners.data(), 0};
        ply_write_element(handle, &face);
        ply_close_handle(handle);

        FILE* stream = std::fopen(path.c_str(), "rb");
        handle = ply_parse_header(stream, nullptr, nullptr);
        ASSERT_NE(handle, nullptr);
        // The description used for writing serves for reading as well, so both sides agree on the
        // offsets in Face.
        ply_select_property(handle, "face", &list);
        // A separate record receives the data: the written one still points to the vector, and its
        // pointer must not be passed to free.
        Face read{};
        ply_get_element(handle, &read);
        ASSERT_EQ(read.count, 300);
        EXPECT_EQ(std::vector<int32_t>(read.items, read.items + 300), corners);
        std::free(read.items);
        ply_close_handle(handle);
    }
}

// A vertex with unrequested properties of every width.
struct Vertex {
    float x;
    // Receives the address of a block holding the properties that were not selected.
    void* other;
};

TEST(PlyOtherProperties, UnrequestedPropertiesAreLaidOutWidestFirstAndFilled) {
    for (const char* format : {"ascii", "binary_little_endian"}) {
        SCOPED_TRACE(format);
        std::string data;
        if (std::string(format) == "ascii") {
            data = "1.5 2.5 3.5 0.125 2 10 20 9\n";
        } else {
            // The same values as the ascii line, taken in the host's byte order: 12 bytes of
            // floats, 8 for the double, a count byte, two ints and the flag, 30 bytes in all.
            const float xyz[3] = {1.5f, 2.5f, 3.5f};
            const double confidence = 0.125;
            const int32_t tags[2] = {10, 20};
            data.append(reinterpret_cast<const char*>(xyz), 12);
            data.append(reinterpret_cast<const char*>(&confidence), 8);
            data += '\x02';
            data.append(reinterpret_cast<const char*>(tags), 8);
            data += '\x09';
        }
        PlyHandle* handle = openBytes(tempPath("other.ply"),
                                      std::string("ply\nformat ") + format +
                                          " 1.0\nelement vertex 1\nproperty float x\nproperty float y\n"
                                          "property float z\nproperty double confidence\n"
                                          "property list uchar int tags\nproperty uchar flag\nend_header\n" +
                                          data);
        ASSERT_NE(handle, nullptr);
        const PlyPropertyInfo x = scalarProperty("x", PLY_TYPE_FLOAT, PLY_TYPE_FLOAT, offsetof(Vertex, x));
        // x has to be selected before the other properties are asked for, because the set consists
        // of what is unselected at that moment: five of the six.
        ply_select_property(handle, "vertex", &x);
        PlyOtherPropertySet* set = ply_get_other_properties(handle, "vertex", offsetof(Vertex, other));
        ASSERT_NE(set, nullptr);
        ASSERT_EQ(set->propertyCount, 5);
        // Pointer and 8-byte values first, then 4-, 2- and 1-byte ones, in property order.
        EXPECT_STREQ(set->properties[0]->name, "y");
        // The offsets add up like this: the double takes 0 to 7, the list pointer 8 to 15, y and z
        // 16 to 23, the count 24 to 27 and the flag 28. The size is 29, with no padding at the
        // end.
        EXPECT_EQ(set->properties[0]->offset, 16);
        EXPECT_EQ(set->properties[1]->offset, 20);        // z
        EXPECT_EQ(set->properties[2]->offset, 0);         // confidence
        EXPECT_EQ(set->properties[3]->offset, 8);         // tags items pointer
        EXPECT_EQ(set->properties[3]->countOffset, 24);   // tags count, held in 32 bits
        EXPECT_EQ(set->properties[4]->offset, 28);        // flag
        EXPECT_EQ(set->size, 29);
        Vertex vertex{};
        // One call fills both places: x goes into the record, and the remaining values into a new
        // block whose address is stored in other.
        ply_get_element(handle, &vertex);
        EXPECT_EQ(vertex.x, 1.5f);
        ASSERT_NE(vertex.other, nullptr);
        const unsigned char* block = static_cast<const unsigned char*>(vertex.other);
        float y, z;
        double confidence;
        uint32_t tagCount;
        int32_t* tags;
        std::memcpy(&y, block + 16, 4);
        std::memcpy(&z, block + 20, 4);
        std::memcpy(&confidence, block + 0, 8);
        std::memcpy(&tags, block + 8, 8);
        std::memcpy(&tagCount, block + 24, 4);
        EXPECT_EQ(y, 2.5f);
        EXPECT_EQ(z, 3.5f);
        EXPECT_EQ(confidence, 0.125);
        ASSERT_EQ(tagCount, 2u);
        EXPECT_EQ(tags[0], 10);
        EXPECT_EQ(tags[1], 20);
        EXPECT_EQ(block[28], 9);
        // The block goes first, since the set describes where the lists inside it are and is
        // needed to release them.
        ply_free_other_block(set, vertex.other);
        ply_free_other_properties(set);
        ply_close_handle(handle);
    }
}

TEST(PlyOtherProperties, EveryPropertyRequestedKeepsNoBlock) {
    PlyHandle* handle = openBytes(tempPath("none.ply"),
                                  "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nend_header\n4\n");
    ASSERT_NE(handle, nullptr);
    const PlyPropertyInfo x = scalarProperty("x", PLY_TYPE_FLOAT, PLY_TYPE_FLOAT, offsetof(Vertex, x));
    ply_select_property(handle, "vertex", &x);
    PlyOtherPropertySet* set = ply_get_other_properties(handle, "vertex", offsetof(Vertex, other));
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->propertyCount, 0);
    // An offset of -1 marks that the record has no place for a block, although the call named one.
    EXPECT_EQ(handle->elements[0]->otherOffset, -1);
    // The pointer starts as the record's own address, a value that shows at once if the read
    // stores anything there.
    Vertex vertex{0, &vertex};
    ply_get_element(handle, &vertex);
    EXPECT_EQ(vertex.x, 4.0f);
    EXPECT_EQ(vertex.other, &vertex);  // untouched
    ply_free_other_properties(set);
    testing::internal::CaptureStderr();
    // A missing element is told apart from one without other properties: here the result is null
    // and a message appears, above it is an empty set that still has to be freed.
    EXPECT_EQ(ply_get_other_properties(handle, "face", 0), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ply_get_other_properties: Can't find element 'face'\n");
    ply_close_handle(handle);
}

TEST(PlyOtherElements, UnknownElementsAreReadWholeBetweenKnownOnes) {
    for (const char* format : {"ascii", "binary_big_endian"}) {
        SCOPED_TRACE(format);
        std::string data;
        if (std::string(format) == "ascii") {
            data = "0.5\n1 2 3\n4 5 6\n0.25\n";
        } else {
            // The same numbers as the ascii data: 3f000000 is 0.5 and 3e800000 is 0.25 in
            // big-endian floats, and each edge takes 4 + 2 + 1 bytes.
            data = std::string("\x3f\x00\x00\x00", 4) + std::string("\x00\x00\x00\x01\x00\x02\x03", 7) +
                   std::string("\x00\x00\x00\x04\x00\x05\x06", 7) + std::string("\x3e\x80\x00\x00", 4);
        }
        PlyHandle* handle = openBytes(tempPath("edges.ply"),
                                      std::string("ply\nformat ") + format +
                                          " 1.0\nelement vertex 1\nproperty float x\n"
                                          "element edge 2\nproperty int a\nproperty short b\nproperty uchar c\n"
                                          "element tail 1\nproperty float t\nend_header\n" +
                                          data);
        ASSERT_NE(handle, nullptr);
        const PlyPropertyInfo x = scalarProperty("x", PLY_TYPE_FLOAT, PLY_TYPE_FLOAT, 0);
        ply_select_property(handle, "vertex", &x);
        float value = 0;
        // The vertex is read first because the edges follow it in the file, and the data can only
        // be taken in that order.
        ply_get_element(handle, &value);
        EXPECT_EQ(value, 0.5f);

        PlyOtherElementList* list = ply_get_other_element(handle, "edge", 2);
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->count, 1);
        // This reference is used only until the next ply_get_other_element call, which adds an
        // entry to the same list.
        const PlyOtherElement& edges = list->elements[0];
        EXPECT_STREQ(edges.elementName, "edge");
        ASSERT_EQ(edges.elementCount, 2);
        // Int, short and uchar are already in falling order of width, so they lie at 0, 4 and 6
        // with no gaps.
        ASSERT_EQ(edges.otherProperties->size, 7);
        for (int e = 0; e < 2; ++e) {
            const unsigned char* block = static_cast<const unsigned char*>(edges.records[e]);
            int32_t a;
            int16_t b;
            std::memcpy(&a, block + 0, 4);
            std::memcpy(&b, block + 4, 2);
            // The two edges count on from 1 to 6, so every field has a different value and a wrong
            // offset or record shows.
            EXPECT_EQ(a, 1 + 3 * e);
            EXPECT_EQ(b, 2 + 3 * e);
            EXPECT_EQ(block[6], 3 + 3 * e);
        }
        // The handle keeps a single list: a second element is added to it and the same pointer is
        // returned.
        EXPECT_EQ(ply_get_other_element(handle, "tail", 1), list);
        EXPECT_EQ(list->count, 2);
        float tail;
        std::memcpy(&tail, list->elements[1].records[0], 4);
        // A right value here also proves that the edges were consumed exactly, since the tail
        // begins where they end.
        EXPECT_EQ(tail, 0.25f);
        ply_close_handle(handle);
    }
}

// Large binary files are read a buffer at a time; values that straddle the
// buffer's refills must come out whole.
TEST(PlyBinaryBuffering, ManyElementsAcrossBufferRefillsReadBack) {
    struct Mixed {
        double d;
        int32_t count;
        int32_t* items;
        uint16_t u;
    };
    // A record takes 11 bytes and two more for each item, 18 on average, so the file holds about
    // 360000 bytes. The odd and changing sizes move the values to ever new positions relative to
    // any buffer boundary.
    const int elements = 20000;
    for (int fileType : {PLY_FILE_BINARY_BE, PLY_FILE_BINARY_LE}) {
        SCOPED_TRACE(fileType);
        const std::string path = tempPath("many.ply");
        const char* names[1] = {"m"};
        PlyHandle* handle = ply_open_write(path.c_str(), 1, names, fileType, nullptr);
        ASSERT_NE(handle, nullptr);
        ply_element_count(handle, "m", elements);
        const PlyPropertyInfo properties[3] = {
            scalarProperty("d", PLY_TYPE_FLOAT64, PLY_TYPE_DOUBLE, offsetof(Mixed, d)),
            listProperty("l", PLY_TYPE_UCHAR, PLY_TYPE_INT, offsetof(Mixed, count), PLY_TYPE_INT16, PLY_TYPE_INT,
                         offsetof(Mixed, items)),
            scalarProperty("u", PLY_TYPE_USHORT, PLY_TYPE_USHORT, offsetof(Mixed, u))};
        for (const PlyPropertyInfo& property : properties) ply_describe_property(handle, "m", &property);
        ply_header_complete(handle);
        ply_elements_setup(handle, "m");
        int32_t items[7];
        for (int e = 0; e < elements; ++e) {
            // The items stay between -15000 and 14999, which fits the int16 they are stored as, so
            // the narrowing in the file loses nothing.
            for (int k = 0; k < 7; ++k) items[k] = (e * 7 + k) % 30000 - 15000;
            // The lengths go through 0 to 7, so empty lists occur throughout the data, and e stays
            // below 65536, so the ushort never wraps.
            Mixed record{e * 0.5, e % 8, items, uint16_t(e)};
            ply_write_element(handle, &record);
        }
        ply_close_handle(handle);

        FILE* stream = std::fopen(path.c_str(), "rb");
        handle = ply_parse_header(stream, nullptr, nullptr);
        ASSERT_NE(handle, nullptr);
        for (const PlyPropertyInfo& property : properties) ply_select_property(handle, "m", &property);
        int wrong = 0;
        for (int e = 0; e < elements; ++e) {
            Mixed record{};
            ply_get_element(handle, &record);
            bool same = record.d == e * 0.5 && record.count == e % 8 && record.u == uint16_t(e);
            // The loop starts only if the count was right, which keeps it from reading beyond the
            // end of a list of the wrong length.
            for (int k = 0; same && k < record.count; ++k) same = record.items[k] == (e * 7 + k) % 30000 - 15000;
            // Mismatches are counted and checked once after the loop, since one shifted byte would
            // otherwise report nearly every later element.
            wrong += same ? 0 : 1;
            // Each read allocates a new list for a count above 0, so it is released before the
            // next record takes its place.
            std::free(record.items);
        }
        EXPECT_EQ(wrong, 0);
        ply_close_handle(handle);
    }
}

TEST(PlyFailures, ReachTheCallerAsPlyErrorAndLeaveTheHandleClosable) {
    PlyHandle* handle = openBytes(tempPath("thrown.ply"), "ply\nformat ascii 1.0\nelement vertex 0\nend_header\n");
    ASSERT_NE(handle, nullptr);
    // The capture is there to prove the opposite of output: the failure has to travel in the
    // exception alone, with nothing printed on the way.
    testing::internal::CaptureStderr();
    std::string message = "nothing thrown";
    try {
        ply_element_count(handle, "face", 3);
    } catch (const PlyError& error) {
        message = error.what();
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(message, "ply_element_count: can't find element 'face'");
    // The handle remains the caller's after an exception and still has to be closed.
    ply_close_handle(handle);
}

}  // namespace
