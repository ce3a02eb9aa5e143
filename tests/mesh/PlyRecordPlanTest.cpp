// Records read and written through the per-element plans and the reusable list
// buffer must hold exactly what value-by-value conversion gives, in every
// encoding: the same files are read both ways and compared.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mesh/MeshTypes.h"
#include "mesh/PlyFile.h"
#include "mesh/TriangleMeshIO.h"
#include "tests/DeathTest.h"
#include "tests/mesh/PlyFileTestFiles.h"

namespace {

using ply_test::listProperty;
using ply_test::openBytes;
using ply_test::scalarProperty;
using ply_test::tempPath;

// x and y lie next to each other in the record but not in the file (w lies
// between them there); z is converted; two lists share one buffer.
struct Sample {
    float x, y;
    double z;
    int32_t shortCount;
    int32_t* shortItems;
    int32_t longCount;
    int32_t* longItems;
};

const char* const kEncodings[4] = {"", "ascii", "binary_big_endian", "binary_little_endian"};

// Element "sample": float x, float w, float y, int z, list uchar int a, list
// ushort short b; one sample whose b list has `longLength` items.
std::string sampleFile(int fileType, int longLength) {
    std::string bytes = std::string("ply\nformat ") + kEncodings[fileType] +
                        " 1.0\nelement sample 2\nproperty float x\nproperty float w\nproperty float y\n"
                        "property int z\nproperty list uchar int a\nproperty list ushort short b\nend_header\n";
    auto put = [&](const void* value, int size) {
        unsigned char raw[8];
        std::memcpy(raw, value, size);
        for (int k = 0; k < size; ++k) bytes.push_back(char(raw[fileType == 2 ? size - 1 - k : k]));
    };
    for (int sample = 0; sample < 2; ++sample) {
        const float x = 1.5f + sample, w = -7.0f, y = 0.25f;
        const int32_t z = -3 - sample;
        const uint8_t shortLength = uint8_t(2 + sample);
        const uint16_t length = uint16_t(longLength + sample);
        if (fileType == 1) {
            bytes += std::to_string(x) + " " + std::to_string(w) + " " + std::to_string(y) + " " +
                     std::to_string(z) + " " + std::to_string(shortLength);
            for (int k = 0; k < shortLength; ++k) bytes += " " + std::to_string(10 + k);
            bytes += " " + std::to_string(length);
            for (int k = 0; k < length; ++k) bytes += " " + std::to_string(k - 100);
            bytes += "\n";
            continue;
        }
        put(&x, 4), put(&w, 4), put(&y, 4), put(&z, 4), put(&shortLength, 1);
        for (int32_t k = 0; k < shortLength; ++k) {
            const int32_t item = 10 + k;
            put(&item, 4);
        }
        put(&length, 2);
        for (int k = 0; k < length; ++k) {
            const int16_t item = int16_t(k - 100);
            put(&item, 2);
        }
    }
    return bytes;
}

void selectSample(PlyHandle* handle) {
    const PlyPropertyInfo properties[5] = {
        scalarProperty("x", PLY_TYPE_FLOAT, PLY_TYPE_FLOAT, offsetof(Sample, x)),
        scalarProperty("y", PLY_TYPE_FLOAT, PLY_TYPE_FLOAT, offsetof(Sample, y)),
        scalarProperty("z", PLY_TYPE_INT, PLY_TYPE_DOUBLE, offsetof(Sample, z)),
        listProperty("a", PLY_TYPE_UCHAR, PLY_TYPE_INT, offsetof(Sample, shortCount), PLY_TYPE_INT, PLY_TYPE_INT,
                     offsetof(Sample, shortItems)),
        listProperty("b", PLY_TYPE_USHORT, PLY_TYPE_INT, offsetof(Sample, longCount), PLY_TYPE_SHORT,
                     PLY_TYPE_INT, offsetof(Sample, longItems)),
    };
    for (const PlyPropertyInfo& property : properties) ASSERT_EQ(ply_select_property(handle, "sample", &property), 1);
}

void expectSample(const Sample& s, int sample, int longLength) {
    EXPECT_EQ(s.x, 1.5f + sample);
    EXPECT_EQ(s.y, 0.25f);  // not w, which lies between x and y in the file
    EXPECT_EQ(s.z, double(-3 - sample));
    ASSERT_EQ(s.shortCount, 2 + sample);
    for (int k = 0; k < s.shortCount; ++k) EXPECT_EQ(s.shortItems[k], 10 + k);
    ASSERT_EQ(s.longCount, longLength + sample);
    for (int k = 0; k < s.longCount; ++k) ASSERT_EQ(s.longItems[k], k - 100) << k;
}

class RecordsInEveryEncoding : public ::testing::TestWithParam<int> {};

// The long list makes the buffer grow after the short one is in it, so the
// short list's items have to move with the buffer.
TEST_P(RecordsInEveryEncoding, ReusedBufferHoldsTheListsOfEachRecord) {
    const int fileType = GetParam();
    // An ascii line holds at most 4095 characters; 100 items still outgrow the
    // buffer's first room.
    const int longLength = fileType == PLY_FILE_ASCII ? 100 : 3000;
    PlyHandle* handle = openBytes(tempPath("sample"), sampleFile(fileType, longLength));
    ASSERT_NE(handle, nullptr);
    selectSample(handle);
    PlyListBuffer buffer;
    for (int sample = 0; sample < 2; ++sample) {
        Sample s{};
        ply_get_element_reusing(handle, &s, &buffer);
        expectSample(s, sample, longLength);
    }
    ply_free_list_buffer(&buffer);
    EXPECT_EQ(buffer.data, nullptr);
    ply_close_handle(handle);
}

TEST_P(RecordsInEveryEncoding, FreshBlocksHoldTheSameValues) {
    const int fileType = GetParam();
    PlyHandle* handle = openBytes(tempPath("sample"), sampleFile(fileType, 5));
    ASSERT_NE(handle, nullptr);
    selectSample(handle);
    for (int sample = 0; sample < 2; ++sample) {
        Sample s{};
        ply_get_element(handle, &s);
        expectSample(s, sample, 5);
        std::free(s.shortItems);
        std::free(s.longItems);
    }
    ply_close_handle(handle);
}

// Unrequested lists go to the other block, which outlives the read: they must
// be blocks of their own that ply_free_other_block can release.
TEST_P(RecordsInEveryEncoding, OtherBlockListsAreNotInTheBuffer) {
    struct XWithOther {
        float x;
        void* other;
    };
    const int fileType = GetParam();
    PlyHandle* handle = openBytes(tempPath("sample"), sampleFile(fileType, 4));
    ASSERT_NE(handle, nullptr);
    const PlyPropertyInfo x = scalarProperty("x", PLY_TYPE_FLOAT, PLY_TYPE_FLOAT, offsetof(XWithOther, x));
    ASSERT_EQ(ply_select_property(handle, "sample", &x), 1);
    PlyOtherPropertySet* set = ply_get_other_properties(handle, "sample", offsetof(XWithOther, other));
    ASSERT_NE(set, nullptr);
    PlyListBuffer buffer;
    std::vector<void*> blocks;
    for (int sample = 0; sample < 2; ++sample) {
        XWithOther record{};
        ply_get_element_reusing(handle, &record, &buffer);
        EXPECT_EQ(record.x, 1.5f + sample);
        blocks.push_back(record.other);
    }
    EXPECT_EQ(buffer.capacity, 0u);
    for (void* block : blocks) ply_free_other_block(set, block);
    ply_free_other_properties(set);
    ply_free_list_buffer(&buffer);
    ply_close_handle(handle);
}

// A selection made after records were read changes how the next ones are read.
TEST_P(RecordsInEveryEncoding, LaterSelectionTakesEffect) {
    const int fileType = GetParam();
    PlyHandle* handle = openBytes(tempPath("sample"), sampleFile(fileType, 2));
    ASSERT_NE(handle, nullptr);
    const PlyPropertyInfo x = scalarProperty("x", PLY_TYPE_FLOAT, PLY_TYPE_FLOAT, offsetof(Sample, x));
    ASSERT_EQ(ply_select_property(handle, "sample", &x), 1);
    Sample first{};
    ply_get_element(handle, &first);
    EXPECT_EQ(first.x, 1.5f);
    EXPECT_EQ(first.y, 0.0f);
    const PlyPropertyInfo y = scalarProperty("y", PLY_TYPE_FLOAT, PLY_TYPE_FLOAT, offsetof(Sample, y));
    ASSERT_EQ(ply_select_property(handle, "sample", &y), 1);
    Sample second{};
    ply_get_element(handle, &second);
    EXPECT_EQ(second.x, 2.5f);
    EXPECT_EQ(second.y, 0.25f);
    ply_close_handle(handle);
}

// Written records read back bit for bit whatever the encoding; a converted
// value (double in memory, int in the file) and a list with a converted count
// go through the same plan.
TEST_P(RecordsInEveryEncoding, WrittenRecordsReadBack) {
    const int fileType = GetParam();
    const std::string path = tempPath("written.ply");
    struct Written {
        float x;
        float y;
        double z;
        int32_t count;
        int32_t* items;
    };
    int32_t items[2][3] = {{7, -8, 9}, {1 << 20, 0, -1}};
    const Written records[2] = {{0.1f, -2.5f, 41.9, 3, items[0]}, {3e8f, 1e-30f, -7.7, 3, items[1]}};
    const PlyPropertyInfo properties[4] = {
        scalarProperty("x", PLY_TYPE_FLOAT, PLY_TYPE_FLOAT, offsetof(Written, x)),
        scalarProperty("y", PLY_TYPE_FLOAT, PLY_TYPE_FLOAT, offsetof(Written, y)),
        scalarProperty("z", PLY_TYPE_INT, PLY_TYPE_DOUBLE, offsetof(Written, z)),
        listProperty("l", PLY_TYPE_UCHAR, PLY_TYPE_INT, offsetof(Written, count), PLY_TYPE_INT, PLY_TYPE_INT,
                     offsetof(Written, items)),
    };
    const char* names[1] = {"w"};
    PlyHandle* writer = ply_open_write(path.c_str(), 1, names, fileType, nullptr);
    ASSERT_NE(writer, nullptr);
    ply_element_count(writer, "w", 2);
    for (const PlyPropertyInfo& property : properties) ply_describe_property(writer, "w", &property);
    ply_header_complete(writer);
    ply_elements_setup(writer, "w");
    for (const Written& record : records) ply_write_element(writer, &record);
    ply_close_handle(writer);

    FILE* stream = std::fopen(path.c_str(), "rb");
    ASSERT_NE(stream, nullptr);
    PlyHandle* reader = ply_parse_header(stream, nullptr, nullptr);
    ASSERT_NE(reader, nullptr);
    for (const PlyPropertyInfo& property : properties) ASSERT_EQ(ply_select_property(reader, "w", &property), 1);
    PlyListBuffer buffer;
    for (const Written& record : records) {
        Written back{};
        ply_get_element_reusing(reader, &back, &buffer);
        if (fileType != PLY_FILE_ASCII) {
            EXPECT_EQ(std::memcmp(&back.x, &record.x, 4), 0);
            EXPECT_EQ(std::memcmp(&back.y, &record.y, 4), 0);
        }
        EXPECT_EQ(back.z, double(int(record.z)));  // truncated toward zero in the file
        ASSERT_EQ(back.count, 3);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(back.items[k], record.items[k]);
    }
    ply_free_list_buffer(&buffer);
    ply_close_handle(reader);
}

// Element "point" of float a, uchar pad, float b, double c: 17 bytes, so that
// records straddle the refills of the input buffer.
struct Point {
    double c;
    float a, b;
};

std::string pointFile(int fileType, int count, int dataRecords) {
    std::string bytes = std::string("ply\nformat ") + kEncodings[fileType] + " 1.0\nelement point " +
                        std::to_string(count) +
                        "\nproperty float a\nproperty uchar pad\nproperty float b\nproperty double c\nend_header\n";
    auto put = [&](const void* value, int size) {
        unsigned char raw[8];
        std::memcpy(raw, value, size);
        for (int k = 0; k < size; ++k) bytes.push_back(char(raw[fileType == 2 ? size - 1 - k : k]));
    };
    for (int i = 0; i < dataRecords; ++i) {
        const float a = 0.5f * i, b = -float(i);
        const uint8_t pad = uint8_t(i);
        const double c = 0.25 * i;
        if (fileType == 1) {
            bytes += std::to_string(a) + " " + std::to_string(pad) + " " + std::to_string(b) + " " +
                     std::to_string(c) + "\n";
            continue;
        }
        put(&a, 4), put(&pad, 1), put(&b, 4), put(&c, 8);
    }
    return bytes;
}

void selectPoint(PlyHandle* handle) {
    const PlyPropertyInfo properties[3] = {
        scalarProperty("a", PLY_TYPE_FLOAT, PLY_TYPE_FLOAT, offsetof(Point, a)),
        scalarProperty("b", PLY_TYPE_FLOAT, PLY_TYPE_FLOAT, offsetof(Point, b)),
        scalarProperty("c", PLY_TYPE_DOUBLE, PLY_TYPE_DOUBLE, offsetof(Point, c)),
    };
    for (const PlyPropertyInfo& property : properties) ASSERT_EQ(ply_select_property(handle, "point", &property), 1);
}

TEST_P(RecordsInEveryEncoding, ManyRecordsAtOnceAreReadLikeOneByOne) {
    const int fileType = GetParam();
    const int count = 9000;  // about 150 kB of binary data
    PlyHandle* handle = openBytes(tempPath("points"), pointFile(fileType, count, count));
    ASSERT_NE(handle, nullptr);
    selectPoint(handle);
    std::vector<Point> points(count + 1, Point{-1.0, -1.0f, -1.0f});
    ply_get_elements(handle, points.data(), count, sizeof(Point));
    for (int i = 0; i < count; ++i) {
        ASSERT_EQ(points[i].a, 0.5f * i) << i;
        ASSERT_EQ(points[i].b, -float(i)) << i;
        ASSERT_EQ(points[i].c, 0.25 * i) << i;
    }
    EXPECT_EQ(points[count].c, -1.0);  // nothing beyond the records asked for
    ply_close_handle(handle);
}

TEST_P(RecordsInEveryEncoding, ManyRecordsAtOnceEndAtTheMissingData) {
    const int fileType = GetParam();
    const std::string file = pointFile(fileType, 5000, 4000);
    const std::string path = tempPath("short");
    ply_test::writeBytes(path, file);
    // Through a pipe, which cannot tell the header how much data follows.
    FILE* stream = popen(("cat '" + path + "'").c_str(), "r");
    ASSERT_NE(stream, nullptr);
    PlyHandle* handle = ply_parse_header(stream, nullptr, nullptr);
    ASSERT_NE(handle, nullptr);
    selectPoint(handle);
    std::vector<Point> points(5000);
    std::string message = "nothing thrown";
    try {
        ply_get_elements(handle, points.data(), 5000, sizeof(Point));
    } catch (const PlyError& error) {
        message = error.what();
    }
    EXPECT_EQ(message, "ply_get_element: unexpected end of file in element 'point'");
    handle->stream = nullptr;  // a pipe is closed with pclose
    ply_close_handle(handle);
    pclose(stream);
}

INSTANTIATE_TEST_SUITE_P(Encodings, RecordsInEveryEncoding,
                         ::testing::Values(PLY_FILE_ASCII, PLY_FILE_BINARY_BE, PLY_FILE_BINARY_LE),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(kEncodings[info.param]);
                         });

// Three indices per face on average is not a mesh of triangles: a two-corner
// face gives nothing and a four-corner face two triangles.
TEST(ReadTriangleMeshShortcut, ThreeIndicesPerFaceOnAverageAreStillTriangulated) {
    const std::string path = tempPath("mixed.ply");
    ply_test::writeBytes(path,
                         "ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\nproperty float y\n"
                         "property float z\nelement face 2\nproperty list uchar int vertex_indices\n"
                         "end_header\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n2 0 1\n4 0 1 2 3\n");
    std::vector<MeshVertex<float>> vertices;
    std::vector<MeshTriangle> triangles;
    int fileType = 0;
    ASSERT_EQ(read_triangle_mesh(path.c_str(), vertices, triangles, fileType), 1);
    ASSERT_EQ(triangles.size(), 2u);
    const int32_t expected[2][3] = {{0, 1, 2}, {2, 3, 0}};
    for (int t = 0; t < 2; ++t)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(triangles[t][c], expected[t][c]);
}

}  // namespace
