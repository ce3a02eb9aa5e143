// Reads and writes a large mesh in each PLY encoding and prints the
// throughput, next to a plain read of the same file as the page-cache bound.
//
// Usage: bench_ply_io [triangles (default 1000000)] [directory (default /tmp)]

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/log/Timing.h"
#include "mesh/TriangleMeshIO.h"
#include "tools/MeshGenerator.h"

namespace {

const char* const kEncodingNames[4] = {"", "ascii", "binary_big_endian", "binary_little_endian"};

double fileMegabytes(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return 0;
    std::fseek(file, 0, SEEK_END);
    const long bytes = std::ftell(file);
    std::fclose(file);
    return bytes / 1e6;
}

// Seconds to read the whole file with large fread calls: what the page cache
// delivers without any parsing.
double plainReadSeconds(const std::string& path) {
    std::vector<char> buffer(1 << 20);
    const double start = currentTime();
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return 0;
    while (std::fread(buffer.data(), 1, buffer.size(), file) == buffer.size()) {
    }
    std::fclose(file);
    return currentTime() - start;
}

template <class Real>
bool benchmarkPrecision(const char* precision, long long triangles, const std::string& directory) {
    const double center[3] = {0, 0, 0};
    const GeneratedMesh<Real> mesh =
        makeIcosphere<Real>(1.0, center, icosphereFrequencyForTriangles(triangles));
    std::printf("%s: %zu vertices, %zu triangles\n", precision, mesh.vertices.size(),
                mesh.triangles.size());
    for (int fileType = 1; fileType <= 3; ++fileType) {
        const std::string path =
            directory + "/bench_ply_io_" + precision + "_" + kEncodingNames[fileType] + ".ply";
        const double writeStart = currentTime();
        if (!write_ply_triangles(path.c_str(), mesh.vertices, mesh.triangles, nullptr, 0,
                                 fileType)) {
            std::fprintf(stderr, "bench_ply_io: cannot create '%s'\n", path.c_str());
            return false;
        }
        const double writeSeconds = currentTime() - writeStart;
        const double megabytes = fileMegabytes(path);

        plainReadSeconds(path);  // warms the cache
        const double plainSeconds = plainReadSeconds(path);
        std::vector<MeshVertex<Real>> vertices;
        std::vector<MeshTriangle> read;
        int readType = 0;
        const double readStart = currentTime();
        const int status = read_triangle_mesh(path.c_str(), vertices, read, readType);
        const double readSeconds = currentTime() - readStart;
        if (status != 1 || read.size() != mesh.triangles.size()) {
            std::fprintf(stderr, "bench_ply_io: reading '%s' failed\n", path.c_str());
            return false;
        }
        std::printf(
            "  %-21s %8.1f MB  write %7.3f s %8.1f MB/s  read %7.3f s %8.1f MB/s  "
            "(plain read %6.3f s %8.1f MB/s)\n",
            kEncodingNames[fileType], megabytes, writeSeconds, megabytes / writeSeconds,
            readSeconds, megabytes / readSeconds, plainSeconds,
            plainSeconds > 0 ? megabytes / plainSeconds : 0.0);
        std::remove(path.c_str());
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    long long triangles = 1000000;
    std::string directory = "/tmp";
    if (argc > 1) {
        char* end = nullptr;
        triangles = std::strtoll(argv[1], &end, 10);
        if (*end != '\0' || triangles < 20) {
            std::fprintf(stderr, "Usage: %s [triangles >= 20] [directory]\n", argv[0]);
            return 1;
        }
    }
    if (argc > 2) directory = argv[2];
    if (!benchmarkPrecision<double>("double", triangles, directory)) return 1;
    if (!benchmarkPrecision<float>("float", triangles, directory)) return 1;
    return 0;
}
