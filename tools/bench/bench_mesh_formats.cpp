// Reads one mesh in every format and prints the time and throughput of each
// against the PLY reader: the PLY file given is read, written as OBJ, OFF and
// STL beside it (and as binary PLY), and each file is read `repeats` times;
// the best time counts, so that one disturbed run on a shared machine does
// not decide it. Also prints the write times.
//
// Usage: bench_mesh_formats <mesh.ply> [directory (default /tmp)] [repeats (default 3)]
//   e.g. build/release/tools/meshgen sphere --triangles 13000000 --out /tmp/big.ply
//        build/release/tools/bench_mesh_formats /tmp/big.ply

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/Timing.h"
#include "mesh/MeshFiles.h"

namespace {

double fileMegabytes(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return 0;
    std::fseek(file, 0, SEEK_END);
    const long bytes = std::ftell(file);
    std::fclose(file);
    return bytes / 1e6;
}

struct Mesh {
    std::vector<MeshVertex<double>> vertices;
    std::vector<MeshTriangle> triangles;
};

bool readOnce(const std::string& path, Mesh& mesh, double& seconds) {
    mcflow::MeshFileInfo info;
    mcflow::StandardStreamsSink sink;
    const double start = currentTime();
    const int status = mcflow::read_mesh_file(path.c_str(), mesh.vertices, mesh.triangles, nullptr, info, sink);
    seconds = currentTime() - start;
    return status == 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "Usage: %s <mesh.ply> [directory] [repeats]\n", argv[0]);
        return 1;
    }
    const std::string input = argv[1];
    const std::string directory = argc > 2 ? argv[2] : "/tmp";
    const int repeats = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    Mesh mesh;
    double seconds = 0;
    if (!readOnce(input, mesh, seconds)) return 1;
    std::printf("mesh: %zu vertices, %zu triangles (%s)\n\n", mesh.vertices.size(), mesh.triangles.size(),
                input.c_str());
    std::printf("| format | file MB | write (s) | read (s) | read MB/s | read / PLY binary read |\n");
    std::printf("| --- | --- | --- | --- | --- | --- |\n");
    mcflow::StandardStreamsSink sink;
    double plyBest = 0;
    for (const char* extension : {".ply", ".obj", ".off", ".stl"}) {
        const std::string path = directory + "/bench_mesh_formats" + extension;
        const double start = currentTime();
        if (mcflow::write_mesh_file(path.c_str(), mesh.vertices, mesh.triangles, nullptr, nullptr, 0, nullptr,
                                    sink) != 1)
            return 1;
        const double written = currentTime() - start;
        double best = 1e300;
        Mesh back;
        for (int r = 0; r < repeats; ++r) {
            if (!readOnce(path, back, seconds)) return 1;
            best = std::min(best, seconds);
        }
        if (plyBest == 0) plyBest = best;
        std::printf("| %s | %.0f | %.2f | %.2f | %.0f | %.2f |\n", extension + 1, fileMegabytes(path), written, best,
                    fileMegabytes(path) / best, best / plyBest);
        std::fflush(stdout);
        std::remove(path.c_str());
    }
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    std::printf("\npeak resident memory of the run: %.0f MB\n", usage.ru_maxrss / 1024.0);
    return 0;
}
