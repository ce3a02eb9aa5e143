#pragma once
// Small files for the PLY library tests: written from literal bytes, read back
// whole, and opened as read handles.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <unistd.h>

#include "mesh/PlyFile.h"

namespace ply_test {

// A path in the test temporary folder, unique per test, tag and process (two
// builds' suites may run at once).
inline std::string tempPath(const std::string& tag) {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name() + "_" +
                       std::to_string(long(getpid())) + "_" + tag;
    for (char& c : name)
        if (c == '/') c = '_';
    return ::testing::TempDir() + name;
}

inline void writeBytes(const std::string& path, const std::string& bytes) {
    FILE* stream = std::fopen(path.c_str(), "wb");
    ASSERT_NE(stream, nullptr) << path;
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), stream), bytes.size());
    std::fclose(stream);
}

inline std::string readBytes(const std::string& path) {
    std::string bytes;
    FILE* stream = std::fopen(path.c_str(), "rb");
    if (!stream) return bytes;
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, stream)) > 0) bytes.append(buffer, got);
    std::fclose(stream);
    return bytes;
}

inline bool fileExists(const std::string& path) {
    FILE* stream = std::fopen(path.c_str(), "rb");
    if (stream) std::fclose(stream);
    return stream != nullptr;
}

// The bytes after the "end_header\n" line.
inline std::string dataPart(const std::string& file) {
    const std::string marker = "end_header\n";
    const size_t at = file.find(marker);
    return at == std::string::npos ? std::string() : file.substr(at + marker.size());
}

// A read handle on a file holding `bytes`, null when the header is refused
// (the reason, a line, on stderr). The handle owns the stream; elementNames
// are released here.
inline PlyHandle* openBytes(const std::string& path, const std::string& bytes) {
    writeBytes(path, bytes);
    FILE* stream = std::fopen(path.c_str(), "rb");
    if (!stream) return nullptr;
    int count = 0;
    char** names = nullptr;
    PlyHandle* handle = nullptr;
    try {
        handle = ply_parse_header(stream, &count, &names);
    } catch (const PlyError& error) {
        std::fprintf(stderr, "%s\n", error.what());
    }
    ply_free_element_names(names, count);
    if (!handle) std::fclose(stream);
    return handle;
}

// The message of the PlyError that `operation` throws; "nothing thrown" when
// it returns.
template <class Operation>
std::string thrownMessage(Operation&& operation) {
    try {
        operation();
    } catch (const PlyError& error) {
        return error.what();
    }
    return "nothing thrown";
}

// Closes a handle whose stream may fail to take the last output.
inline void closeQuietly(PlyHandle* handle) {
    try {
        ply_close_handle(handle);
    } catch (const PlyError&) {
    }
}

inline PlyPropertyInfo scalarProperty(const char* name, int fileType, int memoryType, int offset) {
    return PlyPropertyInfo{name, fileType, memoryType, offset, 0, 0, 0, 0};
}

inline PlyPropertyInfo listProperty(const char* name, int countFileType, int countMemoryType, int countOffset,
                                    int fileType, int memoryType, int offset) {
    return PlyPropertyInfo{name, fileType, memoryType, offset, 1, countFileType, countMemoryType, countOffset};
}

}  // namespace ply_test
