// Bad PLY files and misuse of the PLY library: each ends with its message and
// status (in a child process), or with a refused header, never with a crash.

#include <gtest/gtest.h>

#include <sys/resource.h>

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

// Status -1 as the parent sees it.
constexpr int badDataStatus = 255;

class PlyFailure : public ::testing::Test {
protected:
    void SetUp() override { ::testing::FLAGS_gtest_death_test_style = "threadsafe"; }
};

// Reads every element of a file the generic way, as a reader of unknown
// elements does; the file may end the process.
void readWholeFile(const std::string& path, const std::string& bytes) {
    PlyHandle* handle = openBytes(path, bytes);
    if (!handle) {
        std::fprintf(stderr, "header refused\n");
        std::exit(3);
    }
    const std::vector<PlyElementInfo*> elements = handle->elements;
    for (const PlyElementInfo* element : elements) ply_get_other_element(handle, element->name, element->count);
    ply_close_handle(handle);
    std::exit(0);
}

struct BadData {
    const char* what;
    std::string file;
    const char* message;  // regular expression on stderr
    int status;
};

const std::string asciiHead = "ply\nformat ascii 1.0\n";
const std::string littleHead = "ply\nformat binary_little_endian 1.0\n";

TEST_F(PlyFailure, BadElementDataEndsWithItsMessageAndStatus) {
    const BadData cases[] = {
        {"short ascii line", asciiHead + "element v 2\nproperty float x\nproperty float y\nend_header\n1.5 2.5\n3.5\n",
         "^ply_get_element: unexpected end of file\n$", badDataStatus},
        {"ascii list longer than its line",
         asciiHead + "element f 1\nproperty list uchar int l\nend_header\n5 1 2 3 4\n",
         "^ply_get_element: unexpected end of file\n$", badDataStatus},
        {"ascii file ends early", asciiHead + "element v 3\nproperty float x\nend_header\n1.0000\n2.0000\n",
         "^ply_get_element: unexpected end of file\n$", badDataStatus},
        {"truncated binary list", littleHead + "element f 1\nproperty list uchar int l\nend_header\n" +
                                      std::string("\x03\x01\x00\x00\x00\x02\x00\x00", 8),
         "^PLY ERROR: fread\\(\\) failed -- aborting.\n$", 1},
        {"absurd binary list count", littleHead + "element f 1\nproperty list int int l\nend_header\n" +
                                         std::string("\xff\xff\xff\x7f\x01\x00\x00\x00", 8),
         "^PLY ERROR: fread\\(\\) failed -- aborting.\n$", 1},
        {"negative binary list count", littleHead + "element f 1\nproperty list int int l\nend_header\n" +
                                           std::string("\xfe\xff\xff\xff", 4),
         "^ply_get_element: bad list count = -2\n$", badDataStatus},
        {"negative ascii list count", asciiHead + "element f 1\nproperty list uchar int l\nend_header\n-1 5 5\n",
         "^ply_get_element: bad list count = -1\n$", badDataStatus},
        {"unknown type in ascii", asciiHead + "element v 1\nproperty real x\nend_header\n1.5\n",
         "^get_ascii_item: bad type = 0\n$", badDataStatus},
        {"unknown list item type in ascii", asciiHead + "element f 1\nproperty list uchar index l\nend_header\n1 2\n",
         "^get_ascii_item: bad type = 0\n$", badDataStatus},
        {"unknown type in binary", littleHead + "element v 1\nproperty real x\nend_header\n" + std::string(8, '\0'),
         "^PLY ERROR: fread\\(\\) failed -- aborting.\n$", 1},
    };
    for (const BadData& c : cases) {
        SCOPED_TRACE(c.what);
        MCFLOW_EXPECT_EXIT(readWholeFile(tempPath("bad.ply"), c.file), ::testing::ExitedWithCode(c.status), c.message);
    }
}

struct RefusedHeader {
    const char* what;
    std::string file;
    const char* message;  // exact stderr
};

