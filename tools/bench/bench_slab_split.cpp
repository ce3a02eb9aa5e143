// What each process would hold, and exchange, if one flow were split over N
// processes along the relaxation's z-slab blocks: for a mesh at a depth, in
// both configurations, the finest level's blocks (SlabPartition.h) dealt out
// into N = 2, 4, 8 runs of consecutive blocks of about equal rows, and per
// run its slabs, blocks, finest cells, mesh pieces, integration samples,
// finest rows and mesh vertices; the cells (and their samples) next to the
// run whose integration adds into its rows as well; and the halo: the rows
// of the haloWidth slabs on either side of the run, which its neighbours
// relax and it reads, received once per relaxation turn (a turn relaxes the
// even blocks, then the odd ones: each side's halo changes once per turn),
// with their bytes (one Point4 of the configuration's real a row). Then, per
// level, its rows and the halo rows of all runs together per turn when the
// level's own blocks are dealt out the same way.
//
// Usage: bench_slab_split <mesh> [depth ...]   (depths 8 and 9 by default)
// The mesh is read as the program reads it (PLY, OBJ, OFF, STL) and fitted
// as the flow fits it; nothing is solved.

#include <omp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "flow/FlowSettings.h"
#include "linalg/Point4.h"
#include "mesh/MeshPreprocessing.h"
#include "mesh/TriangleMeshIO.h"
#include "octree/MeshOctree.h"
#include "octree/TrackingData.h"
#include "solver/SlabPartition.h"
#include "tools/bench/TableSink.h"

