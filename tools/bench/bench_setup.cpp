// Set-up figures after the octree: seconds and peak memory of setTrackingData
// and of buildEvaluationMatrix, with the sample count and the size of the
// tracking data, for generated spheres of about 100 k and 1 M triangles, in
// both configurations, on one thread and on all processors.
//
// Usage: bench_setup [depth [largest triangle count]]
// Memory figures are the process's peak resident set in MB, restarted before
// each phase (so they include the octree the phase reads); where the peak
// cannot be restarted they are peaks since start.

#include <omp.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "base/Timing.h"
#include "octree/MeshOctree.h"
#include "octree/TrackingData.h"
#include "platform/ProcessMemory.h"
#include "solver/EvaluationMatrix.h"
#include "tools/MeshGenerator.h"

namespace {

template <class Octree, class Mesh>
std::unique_ptr<Octree> buildOctree(const Mesh& mesh, int depth, int threads) {
    auto octree = std::make_unique<Octree>();
    // buildTree prints its own chopping line; keep the table readable.
    fflush(stdout);
    FILE* saved = stdout;
    stdout = fopen("/dev/null", "w");
    const bool built = octree->buildTree(mesh.vertices, mesh.triangles, depth, 1e-8, false, threads);
    fclose(stdout);
    stdout = saved;
    if (!built) return nullptr;
    return octree;
}

template <class Real, int Primal>
void runConfiguration(const char* name, int depth, long long triangles, const std::vector<int>& threadCounts) {
    using Octree = MeshOctree<Real, Primal>;
    const double center[3] = {0, 0, 0};
    const GeneratedMesh<Real> mesh = makeIcosphere<Real>(1.0, center, icosphereFrequencyForTriangles(triangles));
    std::unique_ptr<Octree> octree = buildOctree<Octree>(mesh, depth, threadCounts.back());
    if (!octree) {
        printf("%-6s %9zu triangles: the mesh was refused\n", name, mesh.triangles.size());
        return;
    }
    for (int threads : threadCounts) {
        octree->threadCount = threads;
        const bool resettable = resetPeakMemory();
        double start = currentTime();
        auto tracking = std::make_unique<TrackingData<Real, Primal>>();
        const bool set = setTrackingData(*octree, *tracking, false);
        const double trackingSeconds = currentTime() - start;
        const double trackingPeak = peakMemoryMB();
        const double trackingMB =
            double(tracking->fanTriangles.size() * sizeof(FanTriangle) +
                   tracking->triangleFrames.size() * sizeof(TriangleFrame<Real>) + tracking->fanOffsets.size() * 4) /
            double(1 << 20);
        const size_t samples = tracking->sampleCount();
        tracking.reset();

        resetPeakMemory();
        start = currentTime();
        SparseMatrix<Real, int> evaluation;
        buildEvaluationMatrix(*octree, mesh.vertices, evaluation);
        const double evaluationSeconds = currentTime() - start;
        const double evaluationPeak = peakMemoryMB();

        printf("%-6s %9zu %7d %10d %11zu %9.1f %9.3f %9.1f %9.3f %9.1f%s%s\n", name, mesh.triangles.size(), threads,
               octree->elementCounts[size_t(octree->treeDepth)], samples, trackingMB, trackingSeconds, trackingPeak,
               evaluationSeconds, evaluationPeak, set ? "" : " (tracking data refused)",
               resettable ? "" : " (peaks since start)");
        fflush(stdout);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int depth = argc > 1 ? atoi(argv[1]) : 8;
    const long long largest = argc > 2 ? atoll(argv[2]) : 1000000;
    const int processors = omp_get_num_procs();
    std::vector<int> threadCounts = {1};
    if (processors > 1) threadCounts.push_back(processors);

    printf("depth %d, %d processors\n", depth, processors);
    printf("%-6s %9s %7s %10s %11s %9s %9s %9s %9s %9s\n", "config", "triangles", "threads", "elements", "samples",
           "data MB", "track s", "peak MB", "eval s", "peak MB");
    for (long long triangles : {100000LL, largest}) {
        runConfiguration<float, 1>("primal", depth, triangles, threadCounts);
        runConfiguration<double, 0>("dual", depth, triangles, threadCounts);
        if (triangles == largest) break;
    }
    return 0;
}
