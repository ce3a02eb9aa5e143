// The mean curvature the flow gives per vertex (FlowSystem::meanCurvature),
// its accuracy and its cost against a step's:
//   sphere  - against 2/R at every vertex (geodesic sphere of radius 1);
//   torus   - against (R + 2 r cos v) / (r (R + r cos v)), R = 1, r = 0.4;
//   ellipsoid - the geodesic sphere with z halved, against the closed form
//             div(grad F / |grad F|) of F = x^2 + y^2 + 4 z^2 - 1;
//   a file  - against a cotangent-formula estimate of the same mesh (the
//             mean-curvature normal of the discrete Laplace-Beltrami operator
//             over the barycentric area, along the area-weighted normal),
//             median and 90th percentile of the relative difference;
//   demo    - the demo mesh (cost only).
// Then the seconds of the curvature against the seconds of one step (set-up
// excluded), the best of a few runs each, at step 0 and after `steps` steps.
//
//   bench_curvature sphere|torus|ellipsoid|demo|<mesh file> [triangles (81920)] [depth (7)] [primal|dual] [threads (8)]
//                   [steps (0)]

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/Timing.h"
#include "flow/FlowSystem.h"
#include "mesh/MeshFiles.h"
#include "tools/MeshGenerator.h"

namespace {

const double origin[3] = {0, 0, 0};
constexpr double torusMajor = 1.0, torusMinor = 0.4;
constexpr double ellipsoidAxes[3] = {1.0, 1.0, 0.5};

// The sum of the principal curvatures of the ellipsoid sum (x_a / s_a)^2 = 1
// at p (outward normal): div(grad F / |grad F|).
double ellipsoidCurvature(const MeshVertex<double>& p) {
    double g[3], h[3];
    for (int a = 0; a < 3; a++) {
        h[a] = 2.0 / (ellipsoidAxes[a] * ellipsoidAxes[a]);
        g[a] = h[a] * p[a];
    }
    const double gg = g[0] * g[0] + g[1] * g[1] + g[2] * g[2];
    const double trace = h[0] + h[1] + h[2];
    const double gHg = h[0] * g[0] * g[0] + h[1] * g[1] * g[1] + h[2] * g[2] * g[2];
    return (gg * trace - gHg) / (gg * std::sqrt(gg));
}

struct Errors {
    double largest = 0, median = 0, p90 = 0;
    long count = 0;
};

Errors summarize(std::vector<double> errors) {
    Errors e;
    e.count = long(errors.size());
    if (errors.empty()) return e;
    std::sort(errors.begin(), errors.end());
    e.largest = errors.back();
    e.median = errors[errors.size() / 2];
    e.p90 = errors[size_t(double(errors.size() - 1) * 0.9)];
    return e;
}

// The cotangent-formula mean curvature: H n = (1 / (2 A)) sum_j (cot a_ij +
// cot b_ij) (x_i - x_j) with A the barycentric area (a third of the
// triangles' around the vertex), H its part along the unit area-weighted normal.
std::vector<double> cotangentCurvature(const std::vector<MeshVertex<double>>& vertices,
                                       const std::vector<MeshTriangle>& triangles) {
    const size_t n = vertices.size();
    std::vector<std::array<double, 3>> laplacian(n, {0, 0, 0}), normal(n, {0, 0, 0});
    std::vector<double> area(n, 0);
    for (const MeshTriangle& t : triangles) {
        double p[3][3];
        for (int c = 0; c < 3; c++)
            for (int a = 0; a < 3; a++) p[c][a] = vertices[size_t(t[c])][a];
        double u[3], w[3];
        for (int a = 0; a < 3; a++) u[a] = p[1][a] - p[0][a], w[a] = p[2][a] - p[0][a];
        const double cr[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
        const double doubleArea = std::sqrt(cr[0] * cr[0] + cr[1] * cr[1] + cr[2] * cr[2]);
        if (!(doubleArea > 0)) continue;
        for (int c = 0; c < 3; c++) {
            area[size_t(t[c])] += doubleArea / 6.0;
            for (int a = 0; a < 3; a++) normal[size_t(t[c])][size_t(a)] += cr[a];
            // The angle at corner c faces the edge (c + 1, c + 2).
            const int i = (c + 1) % 3, j = (c + 2) % 3;
            double e1[3], e2[3];
            for (int a = 0; a < 3; a++) e1[a] = p[i][a] - p[c][a], e2[a] = p[j][a] - p[c][a];
            const double dot = e1[0] * e2[0] + e1[1] * e2[1] + e1[2] * e2[2];
            const double cot = dot / doubleArea;
            for (int a = 0; a < 3; a++) {
                const double d = p[i][a] - p[j][a];
                laplacian[size_t(t[i])][size_t(a)] += 0.5 * cot * d;
                laplacian[size_t(t[j])][size_t(a)] -= 0.5 * cot * d;
            }
        }
    }
    std::vector<double> H(n, std::nan(""));
    for (size_t v = 0; v < n; v++) {
        const double length = std::sqrt(normal[v][0] * normal[v][0] + normal[v][1] * normal[v][1] +
                                        normal[v][2] * normal[v][2]);
        if (!(area[v] > 0) || !(length > 0)) continue;
        double dot = 0;
        for (int a = 0; a < 3; a++) dot += laplacian[v][size_t(a)] * normal[v][size_t(a)] / length;
        H[v] = dot / area[v];
    }
    return H;
}

template <class Octree>
int run(const std::string& kind, const std::vector<MeshVertex<double>>& input, const std::vector<MeshTriangle>& triangles,
        int depth, int threads, int steps) {
    using Real = typename FlowSystem<Octree>::Real;
    std::vector<MeshVertex<Real>> vertices(input.size());
    for (size_t v = 0; v < input.size(); v++) vertices[v] = MeshVertex<Real>(Real(input[v][0]), Real(input[v][1]), Real(input[v][2]));
    mcflow::FlowSettings settings;
    settings.depth = depth;
    settings.dual = !FlowSystem<Octree>::Primal;
    settings.threads = threads;
    FlowSystem<Octree> system;
    if (!system.setUp(std::move(vertices), triangles, settings, kind, mcflow::silentSink())) {
        std::printf("set-up failed\n");
        return 1;
    }
    for (int s = 0; s < steps; s++) system.step(mcflow::silentSink());
    std::vector<std::array<double, 3>> normals;
    std::vector<double> H;
    double curvatureSeconds = 1e30;
    for (int k = 0; k < 3; k++) {
        const double t0 = currentTime();
        if (!system.meanCurvature(normals, H, mcflow::silentSink())) return 1;
        curvatureSeconds = std::min(curvatureSeconds, currentTime() - t0);
    }
    const std::vector<MeshVertex<double>> now = system.currentVertices();
    std::vector<double> errors;
    std::vector<double> reference;
    if (kind != "sphere" && kind != "torus" && kind != "ellipsoid" && kind != "demo") reference = cotangentCurvature(now, triangles);
    double lowest = 1e30, highest = -1e30;
    for (size_t v = 0; v < now.size(); v++) {
        double truth = 0;
        if (kind == "sphere") {
            const double R = std::sqrt(now[v][0] * now[v][0] + now[v][1] * now[v][1] + now[v][2] * now[v][2]);
            truth = 2.0 / R;
        } else if (kind == "torus") {
            const double rho = std::sqrt(now[v][0] * now[v][0] + now[v][1] * now[v][1]);
            const double c = (rho - torusMajor) / torusMinor;
            truth = (torusMajor + 2 * torusMinor * c) / (torusMinor * (torusMajor + torusMinor * c));
        } else if (kind == "ellipsoid") {
            truth = ellipsoidCurvature(now[v]);
        } else if (kind == "demo") {
            continue;
        } else {
            truth = reference[v];
            if (!std::isfinite(truth)) continue;
        }
        lowest = std::min(lowest, H[v] / truth);
        highest = std::max(highest, H[v] / truth);
        errors.push_back(std::fabs(H[v] - truth) / std::fabs(truth));
    }
    double stepSeconds = 1e30;
    for (int k = 0; k < 3; k++) {
        const double t0 = currentTime();
        system.step(mcflow::silentSink());
        stepSeconds = std::min(stepSeconds, currentTime() - t0);
    }
    const Errors e = summarize(errors);
    std::printf("%-7s %-6s depth %d  %zu triangles  after %d steps: relative error max %.4f%%  median %.4f%%  p90 "
                "%.4f%%  ratio in [%.5f, %.5f]; curvature %.4f s, step %.4f s (%.1f%%), %d threads\n",
                kind.c_str(), FlowSystem<Octree>::Primal ? "primal" : "dual", depth, triangles.size(), steps,
                100 * e.largest, 100 * e.median, 100 * e.p90, lowest, highest, curvatureSeconds, stepSeconds,
                100 * curvatureSeconds / stepSeconds, threads);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: %s sphere|torus|ellipsoid|demo|<mesh file> [triangles (81920)] [depth (7)] [primal|dual] [threads "
                     "(8)] [steps (0)]\n",
                     argv[0]);
        return 1;
    }
    const std::string kind = argv[1];
    const long long triangleCount = argc > 2 ? std::atoll(argv[2]) : 81920;
    const int depth = argc > 3 ? std::atoi(argv[3]) : 7;
    const bool dual = argc > 4 && std::strcmp(argv[4], "dual") == 0;
    const int threads = argc > 5 ? std::atoi(argv[5]) : 8;
    const int steps = argc > 6 ? std::atoi(argv[6]) : 0;
    GeneratedMesh<double> mesh;
    if (kind == "sphere") {
        mesh = makeIcosphere<double>(1.0, origin, icosphereFrequencyForTriangles(triangleCount));
    } else if (kind == "torus") {
        int major = 0, minor = 0;
        torusSegmentsForTriangles(triangleCount, torusMajor, torusMinor, major, minor);
        mesh = makeTorus<double>(torusMajor, torusMinor, origin, major, minor);
    } else if (kind == "ellipsoid") {
        mesh = makeIcosphere<double>(1.0, origin, icosphereFrequencyForTriangles(triangleCount));
        for (MeshVertex<double>& p : mesh.vertices)
            for (int a = 0; a < 3; a++) p[a] *= ellipsoidAxes[a];
    } else if (kind == "demo") {
        mesh = makeDemoMesh<double>(1.0, origin, icosphereFrequencyForTriangles(triangleCount), 0.2, 1);
    } else {
        mcflow::MeshFileInfo info;
        if (!mcflow::read_mesh_file(kind.c_str(), mesh.vertices, mesh.triangles, nullptr, info, mcflow::silentSink(), nullptr,
                            PlyReadOptions())) {
            std::fprintf(stderr, "cannot read %s\n", kind.c_str());
            return 1;
        }
    }
    return dual ? run<DualOctree>(kind, mesh.vertices, mesh.triangles, depth, threads, steps)
                : run<PrimalOctree>(kind, mesh.vertices, mesh.triangles, depth, threads, steps);
}
