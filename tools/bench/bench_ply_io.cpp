// Reads and writes a large mesh in each PLY encoding and prints the
// throughput, next to a plain read of the same file as the page-cache bound.
// Every figure is the best of `repeats` runs, so that one disturbed run on a
// shared machine does not decide it. The read is also split into reading the
// polygons and turning them into triangles (the difference of two best
// times, so only a rough figure).
//
// Usage: bench_ply_io [triangles (default 1000000)] [directory (default /tmp)]
//                     [repeats (default 3)] [encodings (default 123: ascii,
//                     binary_big_endian, binary_little_endian)]

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/Timing.h"
#include "mesh/TriangleMeshIO.h"
#include "tools/MeshGenerator.h"

namespace {

const char* const kEncodingNames[4] = {"", "ascii", "binary_big_endian", "binary_little_endian"};

struct Settings {
    long long triangles = 1000000;
    std::string directory = "/tmp";
    int repeats = 3;
    std::string encodings = "123";
};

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

// Best seconds of one encoding's write, plain read, polygon read and full read.
struct Figures {
    double write = 1e30, plain = 1e30, polygons = 1e30, mesh = 1e30;
};

template <class Real>
bool measureEncoding(const GeneratedMesh<Real>& mesh, const std::string& path, int fileType,
                     int repeats, Figures& best) {
    for (int run = 0; run < repeats; ++run) {
        const double writeStart = currentTime();
        mcflow::StandardStreamsSink sink;
        if (!write_ply_triangles(path.c_str(), mesh.vertices, mesh.triangles, nullptr, 0, fileType, sink)) {
            std::fprintf(stderr, "bench_ply_io: cannot create '%s'\n", path.c_str());
            return false;
        }
        best.write = std::min(best.write, currentTime() - writeStart);

        plainReadSeconds(path);  // warms the cache
        best.plain = std::min(best.plain, plainReadSeconds(path));

        std::vector<MeshVertex<Real>> vertices;
        PolygonList polygons;
        int readType = 0;
        const double polygonStart = currentTime();
        const int polygonStatus = read_ply_polygons(path.c_str(), vertices, polygons, readType, sink);
        best.polygons = std::min(best.polygons, currentTime() - polygonStart);

        std::vector<MeshTriangle> read;
        const double readStart = currentTime();
        const int status = read_triangle_mesh(path.c_str(), vertices, read, readType, sink);
        best.mesh = std::min(best.mesh, currentTime() - readStart);
        if (polygonStatus != 1 || status != 1 || read.size() != mesh.triangles.size() ||
            readType != fileType) {
            std::fprintf(stderr, "bench_ply_io: reading '%s' failed\n", path.c_str());
            return false;
        }
        // A fast reader that reads wrongly is no gain.
        if (std::memcmp(read.data(), mesh.triangles.data(), read.size() * sizeof(MeshTriangle)) !=
            0) {
            std::fprintf(stderr, "bench_ply_io: '%s' reads back other triangles\n", path.c_str());
            return false;
        }
        if (fileType != PLY_FILE_ASCII &&
            (vertices.size() != mesh.vertices.size() ||
             std::memcmp(vertices.data(), mesh.vertices.data(),
                         vertices.size() * sizeof(MeshVertex<Real>)) != 0)) {
            std::fprintf(stderr, "bench_ply_io: '%s' reads back other vertices\n", path.c_str());
            return false;
        }
    }
    return true;
}

template <class Real>
bool benchmarkPrecision(const char* precision, const Settings& settings) {
    const double center[3] = {0, 0, 0};
    const GeneratedMesh<Real> mesh =
        makeIcosphere<Real>(1.0, center, icosphereFrequencyForTriangles(settings.triangles));
    std::printf("%s: %zu vertices, %zu triangles, best of %d\n", precision, mesh.vertices.size(),
                mesh.triangles.size(), settings.repeats);
    for (int fileType = 1; fileType <= 3; ++fileType) {
        if (settings.encodings.find(char('0' + fileType)) == std::string::npos) continue;
        const std::string path = settings.directory + "/bench_ply_io_" + precision + "_" +
                                 kEncodingNames[fileType] + ".ply";
        Figures best;
        const bool measured = measureEncoding(mesh, path, fileType, settings.repeats, best);
        const double megabytes = fileMegabytes(path);
        std::remove(path.c_str());
        if (!measured) return false;
        std::printf(
            "  %-21s %6.1f MB  write %6.3f s %7.1f MB/s  read %6.3f s %7.1f MB/s  "
            "(polygons %6.3f s %7.1f MB/s, triangles %6.3f s; plain read %6.3f s %7.1f MB/s)\n",
            kEncodingNames[fileType], megabytes, best.write, megabytes / best.write, best.mesh,
            megabytes / best.mesh, best.polygons, megabytes / best.polygons,
            std::max(0.0, best.mesh - best.polygons), best.plain, best.plain > 0 ? megabytes / best.plain : 0.0);
    }
    return true;
}

bool parseSettings(int argc, char** argv, Settings& settings) {
    if (argc > 1) {
        char* end = nullptr;
        settings.triangles = std::strtoll(argv[1], &end, 10);
        if (*end != '\0' || settings.triangles < 20) return false;
    }
    if (argc > 2) settings.directory = argv[2];
    if (argc > 3) {
        char* end = nullptr;
        settings.repeats = static_cast<int>(std::strtol(argv[3], &end, 10));
        if (*end != '\0' || settings.repeats < 1) return false;
    }
    if (argc > 4) {
        settings.encodings = argv[4];
        if (settings.encodings.empty() ||
            settings.encodings.find_first_not_of("123") != std::string::npos)
            return false;
    }
    return argc <= 5;
}

}  // namespace

int main(int argc, char** argv) {
    Settings settings;
    if (!parseSettings(argc, argv, settings)) {
        std::fprintf(stderr, "Usage: %s [triangles >= 20] [directory] [repeats >= 1] [encodings, e.g. 23]\n",
                     argv[0]);
        return 1;
    }
    if (!benchmarkPrecision<double>("double", settings)) return 1;
    if (!benchmarkPrecision<float>("float", settings)) return 1;
    return 0;
}
