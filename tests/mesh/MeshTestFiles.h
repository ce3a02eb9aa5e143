#pragma once
// Small PLY files written byte by byte, so the reader is checked against
// files nobody's writer produced.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

namespace mesh_test {

// A fresh path in the test's temporary directory, of this process alone (two
// builds' suites may run at once).
inline std::string tempPath(const std::string& file) {
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name() + "_" +
                       std::to_string(long(getpid())) + "_" + file;
    for (char& c : name)
        if (c == '/') c = '_';
    return testing::TempDir() + "mcflow_" + name;
}

inline void writeFile(const std::string& path, const std::string& bytes) {
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    std::fclose(file);
}

inline std::string readFile(const std::string& path) {
    std::string bytes;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return bytes;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, n);
    std::fclose(file);
    return bytes;
}

// The header lines of a PLY file up to and including "end_header".
inline std::vector<std::string> headerLines(const std::string& bytes) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < bytes.size()) {
        const size_t end = bytes.find('\n', start);
        if (end == std::string::npos) break;
        lines.push_back(bytes.substr(start, end - start));
        start = end + 1;
        if (lines.back() == "end_header") break;
    }
    return lines;
}

// Little-endian binary values appended to a byte string.
template <class T>
void appendLittle(std::string& bytes, T value) {
    unsigned char raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));
    bytes.append(reinterpret_cast<const char*>(raw), sizeof(T));
}

// An ASCII header with `vertexCount` vertices "x y z" and extra lines
// (elements and properties) after them.
inline std::string asciiHeader(int vertexCount, const std::string& more) {
    return "ply\nformat ascii 1.0\nelement vertex " + std::to_string(vertexCount) +
           "\nproperty float x\nproperty float y\nproperty float z\n" + more + "end_header\n";
}

// `count` vertices on the unit square's corners and beyond, one per line.
inline std::string asciiGridVertices(int count) {
    std::string lines;
    for (int v = 0; v < count; ++v)
        lines += std::to_string(v % 4) + " " + std::to_string(v / 4) + " 0\n";
    return lines;
}

}  // namespace mesh_test
