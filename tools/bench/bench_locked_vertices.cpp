// What holding vertices costs: the 81,920-triangle sphere at depth 7, free
// and with a held cap of a tenth of its vertices (those of largest z), in
// both configurations: the set-up's seconds (the median of the runs) and the
// seconds per step (the median over the steps), the two alternated so that
// the machine's load falls on both alike.
//
//   bench_locked_vertices [threads (8)] [runs (5)] [steps (20)]

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <vector>

#include "base/Timing.h"
#include "flow/Flow.h"
#include "tools/MeshGenerator.h"

namespace {

const double origin[3] = {0, 0, 0};

struct Arrays {
    std::vector<std::array<double, 3>> vertices;
    std::vector<std::array<int, 3>> triangles;
};

Arrays arraysOf(const GeneratedMesh<double>& mesh)
{
    Arrays arrays;
    for (const MeshVertex<double>& v : mesh.vertices) arrays.vertices.push_back({v[0], v[1], v[2]});
    for (const MeshTriangle& t : mesh.triangles) arrays.triangles.push_back({t[0], t[1], t[2]});
    return arrays;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// The tenth of the vertices highest in z.
std::vector<int64_t> topTenth(const Arrays& mesh)
{
    std::vector<int64_t> order(mesh.vertices.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(),
              [&](int64_t a, int64_t b) { return mesh.vertices[size_t(a)][2] > mesh.vertices[size_t(b)][2]; });
    order.resize(order.size() / 10);
    return order;
}

struct Timings {
    std::vector<double> setUp, step;
};

void run(const Arrays& mesh, const mcflow::FlowSettings& settings, int steps, Timings& timings)
{
    const double start = currentTime();
    mcflow::Flow flow(mesh.vertices, mesh.triangles, settings);
    timings.setUp.push_back(currentTime() - start);
    for (int k = 0; k < steps; k++) {
        const double before = currentTime();
        flow.step(1);
        timings.step.push_back(currentTime() - before);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const int threads = argc > 1 ? std::atoi(argv[1]) : 8;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    const int steps = argc > 3 ? std::atoi(argv[3]) : 20;
    const Arrays sphere = arraysOf(makeIcosphere<double>(1.0, origin, 64));
    const std::vector<int64_t> cap = topTenth(sphere);
    std::printf("sphere: %zu vertices, %zu triangles, depth 7, %d threads; held: %zu vertices\n",
                sphere.vertices.size(), sphere.triangles.size(), threads, cap.size());
    std::printf("%-7s %-5s %12s %12s\n", "config", "held", "set-up (s)", "step (s)");
    for (const bool dual : {false, true}) {
        mcflow::FlowSettings settings;
        settings.depth = 7;
        settings.dual = dual;
        settings.threads = threads;
        settings.statistics = false;
        Timings free, held;
        for (int r = 0; r < runs; r++) {
            run(sphere, settings, steps, free);
            mcflow::FlowSettings holding = settings;
            holding.lockedVertices = cap;
            run(sphere, holding, steps, held);
        }
        const char* name = dual ? "dual" : "primal";
        std::printf("%-7s %-5s %12.4f %12.4f\n", name, "none", median(free.setUp), median(free.step));
        std::printf("%-7s %-5s %12.4f %12.4f\n", name, "10 %", median(held.setUp), median(held.step));
    }
    return 0;
}