TEST_F(PlyFailure, MalformedHeadersAreRefusedWithoutAHandle) {
    const RefusedHeader cases[] = {
        {"empty file", "", ""},
        {"first word not ply", "PLY\nformat ascii 1.0\nend_header\n", ""},
        {"first word longer", "plyx\nformat ascii 1.0\nend_header\n", ""},
        {"format line with four words", "ply\nformat ascii 1.0 extra\nend_header\n", ""},
        {"format line with two words", "ply\nformat ascii\nend_header\n", ""},
        {"unknown format", "ply\nformat binary_middle_endian 1.0\nend_header\n", ""},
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
        testing::internal::CaptureStderr();
        PlyHandle* handle = openBytes(tempPath("refused.ply"), c.file);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        EXPECT_EQ(handle, nullptr);
        ply_close_handle(handle);
    }
}

struct Face {
    int32_t count;
    int32_t* items;
};

TEST_F(PlyFailure, CountTheCallersCountTypeWouldCutEndsTheRead) {
    auto read = [&] {
        std::string line = "300";
        for (int k = 0; k < 300; ++k) line += " 1";
        PlyHandle* handle =
            openBytes(tempPath("cut.ply"), asciiHead + "element f 1\nproperty list uchar int l\nend_header\n" + line +
                                               "\n");
        const PlyPropertyInfo list = listProperty("l", PLY_TYPE_UCHAR, PLY_TYPE_UCHAR, 0, PLY_TYPE_INT,
                                                  PLY_TYPE_INT, 8);
        ply_select_property(handle, "f", &list);
        Face face{};
        ply_get_element(handle, &face);
        std::exit(0);
    };
    MCFLOW_EXPECT_EXIT(read(), ::testing::ExitedWithCode(badDataStatus),
                       "^ply_get_element: list count 300 of property 'l' does not fit its count type\n$");
}

// A write handle with one element "e" of one property.
PlyHandle* writeHandle(const std::string& path, int fileType, const PlyPropertyInfo& property) {
    const char* names[1] = {"e"};
    PlyHandle* handle = ply_open_write(path.c_str(), 1, names, fileType, nullptr);
    if (!handle) std::exit(3);
    ply_element_count(handle, "e", 1);
    ply_describe_property(handle, "e", &property);
    return handle;
}

TEST_F(PlyFailure, BadTypeCodesEndWithTheMessageOfTheOperation) {
    const std::string path = tempPath("types.ply");
    MCFLOW_EXPECT_EXIT(
        {
            PlyHandle* handle = openBytes(path, asciiHead + "element e 1\nproperty int a\nend_header\n5\n");
            const PlyPropertyInfo property = scalarProperty("a", PLY_TYPE_INT, 40, 0);
            ply_select_property(handle, "e", &property);
            double record;
            ply_get_element(handle, &record);
        },
        ::testing::ExitedWithCode(badDataStatus), "^store_item: bad type = 40\n$");
    MCFLOW_EXPECT_EXIT(
        {
            PlyHandle* handle = openBytes(path, littleHead + "element e 1\nproperty int a\nend_header\n" +
                                                    std::string(4, '\0'));
            const PlyPropertyInfo property = scalarProperty("a", PLY_TYPE_INT, -3, 0);
            ply_select_property(handle, "e", &property);
            double record;
            ply_get_element(handle, &record);
        },
        ::testing::ExitedWithCode(badDataStatus), "^store_item: bad type = -3\n$");
    MCFLOW_EXPECT_EXIT(
        {
            PlyHandle* handle = writeHandle(path, PLY_FILE_BINARY_LE, scalarProperty("a", PLY_TYPE_INT, 0, 0));
            ply_header_complete(handle);
            ply_elements_setup(handle, "e");
            const double record = 1;
            ply_write_element(handle, &record);
        },
        ::testing::ExitedWithCode(badDataStatus), "^get_stored_item: bad type = 0\n$");
    MCFLOW_EXPECT_EXIT(
        {
            PlyHandle* handle = writeHandle(path, PLY_FILE_BINARY_BE, scalarProperty("a", 30, PLY_TYPE_INT, 0));
            ply_elements_setup(handle, "e");
            const double record = 1;
            ply_write_element(handle, &record);
        },
        ::testing::ExitedWithCode(badDataStatus), "^write_binary_item: bad type = 30\n$");
    MCFLOW_EXPECT_EXIT(
        {
            PlyHandle* handle = writeHandle(path, PLY_FILE_ASCII, scalarProperty("a", 17, PLY_TYPE_INT, 0));
            ply_elements_setup(handle, "e");
            const double record = 1;
            ply_write_element(handle, &record);
        },
        ::testing::ExitedWithCode(badDataStatus), "^write_ascii_item: bad type = 17\n$");
    MCFLOW_EXPECT_EXIT(
        {
            PlyHandle* handle = writeHandle(path, PLY_FILE_ASCII, scalarProperty("a", 25, PLY_TYPE_INT, 0));
            ply_header_complete(handle);
        },
        ::testing::ExitedWithCode(badDataStatus), "^write_scalar_type: bad data code = 25\n$");
    MCFLOW_EXPECT_EXIT(
        {
            PlyHandle* handle = writeHandle(path, PLY_FILE_ASCII,
                                            listProperty("l", 0, PLY_TYPE_INT, 0, PLY_TYPE_INT, PLY_TYPE_INT, 8));
            ply_header_complete(handle);
        },
        ::testing::ExitedWithCode(badDataStatus), "^write_scalar_type: bad data code = 0\n$");
    MCFLOW_EXPECT_EXIT(
        {
            const char* names[1] = {"e"};
            PlyHandle* handle = ply_open_write(path.c_str(), 1, names, 9, nullptr);
            ply_header_complete(handle);
        },
        ::testing::ExitedWithCode(badDataStatus), "^ply_header_complete: bad file type = 9\n$");
}

