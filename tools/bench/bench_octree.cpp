// Octree set-up figures: seconds and peak memory of triangle insertion with
// chopping and of finishTree, with the piece, point, element and function
// counts, for generated spheres of about 100 k and 1 M triangles at depth 8,
// in both configurations and over a range of thread counts.
//
// Usage: bench_octree [depth [largest triangle count]]
// Memory figures are the process's peak resident set in MB, restarted before
// each phase; where it cannot be restarted they are peaks since start.

#include <omp.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "base/Timing.h"
#include "octree/MeshOctree.h"
#include "platform/ProcessMemory.h"
#include "tools/MeshGenerator.h"

namespace {

struct PhaseFigures {
    double seconds = 0;
    double peakMB = 0;
};

template <class Octree, class Mesh>
void runConfiguration(const char* name, const Mesh& mesh, int depth, int threads) {
    auto octree = std::make_unique<Octree>();
    PhaseFigures chop, finish;

    bool resettable = resetPeakMemory();
    double start = currentTime();
    // chopMesh prints its own "Chopped up triangle mesh" line; keep the table readable.
    fflush(stdout);
    FILE* saved = stdout;
    stdout = fopen("/dev/null", "w");
    bool chopped = octree->chopMesh(mesh.vertices, mesh.triangles, depth, threads);
    fclose(stdout);
    stdout = saved;
    chop.seconds = currentTime() - start;
    chop.peakMB = peakMemoryMB();
    if (!chopped) {
        printf("%-6s %8zu triangles: the mesh was refused\n", name, mesh.triangles.size());
        return;
    }

    resetPeakMemory();
    start = currentTime();
    octree->finishTree(depth + octree->depthOffset, 0.0);
    finish.seconds = currentTime() - start;
    finish.peakMB = peakMemoryMB();

    int maxDepth = octree->treeDepth;
    printf("%-6s %8zu %7d %9.3f %9.1f %9.3f %9.1f %10zu %10zu %9d %9d%s\n", name, mesh.triangles.size(), threads,
           chop.seconds, chop.peakMB, finish.seconds, finish.peakMB, octree->pieces.size(), octree->points.size(),
           octree->elementCounts[size_t(maxDepth)], octree->functionCounts[size_t(maxDepth)],
           resettable ? "" : " (peaks since start)");
    fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    int depth = argc > 1 ? atoi(argv[1]) : 8;
    long long largest = argc > 2 ? atoll(argv[2]) : 1000000;
    int processors = omp_get_num_procs();
    std::vector<int> threadCounts = {1, 2, 4, 8};
    if (processors != 1 && processors != 2 && processors != 4 && processors != 8) threadCounts.push_back(processors);

    printf("Octree set-up at depth %d on %d processors\n", depth, processors);
    printf("%-6s %8s %7s %9s %9s %9s %9s %10s %10s %9s %9s\n", "config", "tris", "threads", "chop(s)", "chop(MB)",
           "finish(s)", "fin(MB)", "pieces", "points", "elements", "functions");
    const double center[3] = {0, 0, 0};
    for (long long triangles : {100000LL, largest}) {
        int frequency = icosphereFrequencyForTriangles(triangles);
        {
            GeneratedMesh<float> mesh = makeIcosphere<float>(1.0, center, frequency);
            for (int threads : threadCounts) runConfiguration<MeshOctree<float, 1>>("primal", mesh, depth, threads);
        }
        {
            GeneratedMesh<double> mesh = makeIcosphere<double>(1.0, center, frequency);
            for (int threads : threadCounts) runConfiguration<MeshOctree<double, 0>>("dual", mesh, depth, threads);
        }
        if (triangles == largest) break;
    }
    return 0;
}
