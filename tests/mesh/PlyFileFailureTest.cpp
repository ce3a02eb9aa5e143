// Bad PLY files and misuse of the PLY library: each is refused with its
// message (a PlyError, or a refused header), never with a crash or an exit.

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "mesh/PlyFile.h"
#include "tests/DeathTest.h"
#include "tests/mesh/PlyFileTestFiles.h"

using namespace ply_test;

namespace {

// Reads every element of the file the generic way, as a reader of unknown
// elements does; the message of the failure, "nothing thrown" when none.
std::string readWholeFile(const std::string& path, const std::string& bytes) {
    PlyHandle* handle = openBytes(path, bytes);
    if (!handle) return "header refused";
    const std::string message = thrownMessage([&] {
        // The loop walks a copy of the pointer list, so nothing a read does to handle->elements
        // can disturb the iteration. The elements are taken in their declared order with the
        // counts of the header, because their data lies in the file in that order.
        const std::vector<PlyElementInfo*> elements = handle->elements;
        for (const PlyElementInfo* element : elements) ply_get_other_element(handle, element->name, element->count);
    });
    // By now thrownMessage has turned any failure into a string, so the handle is closed whether
    // the reads ended normally or were cut short.
    ply_close_handle(handle);
    return message;
}

struct BadData {
    const char* what;
    // A std::string, since several cases hold NUL bytes that a plain C string would end at.
    std::string file;
    const char* message;
};

const std::string asciiHead = "ply\nformat ascii 1.0\n";
const std::string littleHead = "ply\nformat binary_little_endian 1.0\n";

TEST(PlyFailure, BadElementDataIsRefusedWithItsMessage) {
    const std::string vertexHead = asciiHead + "element vertex 2\nproperty float x\nproperty int i\nend_header\n";
    const std::string faceHead = asciiHead + "element face 1\nproperty list uchar int l\nend_header\n";
    // Each header here is valid, so the message must come from the read. That is why the file that
    // ends early pads its values: "1.0000\n2.0000\n" leaves 14 bytes, enough for the header to
    // accept three elements. The binary strings pass their length to keep embedded NUL bytes.
    // Counts are little-endian: ff ff ff 7f is 2147483647 with only one item behind it, and fe ff
    // ff ff is -2. The truncated list promises three ints, 12 bytes, and holds 7.
    const BadData cases[] = {
        {"short ascii line", asciiHead + "element v 2\nproperty float x\nproperty float y\nend_header\n1.5 2.5\n3.5\n",
         "ply_get_element: line 8 ends before the value of property 'y' of element 'v'"},
        {"ascii list longer than its line", faceHead + "5 1 2 3 4\n",
         "ply_get_element: line 6 ends before the value of property 'l' of element 'face'"},
        {"ascii file ends early", asciiHead + "element v 3\nproperty float x\nend_header\n1.0000\n2.0000\n",
         "ply_get_element: unexpected end of file in element 'v'"},
        {"truncated binary list", littleHead + "element f 1\nproperty list uchar int l\nend_header\n" +
                                      std::string("\x03\x01\x00\x00\x00\x02\x00\x00", 8),
         "ply_get_element: unexpected end of file in element 'f'"},
        {"absurd binary list count", littleHead + "element f 1\nproperty list int int l\nend_header\n" +
                                         std::string("\xff\xff\xff\x7f\x01\x00\x00\x00", 8),
         "ply_get_element: unexpected end of file in element 'f'"},
        {"negative binary list count", littleHead + "element f 1\nproperty list int int l\nend_header\n" +
                                           std::string("\xfe\xff\xff\xff", 4),
         "ply_get_element: bad list count = -2 in element 'f'"},
        {"negative ascii list count", faceHead + "-1 5 5\n", "ply_get_element: bad list count = -1 in element 'face'"},
        // Words that are no numbers of their type were read as 0.
        {"word in a float", vertexHead + "0 1\nabc 2\n",
         "ply_get_element: element 'vertex', line 8: 'abc' of property 'x' is not a number"},
        {"number with trailing text", vertexHead + "0.5x 1\n1 2\n",
         "ply_get_element: element 'vertex', line 7: '0.5x' of property 'x' is not a number"},
        {"fraction in an integer", vertexHead + "0 1.5\n1 2\n",
         "ply_get_element: element 'vertex', line 7: '1.5' of property 'i' is not an integer"},
        {"word as a list count", faceHead + "x 1 2 3\n",
         "ply_get_element: element 'face', line 6: list count 'x' of property 'l' is not an integer"},
        {"word as a list item", faceHead + "3 1 two 3\n",
         "ply_get_element: element 'face', line 6: 'two' of property 'l' is not an integer"},
        // Integers beyond their declared type were cut to fit (a uchar of 300 read as 44).
        {"uchar beyond 255", asciiHead + "element v 1\nproperty uchar red\nend_header\n300\n",
         "ply_get_element: element 'v', line 6: '300' of property 'red' is beyond the range of its type uchar"},
        {"negative unsigned", asciiHead + "element v 1\nproperty ushort s\nend_header\n-1\n",
         "ply_get_element: element 'v', line 6: '-1' of property 's' is beyond the range of its type ushort"},
        {"int beyond 32 bits", vertexHead + "0 3000000000\n1 2\n",
         "ply_get_element: element 'vertex', line 7: '3000000000' of property 'i' is beyond the range of its type int"},
        {"char below -128", asciiHead + "element v 1\nproperty int8 c\nend_header\n-129\n",
         "ply_get_element: element 'v', line 6: '-129' of property 'c' is beyond the range of its type int8"},
        {"NUL byte in an ascii record", vertexHead + std::string("0 1\n1\0 2\n", 9),
         "line 8 holds a NUL byte: not a text line"},
    };
    for (const BadData& c : cases) {
        SCOPED_TRACE(c.what);
        // The comparison is with the whole message, so "header refused" and "nothing thrown" fail
        // a case just as a wrong text does.
        EXPECT_EQ(readWholeFile(tempPath("bad.ply"), c.file), c.message);
    }
}

// Numbers in the forms writers print them are read as their values.
TEST(PlyFailure, AsciiNumbersInEveryWrittenFormAreRead) {
    // The literal offsets 0 and 8 in the two properties below follow this layout: the double fills
    // the first eight bytes and the int comes next.
    struct Record {
        double x;
        int32_t i;
    };
    // The int column takes a leading plus, an exponent (1e+06 gives 1000000), a negative zero and
    // "3.0". The last is accepted because its fraction is zero, whereas 1.5 for an int is refused
    // in the test above. The double column adds a bare leading point and "inf".
    const std::string file = asciiHead + "element v 4\nproperty double x\nproperty int i\nend_header\n" +
                             "+1.5 +7\n-2e3 1e+06\n.25 -0\ninf 3.0\n";
    PlyHandle* handle = openBytes(tempPath("numbers.ply"), file);
    ASSERT_NE(handle, nullptr);
    const PlyPropertyInfo x = scalarProperty("x", PLY_TYPE_DOUBLE, PLY_TYPE_DOUBLE, 0);
    const PlyPropertyInfo i = scalarProperty("i", PLY_TYPE_INT, PLY_TYPE_INT, 8);
    ply_select_property(handle, "v", &x);
    ply_select_property(handle, "v", &i);
    Record records[4] = {};
    // Each call consumes one record, so the four array entries fill in the order of the data
    // lines.
    for (Record& record : records) ply_get_element(handle, &record);
    EXPECT_EQ(records[0].x, 1.5);
    EXPECT_EQ(records[0].i, 7);
    EXPECT_EQ(records[1].x, -2000.0);
    EXPECT_EQ(records[1].i, 1000000);
    EXPECT_EQ(records[2].x, 0.25);
    EXPECT_EQ(records[2].i, 0);
    EXPECT_TRUE(std::isinf(records[3].x));
    EXPECT_EQ(records[3].i, 3);
    ply_close_handle(handle);
}

struct RefusedHeader {
    const char* what;
    std::string file;
    const char* message;  // exact stderr
};

// Header failures take another path than bad element data: the text goes to stderr and the caller
// gets a null handle, so these cases check captured output instead of an exception.
TEST(PlyFailure, MalformedHeadersAreRefusedWithoutAHandle) {
    // Kept in a named string because the cases store only its c_str() pointer, which has to stay
    // valid until the loop is over.
    const std::string notPly = "ply_parse_header: not a PLY file: the first line is not \"ply\"\n";
    // The size cases rest on the least space the declared elements need. Three floats use up all
    // 12 bytes, so the list element after them has no room even for its count byte. Elements
    // without properties are bounded too: 2000000000 of them are refused with 3 bytes left. The
    // message gives the bytes after the header, not those left after earlier elements. The
    // repeated "vertex" with its huge count shows that the duplicate name is reported ahead of the
    // size.
    const RefusedHeader cases[] = {
        {"empty file", "", notPly.c_str()},
        {"first word not ply", "PLY\nformat ascii 1.0\nend_header\n", notPly.c_str()},
        {"first word longer", "plyx\nformat ascii 1.0\nend_header\n", notPly.c_str()},
        {"zero bytes", std::string(100000, '\0'), notPly.c_str()},
        {"first line without end", std::string(100000, 'p'), notPly.c_str()},
        {"format line with four words", "ply\nformat ascii 1.0 extra\nend_header\n",
         "ply_parse_header: the format line needs exactly three words\n"},
        {"format line with two words", "ply\nformat ascii\nend_header\n",
         "ply_parse_header: the format line needs exactly three words\n"},
        {"unknown format", "ply\nformat binary_middle_endian 1.0\nend_header\n",
         "ply_parse_header: unknown format 'binary_middle_endian'\n"},
        {"no format line", "ply\nelement v 0\nend_header\n", "ply_parse_header: no format line\n"},
        {"property before element", asciiHead + "property float x\nend_header\n",
         "ply_parse_header: property line before any element line\n"},
        {"element without count", asciiHead + "element v\nend_header\n",
         "ply_parse_header: element line needs a name and a count\n"},
        {"count not decimal", asciiHead + "element v 12abc\nend_header\n",
         "ply_parse_header: bad count '12abc' for element 'v'\n"},
        {"count beyond 32 bits", asciiHead + "element v 99999999999\nend_header\n",
         "ply_parse_header: bad count '99999999999' for element 'v'\n"},
        {"negative count", asciiHead + "element v -5\nproperty float x\nend_header\n",
         "ply_parse_header: negative count -5 for element 'v'\n"},
        {"scalar property without name", asciiHead + "element v 0\nproperty float\nend_header\n",
         "ply_parse_header: property line needs a type and a name\n"},
        {"list property without name", asciiHead + "element v 0\nproperty list uchar int\nend_header\n",
         "ply_parse_header: list property line needs a count type, an item type and a name\n"},
        // Unknown type names have no size: refused here, not when a value is met.
        {"unknown scalar type", asciiHead + "element v 1\nproperty float3 x\nend_header\n1.5\n",
         "ply_parse_header: unknown type 'float3' of property 'x' in element 'v'\n"},
        {"unknown list item type", asciiHead + "element f 1\nproperty list uchar index l\nend_header\n1 2\n",
         "ply_parse_header: unknown type 'index' of property 'l' in element 'f'\n"},
        {"unknown list count type", littleHead + "element f 1\nproperty list byte int l\nend_header\n",
         "ply_parse_header: unknown type 'byte' of property 'l' in element 'f'\n"},
        {"unknown type in binary", littleHead + "element v 1\nproperty real x\nend_header\n" + std::string(8, '\0'),
         "ply_parse_header: unknown type 'real' of property 'x' in element 'v'\n"},
        // Readers find elements by name; a second "vertex" would be read as the first.
        {"element declared twice", littleHead + "element vertex 2000000000\nelement vertex 1\nproperty float x\nend_header\n",
         "ply_parse_header: element 'vertex' is declared twice\n"},
        {"NUL byte in the header", std::string("ply\nformat ascii 1.0\n\0\0\0\0", 25),
         "line 3 holds a NUL byte: not a text line\n"},
        {"binary count the file cannot hold",
         littleHead + "element v 2000000000\nproperty float x\nend_header\n" + std::string(12, '\0'),
         "ply_parse_header: element 'v' with count 2000000000 cannot fit in the 12 bytes left in the file\n"},
        {"second element beyond the file",
         littleHead + "element v 3\nproperty float x\nelement f 1\nproperty list uchar int l\nend_header\n" +
             std::string(12, '\0'),
         "ply_parse_header: element 'f' with count 1 cannot fit in the 12 bytes left in the file\n"},
        {"binary elements without data beyond the bytes left",
         littleHead + "element v 1\nproperty uchar a\nelement empty 2000000000\nend_header\n" + std::string(3, '\0'),
         "ply_parse_header: element 'empty' with count 2000000000 cannot fit in the 3 bytes left in the file\n"},
        {"ascii count the file cannot hold", asciiHead + "element v 1000\nproperty float x\nend_header\n1\n2\n",
         "ply_parse_header: element 'v' with count 1000 cannot fit in the 4 bytes left in the file\n"},
    };
    for (const RefusedHeader& c : cases) {
        SCOPED_TRACE(c.what);
        // The capture has to start before the header is parsed, and GetCapturedStderr below ends
        // it, so each round opens and closes its own capture.
        testing::internal::CaptureStderr();
        PlyHandle* handle = openBytes(tempPath("refused.ply"), c.file);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        EXPECT_EQ(handle, nullptr);
        // On the expected path this closes a null handle. If a header was accepted by mistake, the
        // call releases the handle before the next case.
        ply_close_handle(handle);
    }
}

// The count lies at offset 0 and the pointer at offset 8 after padding, which are the literal
// offsets passed to listProperty in the tests that use this record.
struct Face {
    int32_t count;
    int32_t* items;
};

// An ascii count is plain text and may exceed its declared uchar, so the file itself can be read.
// What fails is the caller's record, whose count is also declared uchar: 300 cut to eight bits
// would be stored as 44 while the list held 300 items.
TEST(PlyFailure, CountTheCallersCountTypeWouldCutEndsTheRead) {
    std::string line = "300";
    // All 300 items are present, so the line cannot fail for being short and the count type is the
    // one thing left to refuse.
    for (int k = 0; k < 300; ++k) line += " 1";
    PlyHandle* handle =
        openBytes(tempPath("cut.ply"), asciiHead + "element f 1\nproperty list uchar int l\nend_header\n" + line + "\n");
    ASSERT_NE(handle, nullptr);
    // The second type is that of the count in memory. Making it PLY_TYPE_UCHAR although the field
    // is an int32_t sets up the mismatch this test needs.
    const PlyPropertyInfo list = listProperty("l", PLY_TYPE_UCHAR, PLY_TYPE_UCHAR, 0, PLY_TYPE_INT, PLY_TYPE_INT, 8);
    ply_select_property(handle, "f", &list);
    // Starting from zero keeps the later free valid: items is null if the read ends before a list
    // is stored.
    Face face{};
    EXPECT_EQ(thrownMessage([&] { ply_get_element(handle, &face); }),
              "ply_get_element: list count 300 of property 'l' does not fit its count type");
    std::free(face.items);
    ply_close_handle(handle);
}

// A write handle with one element "e" of one property.
PlyHandle* writeHandle(const std::string& path, int fileType, const PlyPropertyInfo& property) {
    const char* names[1] = {"e"};
    PlyHandle* handle = ply_open_write(path.c_str(), 1, names, fileType, nullptr);
    if (!handle) return nullptr;
    // Count and property are declared here, but ply_header_complete is left to the caller, because
    // some of the failures under test arise in that very call.
    ply_element_count(handle, "e", 1);
    ply_describe_property(handle, "e", &property);
    return handle;
}

// The message of a failure inside `operation` on a write handle of one property.
template <class Operation>
std::string writeFailure(const std::string& path, int fileType, const PlyPropertyInfo& property,
                         Operation&& operation) {
    PlyHandle* handle = writeHandle(path, fileType, property);
    if (!handle) return "not created";
    const std::string message = thrownMessage([&] { operation(handle); });
    // The handle outlives the failure of the operation, so it is closed here after the message has
    // been taken.
    closeQuietly(handle);
    return message;
}

// A bad type code is reported by whichever step first has to use it, so each case is arranged to
// get past the earlier steps. In scalarProperty the first code is the type in the file and the
// second the type in memory.
TEST(PlyFailure, BadTypeCodesAreRefusedWithTheMessageOfTheOperation) {
    const std::string path = tempPath("types.ply");
    const double one = 1;
    auto readInto = [&](const std::string& file, const PlyPropertyInfo& property) {
        PlyHandle* handle = openBytes(path, file);
        if (!handle) return std::string("header refused");
        ply_select_property(handle, "e", &property);
        // A double gives eight aligned bytes as the target, whatever the requested type.
        double record = 0;
        const std::string message = thrownMessage([&] { ply_get_element(handle, &record); });
        ply_close_handle(handle);
        return message;
    };
    // The header declares a valid int, so the value is parsed. Only storing it into memory type 40
    // can fail.
    EXPECT_EQ(readInto(asciiHead + "element e 1\nproperty int a\nend_header\n5\n",
                       scalarProperty("a", PLY_TYPE_INT, 40, 0)),
              "store_item: bad type = 40");
    EXPECT_EQ(readInto(littleHead + "element e 1\nproperty int a\nend_header\n" + std::string(4, '\0'),
                       scalarProperty("a", PLY_TYPE_INT, -3, 0)),
              "store_item: bad type = -3");
    // The file type is valid, so the header is written without trouble. The failure comes when the
    // value is fetched from the record by its memory type 0.
    EXPECT_EQ(writeFailure(path, PLY_FILE_BINARY_LE, scalarProperty("a", PLY_TYPE_INT, 0, 0),
                           [&](PlyHandle* handle) {
                               ply_header_complete(handle);
                               ply_elements_setup(handle, "e");
                               ply_write_element(handle, &one);
                           }),
              "get_stored_item: bad type = 0");
    // ply_header_complete is skipped on purpose: it has to name the file type and would fail
    // first, as the case with code 25 shows. Without it the bad code reaches the binary item
    // writer.
    EXPECT_EQ(writeFailure(path, PLY_FILE_BINARY_BE, scalarProperty("a", 30, PLY_TYPE_INT, 0),
                           [&](PlyHandle* handle) {
                               ply_elements_setup(handle, "e");
                               ply_write_element(handle, &one);
                           }),
              "write_binary_item: bad type = 30");
    // The same shortcut for ascii, where the value goes through a different writer with its own
    // message.
    EXPECT_EQ(writeFailure(path, PLY_FILE_ASCII, scalarProperty("a", 17, PLY_TYPE_INT, 0),
                           [&](PlyHandle* handle) {
                               ply_elements_setup(handle, "e");
                               ply_write_element(handle, &one);
                           }),
              "write_ascii_item: bad type = 17");
    EXPECT_EQ(writeFailure(path, PLY_FILE_ASCII, scalarProperty("a", 25, PLY_TYPE_INT, 0),
                           [&](PlyHandle* handle) { ply_header_complete(handle); }),
              "write_scalar_type: bad data code = 25");
    // For a list the header also names the count type, so a bad count code is caught although the
    // item types are valid.
    EXPECT_EQ(writeFailure(path, PLY_FILE_ASCII, listProperty("l", 0, PLY_TYPE_INT, 0, PLY_TYPE_INT, PLY_TYPE_INT, 8),
                           [&](PlyHandle* handle) { ply_header_complete(handle); }),
              "write_scalar_type: bad data code = 0");
    const char* names[1] = {"e"};
    // Opening accepts the unknown file type 9. It is refused only when the format line of the
    // header is due.
    PlyHandle* handle = ply_open_write(path.c_str(), 1, names, 9, nullptr);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(thrownMessage([&] { ply_header_complete(handle); }), "ply_header_complete: bad file type = 9");
    closeQuietly(handle);
}

TEST(PlyFailure, MissingElementsAreReportedByEachOperation) {
    const std::string path = tempPath("missing.ply");
    const std::string file = asciiHead + "element vertex 0\nend_header\n";
    PlyHandle* handle = openBytes(path, file);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(thrownMessage([&] { ply_element_count(handle, "face", 1); }),
              "ply_element_count: can't find element 'face'");
    EXPECT_EQ(thrownMessage([&] { ply_elements_setup(handle, "face"); }),
              "ply_elements_setup: can't find element 'face'");
    EXPECT_EQ(thrownMessage([&] { ply_get_other_element(handle, "face", 1); }),
              "ply_get_other_element: can't find element 'face'");

    const PlyPropertyInfo property = scalarProperty("x", PLY_TYPE_FLOAT, PLY_TYPE_FLOAT, 0);
    // Unlike the three calls above, ply_describe_property reports a missing element on stderr and
    // returns, so its message is captured rather than caught.
    testing::internal::CaptureStderr();
    ply_describe_property(handle, "face", &property);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ply_describe_property: can't find element 'face'\n");
    // The property must not end up on the element that does exist.
    EXPECT_TRUE(handle->elements[0]->properties.empty());
    ply_close_handle(handle);
}

TEST(PlyFailure, ListsTheFileCannotHoldAreNotWritten) {
    const std::string path = tempPath("lists.ply");
    // The count is one byte in the file but an int in the record, so the record can state counts
    // the file has no room for.
    const PlyPropertyInfo list = listProperty("l", PLY_TYPE_UCHAR, PLY_TYPE_INT, 0, PLY_TYPE_INT, PLY_TYPE_INT, 8);
    std::vector<int32_t> items(300, 1);
    const Face wide{300, items.data()};
    // The items pointer is valid, which leaves the negative count as the only fault in the record.
    const Face negative{-2, items.data()};
    // A binary uchar count holds at most 255, so 300 has to be refused in both byte orders before
    // a cut count is followed by 300 items.
    for (int fileType : {PLY_FILE_BINARY_LE, PLY_FILE_BINARY_BE}) {
        EXPECT_EQ(writeFailure(path, fileType, list,
                               [&](PlyHandle* handle) {
                                   ply_header_complete(handle);
                                   ply_elements_setup(handle, "e");
                                   ply_write_element(handle, &wide);
                               }),
                  "ply_write_element: list count 300 of property 'l' does not fit its count type");
    }
    EXPECT_EQ(writeFailure(path, PLY_FILE_ASCII, list,
                           [&](PlyHandle* handle) {
                               ply_header_complete(handle);
                               ply_elements_setup(handle, "e");
                               ply_write_element(handle, &negative);
                           }),
              "ply_write_element: bad list count = -2");
}

TEST(PlyFailure, StreamErrorsNameTheReason) {
    // On Linux this device opens like a file, but data written to it fails with "no space left",
    // which gives a stream error on demand.
    FILE* full = std::fopen("/dev/full", "wb");
    if (!full) GTEST_SKIP() << "no /dev/full";
    const char* names[1] = {"e"};
    PlyHandle* handle = ply_attach_write(full, 1, names, PLY_FILE_BINARY_LE);
    // 100000 doubles make 800000 bytes, far more than a usual stream buffer holds back, so the
    // device's error comes up during the writes or at the latest on closing.
    ply_element_count(handle, "e", 100000);
    const PlyPropertyInfo property = scalarProperty("a", PLY_TYPE_DOUBLE, PLY_TYPE_DOUBLE, 0);
    ply_describe_property(handle, "e", &property);
    EXPECT_EQ(thrownMessage([&] {
                  ply_header_complete(handle);
                  ply_elements_setup(handle, "e");
                  const double value = 1;
                  for (int k = 0; k < 100000; ++k) ply_write_element(handle, &value);
                  PlyHandle* closing = handle;
                  // The variable is cleared before the close because the close itself may throw.
                  // closeQuietly below then gets null instead of a handle that has already been
                  // closed; if an earlier call throws, it still gets the open handle.
                  handle = nullptr;
                  ply_close_handle(closing);
              }),
              "PLY ERROR: fwrite() failed: No space left on device");
    closeQuietly(handle);

    full = std::fopen("/dev/full", "wb");
    ASSERT_NE(full, nullptr);
    // Without a buffer the first header text goes straight to the device, so the error belongs to
    // fprintf itself and not to a later flush.
    std::setvbuf(full, nullptr, _IONBF, 0);
    handle = ply_attach_write(full, 1, names, PLY_FILE_ASCII);
    EXPECT_EQ(thrownMessage([&] { ply_header_complete(handle); }),
              "PLY ERROR: fprintf() failed: No space left on device");
    closeQuietly(handle);
    // Attaching to a null stream gives a null handle instead of an exception.
    EXPECT_EQ(ply_attach_write(nullptr, 0, nullptr, PLY_FILE_ASCII), nullptr);
}

#if defined(__SANITIZE_ADDRESS__)
// Compilers announce the sanitizer either by this macro or through __has_feature. The second test
// is nested because a compiler without __has_feature could not evaluate the expression on one
// line.
#define PLY_UNDER_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PLY_UNDER_ADDRESS_SANITIZER 1
#endif
#endif

#ifndef PLY_UNDER_ADDRESS_SANITIZER
// Reads the one list of the file at `path` with the address space capped
// a few megabytes above what the process uses now.
void readListWithLittleAddressSpace(const std::string& path) {
    // Meant for the child process of the exit test: it ends in std::exit on every path that runs
    // to its end, and the lowered limit never reaches the other tests.
    FILE* stream = std::fopen(path.c_str(), "rb");
    PlyHandle* handle = ply_parse_header(stream, nullptr, nullptr);
    const PlyPropertyInfo list = listProperty("l", PLY_TYPE_INT, PLY_TYPE_INT, 0, PLY_TYPE_INT, PLY_TYPE_INT, 8);
    ply_select_property(handle, "f", &list);
    FILE* statm = std::fopen("/proc/self/statm", "r");
    unsigned long pages = 0;
    // Exit code 4 sets a failed measurement apart from the expected 1 and from the 0 of a read
    // that succeeded.
    if (!statm || std::fscanf(statm, "%lu", &pages) != 1) std::exit(4);
    std::fclose(statm);
    rlimit cap;
    // The first number in statm is the process size in pages, counted here as 4096 bytes each. The
    // 8 MB on top leave room for small allocations such as the message, but not for the 32 MB
    // list. The cap comes after opening and parsing, so those are not limited by it.
    cap.rlim_cur = cap.rlim_max = rlim_t(pages) * 4096 + (8u << 20);
    setrlimit(RLIMIT_AS, &cap);
    Face face{};
    try {
        ply_get_element(handle, &face);
    } catch (const PlyError& error) {
        // The parent matches this output, so the message has to be printed before the process ends
        // with code 1.
        std::fprintf(stderr, "%s\n", error.what());
        std::exit(1);
    }
    std::exit(0);
}

#endif

// A list block larger than the address space left ends the read with a
// message that says what did not fit (never a source file and line) instead
// of going on with a null pointer.
TEST(PlyFailure, AllocationFailureIsReportedAndEndsTheRead) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
#ifdef PLY_UNDER_ADDRESS_SANITIZER
    GTEST_SKIP() << "the address sanitizer reserves the address space an allocation limit needs";
#else
    // 8 << 20 is 8388608 items; at four bytes each they need the 33554432 bytes named in the
    // expected message.
    const int items = 8 << 20;  // 32 MB of list items
    std::string data(4 + size_t(items) * 4, '\0');
    // The first four bytes are the little-endian count 00 00 80 00, which is 0x800000 or 8388608.
    // It agrees with the data that follows, so neither the header check nor the count is at fault
    // and the allocation is what fails.
    data[2] = '\x80';
    const std::string path = tempPath("huge.ply");
    writeBytes(path, littleHead + "element f 1\nproperty list int int l\nend_header\n" + data);
    // The anchors ask for this one line as the entire output, which rules out an added source
    // position.
    MCFLOW_EXPECT_EXIT(readListWithLittleAddressSpace(path), ::testing::ExitedWithCode(1),
                       "^not enough memory for a block of 33554432 bytes\n$");
#endif
}

}  // namespace