TEST_F(PlyFailure, MissingElementsAreReportedByEachOperation) {
    const std::string path = tempPath("missing.ply");
    const std::string file = asciiHead + "element vertex 0\nend_header\n";
    MCFLOW_EXPECT_EXIT(ply_element_count(openBytes(path, file), "face", 1), ::testing::ExitedWithCode(badDataStatus),
                       "^ply_element_count: can't find element 'face'\n$");
    MCFLOW_EXPECT_EXIT(ply_elements_setup(openBytes(path, file), "face"), ::testing::ExitedWithCode(badDataStatus),
                       "^ply_elements_setup: can't find element 'face'\n$");
    MCFLOW_EXPECT_EXIT(ply_get_other_element(openBytes(path, file), "face", 1),
                       ::testing::ExitedWithCode(badDataStatus),
                       "^ply_get_other_element: can't find element 'face'\n$");

    PlyHandle* handle = openBytes(path, file);
    ASSERT_NE(handle, nullptr);
    const PlyPropertyInfo property = scalarProperty("x", PLY_TYPE_FLOAT, PLY_TYPE_FLOAT, 0);
    testing::internal::CaptureStderr();
    ply_describe_property(handle, "face", &property);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ply_describe_property: can't find element 'face'\n");
    EXPECT_TRUE(handle->elements[0]->properties.empty());
    ply_close_handle(handle);
}

TEST_F(PlyFailure, ListsTheFileCannotHoldAreNotWritten) {
    const std::string path = tempPath("lists.ply");
    const PlyPropertyInfo list = listProperty("l", PLY_TYPE_UCHAR, PLY_TYPE_INT, 0, PLY_TYPE_INT, PLY_TYPE_INT, 8);
    std::vector<int32_t> items(300, 1);
    const Face wide{300, items.data()};
    const Face negative{-2, items.data()};
    for (int fileType : {PLY_FILE_BINARY_LE, PLY_FILE_BINARY_BE}) {
        MCFLOW_EXPECT_EXIT(
            {
                PlyHandle* handle = writeHandle(path, fileType, list);
                ply_header_complete(handle);
                ply_elements_setup(handle, "e");
                ply_write_element(handle, &wide);
            },
            ::testing::ExitedWithCode(badDataStatus),
            "^ply_write_element: list count 300 of property 'l' does not fit its count type\n$");
    }
    MCFLOW_EXPECT_EXIT(
        {
            PlyHandle* handle = writeHandle(path, PLY_FILE_ASCII, list);
            ply_header_complete(handle);
            ply_elements_setup(handle, "e");
            ply_write_element(handle, &negative);
        },
        ::testing::ExitedWithCode(badDataStatus), "^ply_write_element: bad list count = -2\n$");
}