namespace {

// [first slab, end slab) of one run of consecutive blocks.
struct SlabRun {
    int first = 0;
    int end = 0;
    int blocks = 0;
};

long long sumOver(const std::vector<long long>& perSlab, int first, int end)
{
    long long sum = 0;
    for (int s = std::max(first, 0); s < std::min(end, int(perSlab.size())); s++) sum += perSlab[size_t(s)];
    return sum;
}

// The level's blocks (per-block slab counts) dealt out into `runs` runs of
// consecutive blocks: run k ends at the block boundary nearest to k + 1
// runs' share of the rows, and every run keeps at least one block.
std::vector<SlabRun> runsOfBlocks(const std::vector<int>& blockSlabCounts, const std::vector<long long>& rowsPerSlab,
                                  int runs)
{
    const int blocks = int(blockSlabCounts.size());
    std::vector<int> boundary(size_t(blocks) + 1, 0);
    std::vector<long long> rowsBefore(size_t(blocks) + 1, 0);
    for (int b = 0; b < blocks; b++) {
        boundary[size_t(b) + 1] = boundary[size_t(b)] + blockSlabCounts[size_t(b)];
        rowsBefore[size_t(b) + 1] =
            rowsBefore[size_t(b)] + sumOver(rowsPerSlab, boundary[size_t(b)], boundary[size_t(b) + 1]);
    }
    runs = std::max(1, std::min(runs, blocks));
    const long long total = rowsBefore.back();
    std::vector<SlabRun> result;
    int firstBlock = 0;
    for (int k = 0; k < runs; k++) {
        int endBlock = blocks;
        if (k + 1 < runs) {
            const double share = double(total) * double(k + 1) / double(runs);
            endBlock = firstBlock + 1;
            // The nearest boundary that leaves a block for each run still to come.
            for (int b = firstBlock + 1; b <= blocks - (runs - k - 1); b++)
                if (std::abs(double(rowsBefore[size_t(b)]) - share) <
                    std::abs(double(rowsBefore[size_t(endBlock)]) - share))
                    endBlock = b;
        }
        result.push_back({boundary[size_t(firstBlock)], boundary[size_t(endBlock)], endBlock - firstBlock});
        firstBlock = endBlock;
    }
    return result;
}

// Rows of the haloWidth slabs on either side of the run (within the level).
long long haloRowsOf(const SlabRun& run, const std::vector<long long>& rowsPerSlab, int haloWidth)
{
    return sumOver(rowsPerSlab, run.first - haloWidth, run.first) + sumOver(rowsPerSlab, run.end, run.end + haloWidth);
}

template <class Real, int Primal>
void reportConfiguration(const char* name, const std::vector<MeshVertex<double>>& read,
                         const std::vector<MeshTriangle>& triangles, int depth)
{
    using Octree = MeshOctree<Real, Primal>;
    TableSink sink;
    std::vector<MeshVertex<Real>> vertices(read.size());
    for (size_t v = 0; v < read.size(); v++)
        for (int axis = 0; axis < 3; axis++) vertices[v][axis] = Real(read[v][axis]);
    const Real centre[3] = {Real(0.5), Real(0.5), Real(0.5)};
    MeshNormalization<Real> normalization;
    if (!normalize_mesh(vertices, centre, Real(1), normalization, sink)) return;

    const mcflow::FlowSettings defaults;
    const int threads = omp_get_num_procs();
    auto octree = std::make_unique<Octree>();
    if (!octree->buildTree(vertices, triangles, depth, defaults.cutOff, false, threads, sink)) {
        std::printf("%s, depth %d: the mesh was refused\n", name, depth);
        return;
    }
    TrackingData<Real, Primal> tracking;
    if (!setTrackingData(*octree, tracking, false, sink)) {
        std::printf("%s, depth %d: the tracking data was refused\n", name, depth);
        return;
    }
    const int haloWidth = Primal ? 1 : 2;
    const int finestDepth = octree->treeDepth, offset = octree->depthOffset;
    const int firstParallelDepth = std::min(defaults.parallelDepth, depth) + offset;
    std::vector<std::vector<int>> blockSlabCounts, slabSizes;
    partitionSlabs(*octree, blockSlabCounts, slabSizes, firstParallelDepth, haloWidth);

    // Per finest slab (z index): rows, cells, pieces, samples, vertices. A
    // cell's slab is its z index: the slab of its lowest corner's function
    // (primal) or of its centre's (dual).
    const int slabs = 1 << finestDepth;
    std::vector<long long> rows(size_t(slabs), 0), cells(size_t(slabs), 0), pieces(size_t(slabs), 0),
        samples(size_t(slabs), 0), vertexCounts(size_t(slabs), 0);
    const std::vector<int>& finestSizes = slabSizes[size_t(finestDepth - offset)];
    for (int s = 0; s < slabs; s++) rows[size_t(s)] = finestSizes[size_t(s)];
    std::vector<const OctNode*> elements;
    octree->collectElementNodes(finestDepth, elements);
    for (size_t e = 0; e < elements.size(); e++) {
        if (!elements[e]) continue;
        const size_t z = size_t(elements[e]->index(2));
        cells[z]++;
        pieces[z] += elements[e]->data.pieceEnd - elements[e]->data.pieceStart;
        samples[z] += (long long)TrackingData<Real, Primal>::rulePoints *
                      (tracking.fanOffsets[e + 1] - tracking.fanOffsets[e]);
    }
    for (size_t v = 0; v < read.size(); v++) {
        int index[3];
        Octree::cellIndexAt(octree->points[v], finestDepth, index);
        vertexCounts[size_t(index[2])]++;
    }

    const int finestBlocks = int(blockSlabCounts[size_t(finestDepth - offset)].size());
    const size_t rowBytes = sizeof(Point4<Real>);
    std::printf("\n%s, depth %d (finest depth %d): %d slabs, %d blocks, %lld rows, %lld cells, %lld pieces, "
                "%lld samples, %zu vertices; halo %d slab%s a side, %zu bytes a row\n",
                name, depth, finestDepth, slabs, finestBlocks, sumOver(rows, 0, slabs), sumOver(cells, 0, slabs),
                sumOver(pieces, 0, slabs), sumOver(samples, 0, slabs), read.size(), haloWidth,
                haloWidth == 1 ? "" : "s", rowBytes);
    std::printf("| N | run | slabs | blocks | cells | pieces | samples | rows | vertices | halo cells | halo samples "
                "| halo rows | halo KB |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    for (int n : {2, 4, 8}) {
        const std::vector<SlabRun> runs = runsOfBlocks(blockSlabCounts[size_t(finestDepth - offset)], rows, n);
        for (size_t k = 0; k < runs.size(); k++) {
            const SlabRun& run = runs[k];
            // The cells beside the run whose functions reach into its rows:
            // one layer below (primal, corner functions), one below and one
            // above (dual, centre functions of three cells' support).
            const int below = run.first - 1, above = run.end;
            long long haloCells = sumOver(cells, below, below + 1), haloSamples = sumOver(samples, below, below + 1);
            if (!Primal) {
                haloCells += sumOver(cells, above, above + 1);
                haloSamples += sumOver(samples, above, above + 1);
            }
            const long long halo = haloRowsOf(run, rows, haloWidth);
            std::printf("| %d | %zu | %d-%d | %d | %lld | %lld | %lld | %lld | %lld | %lld | %lld | %lld | %.1f |\n", n,
                        k, run.first, run.end - 1, run.blocks, sumOver(cells, run.first, run.end),
                        sumOver(pieces, run.first, run.end), sumOver(samples, run.first, run.end),
                        sumOver(rows, run.first, run.end), sumOver(vertexCounts, run.first, run.end), haloCells,
                        haloSamples, halo, double(halo) * double(rowBytes) / 1024.0);
        }
    }

    std::printf("\n%s, depth %d, levels: halo rows of all runs together per turn\n", name, depth);
    std::printf("| depth | slabs | blocks | rows | N = 2 | N = 4 | N = 8 |\n|---|---|---|---|---|---|---|\n");
    for (int t = finestDepth; t >= offset; t--) {
        const size_t level = size_t(t - offset);
        if (slabSizes[level].empty()) {
            std::printf("| %d | %d | serial | %d | | | |\n", t, 1 << t, octree->functionCounts[size_t(t)]);
            continue;
        }
        std::vector<long long> levelRows(slabSizes[level].begin(), slabSizes[level].end());
        std::printf("| %d | %d | %zu | %lld |", t, 1 << t, blockSlabCounts[level].size(),
                    sumOver(levelRows, 0, int(levelRows.size())));
        for (int n : {2, 4, 8}) {
            long long halo = 0;
            for (const SlabRun& run : runsOfBlocks(blockSlabCounts[level], levelRows, n))
                halo += haloRowsOf(run, levelRows, haloWidth);
            std::printf(" %lld |", halo);
        }
        std::printf("\n");
    }
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "Usage: %s <mesh> [depth ...]\n", argv[0]);
        return 1;
    }
    std::vector<int> depths;
    for (int a = 2; a < argc; a++) depths.push_back(std::atoi(argv[a]));
    if (depths.empty()) depths = {8, 9};

    TableSink sink;
    std::vector<MeshVertex<double>> vertices;
    std::vector<MeshTriangle> triangles;
    int fileType = 0;
    if (read_triangle_mesh(argv[1], vertices, triangles, fileType, sink) != 1) {
        std::fprintf(stderr, "Could not read a triangle mesh from \"%s\"\n", argv[1]);
        return 1;
    }
    std::printf("%s: %zu triangles, %zu vertices\n", argv[1], triangles.size(), vertices.size());
    for (int depth : depths) {
        reportConfiguration<float, 1>("primal", vertices, triangles, depth);
        reportConfiguration<double, 0>("dual", vertices, triangles, depth);
    }
    return 0;
}