TEST_F(PlyFailure, StreamErrorsEndWithStatusOne) {
    MCFLOW_EXPECT_EXIT(
        {
            FILE* full = std::fopen("/dev/full", "wb");
            if (!full) std::exit(1);  // no such device: nothing to show
            const char* names[1] = {"e"};
            PlyHandle* handle = ply_attach_write(full, 1, names, PLY_FILE_BINARY_LE);
            ply_element_count(handle, "e", 100000);
            const PlyPropertyInfo property = scalarProperty("a", PLY_TYPE_DOUBLE, PLY_TYPE_DOUBLE, 0);
            ply_describe_property(handle, "e", &property);
            ply_header_complete(handle);
            ply_elements_setup(handle, "e");
            const double value = 1;
            for (int k = 0; k < 100000; ++k) ply_write_element(handle, &value);
            ply_close_handle(handle);
            std::fprintf(stderr, "no failure\n");
        },
        ::testing::ExitedWithCode(1), "PLY ERROR: fwrite\\(\\) failed -- aborting.\n$");
    MCFLOW_EXPECT_EXIT(
        {
            FILE* full = std::fopen("/dev/full", "wb");
            if (!full) std::exit(1);
            std::setvbuf(full, nullptr, _IONBF, 0);
            const char* names[1] = {"e"};
            PlyHandle* handle = ply_attach_write(full, 1, names, PLY_FILE_ASCII);
            ply_header_complete(handle);
            std::fprintf(stderr, "no failure\n");
        },
        ::testing::ExitedWithCode(1), "^PLY ERROR: fprintf\\(\\) failed -- aborting.\n$");
    EXPECT_EQ(ply_attach_write(nullptr, 0, nullptr, PLY_FILE_ASCII), nullptr);
}

#if defined(__SANITIZE_ADDRESS__)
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
    FILE* stream = std::fopen(path.c_str(), "rb");
    PlyHandle* handle = ply_parse_header(stream, nullptr, nullptr);
    const PlyPropertyInfo list = listProperty("l", PLY_TYPE_INT, PLY_TYPE_INT, 0, PLY_TYPE_INT, PLY_TYPE_INT, 8);
    ply_select_property(handle, "f", &list);
    FILE* statm = std::fopen("/proc/self/statm", "r");
    unsigned long pages = 0;
    if (!statm || std::fscanf(statm, "%lu", &pages) != 1) std::exit(4);
    std::fclose(statm);
    rlimit cap;
    cap.rlim_cur = cap.rlim_max = rlim_t(pages) * 4096 + (8u << 20);
    setrlimit(RLIMIT_AS, &cap);
    Face face{};
    ply_get_element(handle, &face);
    std::exit(0);
}

#endif

// A list block larger than the address space left ends the process with the
// allocation message instead of going on with a null pointer.
TEST_F(PlyFailure, AllocationFailureIsReportedAndEndsTheProcess) {
#ifdef PLY_UNDER_ADDRESS_SANITIZER
    GTEST_SKIP() << "the address sanitizer reserves the address space an allocation limit needs";
#else
    const int items = 8 << 20;  // 32 MB of list items
    std::string data(4 + size_t(items) * 4, '\0');
    data[2] = '\x80';
    const std::string path = tempPath("huge.ply");
    writeBytes(path, littleHead + "element f 1\nproperty list int int l\nend_header\n" + data);
    MCFLOW_EXPECT_EXIT(readListWithLittleAddressSpace(path), ::testing::ExitedWithCode(1),
                       "^Memory allocation bombed on line [0-9]+ in .*PlyFile.cpp\n$");
#endif
}

}  // namespace
