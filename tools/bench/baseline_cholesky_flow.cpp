// The mesh-based implicit mean-curvature flow a user would otherwise pick,
// as the benchmark's baseline: on the current mesh, the cotangent stiffness L
// and the lumped (barycentric) mass M, then (M/tau + L) x = (M/tau) x_old for
// the three coordinates at once, solved by a sparse Cholesky (LDL^T)
// factorization. The pattern and its fill-reducing ordering are computed once;
// every step assembles the values into the fixed pattern and factorizes anew,
// since both matrices follow the moving surface.
//
// The mesh is fitted into the unit cube as mcflow fits it (largest extent s,
// default 1), so that the same tau means the same flow; a negative tau is a
// step in the file's units. With --frame the transform that fits the
// reference mesh is used instead, so that a mesh mcflow wrote can be measured
// in the units of the mesh it started from.
//
// Usage: baseline_cholesky_flow --in <mesh.ply> --steps <n> [--stepSize <tau>]
//        [--size <s>] [--frame <reference.ply>]

#include <Eigen/Geometry>
#include <Eigen/Sparse>
#include <Eigen/SparseCholesky>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "app/log/Timing.h"
#include "mesh/MeshPreprocessing.h"
#include "mesh/TriangleMeshIO.h"
#include "platform/ProcessMemory.h"

namespace {

using Positions = Eigen::Matrix<double, Eigen::Dynamic, 3>;
using Matrix = Eigen::SparseMatrix<double, Eigen::ColMajor, int>;

struct Options {
    const char* in = nullptr;
    const char* frame = nullptr;
    long long steps = -1;
    double stepSize = 1e-4;
    double size = 1.0;
};

bool parseNumber(const char* text, double& value)
{
    if (!text || !*text) return false;
    char* end = nullptr;
    value = std::strtod(text, &end);
    return *end == '\0' && std::isfinite(value);
}

void printUsage(const char* program)
{
    std::fprintf(stderr,
                 "Usage: %s --in <mesh.ply> --steps <n> [--stepSize <tau>=0.0001] [--size <s>=1]\n"
                 "          [--frame <reference.ply>]\n"
                 "  Implicit mean-curvature steps on the mesh, solved by sparse Cholesky.\n"
                 "  tau is in the units of the mesh fitted into the unit cube (largest extent s);\n"
                 "  a negative tau is in the file's units. --frame normalizes by the transform\n"
                 "  that fits the reference mesh instead.\n",
                 program);
}

bool parseOptions(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; i += 2) {
        const char* name = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        double number = 0;
        bool good = value != nullptr;
        if (good && std::strcmp(name, "--in") == 0) {
            options.in = value;
        } else if (good && std::strcmp(name, "--frame") == 0) {
            options.frame = value;
        } else if (good && std::strcmp(name, "--steps") == 0) {
            good = parseNumber(value, number) && number >= 0 && number == std::floor(number);
            options.steps = (long long)number;
        } else if (good && std::strcmp(name, "--stepSize") == 0) {
            good = parseNumber(value, options.stepSize) && options.stepSize != 0;
        } else if (good && std::strcmp(name, "--size") == 0) {
            good = parseNumber(value, options.size) && options.size > 0;
        } else {
            good = false;
        }
        if (!good) {
            std::fprintf(stderr, "Bad or incomplete option: %s %s\n", name, value ? value : "");
            return false;
        }
    }
    if (!options.in || options.steps < 0) {
        std::fprintf(stderr, "Both --in and --steps are needed\n");
        return false;
    }
    return true;
}

bool readMesh(const char* fileName, std::vector<MeshVertex<double>>& vertices, std::vector<MeshTriangle>& triangles)
{
    int fileType = 0;
    if (!read_triangle_mesh(fileName, vertices, triangles, fileType)) {
        std::fprintf(stderr, "[Error] Could not read a PLY triangle mesh from \"%s\"\n", fileName);
        return false;
    }
    if (triangles.empty()) {
        std::fprintf(stderr, "[Error] The mesh in \"%s\" has no triangles\n", fileName);
        return false;
    }
    if (vertices.size() > size_t(std::numeric_limits<int>::max())) {
        std::fprintf(stderr, "[Error] The mesh in \"%s\" has more vertices than 32-bit indices hold\n", fileName);
        return false;
    }
    return true;
}

// The transform that fits `reference` into the unit cube with largest extent `size`.
bool fitTransform(const char* fileName, std::vector<MeshVertex<double>> reference, double size,
                  MeshNormalization<double>& normalization)
{
    const double center[3] = {0.5, 0.5, 0.5};
    if (!normalize_mesh(reference, center, size, normalization)) {
        std::fprintf(stderr, "[Error] The mesh in \"%s\" cannot be fitted into the unit cube\n", fileName);
        return false;
    }
    return true;
}

// Position in the compressed storage of entry (row, column), which the pattern holds.
int slotOf(const Matrix& matrix, int row, int column)
{
    const int* rows = matrix.innerIndexPtr();
    const int begin = matrix.outerIndexPtr()[column], end = matrix.outerIndexPtr()[column + 1];
    return int(std::lower_bound(rows + begin, rows + end, row) - rows);
}

// Per triangle the storage slots of its lower-triangle couplings: the three
// diagonals and the three edges, so that assembly is a plain scatter.
struct TrianglePattern {
    std::vector<int> diagonalSlots;  // 3 per triangle, corner order
    std::vector<int> edgeSlots;      // 3 per triangle: the edge opposite corner c
};

void buildPattern(int vertexCount, const std::vector<MeshTriangle>& triangles, Matrix& matrix,
                  TrianglePattern& pattern)
{
    std::vector<Eigen::Triplet<double>> entries;
    entries.reserve(triangles.size() * 6 + size_t(vertexCount));
    for (int v = 0; v < vertexCount; v++) entries.emplace_back(v, v, 0.0);
    for (const MeshTriangle& t : triangles)
        for (int c = 0; c < 3; c++) {
            const int a = t[(c + 1) % 3], b = t[(c + 2) % 3];
            entries.emplace_back(std::max(a, b), std::min(a, b), 0.0);
        }
    matrix.resize(vertexCount, vertexCount);
    matrix.setFromTriplets(entries.begin(), entries.end());
    matrix.makeCompressed();
    pattern.diagonalSlots.resize(triangles.size() * 3);
    pattern.edgeSlots.resize(triangles.size() * 3);
    for (size_t i = 0; i < triangles.size(); i++)
        for (int c = 0; c < 3; c++) {
            const int a = triangles[i][(c + 1) % 3], b = triangles[i][(c + 2) % 3];
            pattern.diagonalSlots[3 * i + size_t(c)] = slotOf(matrix, triangles[i][c], triangles[i][c]);
            pattern.edgeSlots[3 * i + size_t(c)] = slotOf(matrix, std::max(a, b), std::min(a, b));
        }
}

// The values of M/tau + L (lower triangle) and the right-hand side M/tau x.
// Returns the number of degenerate triangles, which contribute nothing: a
// triangle too thin for its angles to be trusted would bring unbounded
// cotangents. A vertex left without mass (no triangle, or only degenerate
// ones) is held in place by an identity row, so the system stays definite.
long long assembleSystem(const Positions& x, const std::vector<MeshTriangle>& triangles,
                         const TrianglePattern& pattern, double tau, Matrix& matrix, std::vector<double>& mass,
                         Positions& rhs)
{
    double* values = matrix.valuePtr();
    std::fill(values, values + matrix.nonZeros(), 0.0);
    mass.assign(size_t(x.rows()), 0.0);
    long long degenerate = 0;
    for (size_t i = 0; i < triangles.size(); i++) {
        const MeshTriangle& t = triangles[i];
        const Eigen::Vector3d p[3] = {x.row(t[0]).transpose(), x.row(t[1]).transpose(), x.row(t[2]).transpose()};
        const double doubleArea = (p[1] - p[0]).cross(p[2] - p[0]).norm();
        const double squaredEdges =
            (p[1] - p[0]).squaredNorm() + (p[2] - p[1]).squaredNorm() + (p[0] - p[2]).squaredNorm();
        if (!(doubleArea > 1e-12 * squaredEdges)) {
            degenerate++;
            continue;
        }
        for (int c = 0; c < 3; c++) {
            // Half the cotangent at corner c weighs the opposite edge (a, b).
            const Eigen::Vector3d u = p[(c + 1) % 3] - p[c], v = p[(c + 2) % 3] - p[c];
            const double weight = 0.5 * u.dot(v) / doubleArea;
            values[pattern.edgeSlots[3 * i + size_t(c)]] -= weight;
            values[pattern.diagonalSlots[3 * i + size_t((c + 1) % 3)]] += weight;
            values[pattern.diagonalSlots[3 * i + size_t((c + 2) % 3)]] += weight;
            mass[size_t(t[c])] += doubleArea / 6.0;
        }
    }
    rhs.resize(x.rows(), 3);
    for (Eigen::Index v = 0; v < x.rows(); v++) {
        const double weight = mass[size_t(v)] > 0 ? mass[size_t(v)] / tau : 1.0;
        values[slotOf(matrix, int(v), int(v))] += weight;
        rhs.row(v) = x.row(v) * weight;
    }
    return degenerate;
}

// Mean, smallest and largest distance of the vertices from their centroid.
struct RadiusFigures {
    double mean, smallest, largest;
};

RadiusFigures radiusAboutCentroid(const Positions& x)
{
    const Eigen::RowVector3d centroid = x.colwise().mean();
    RadiusFigures figures{0.0, std::numeric_limits<double>::infinity(), 0.0};
    for (Eigen::Index v = 0; v < x.rows(); v++) {
        const double r = (x.row(v) - centroid).norm();
        figures.mean += r / double(x.rows());
        figures.smallest = std::min(figures.smallest, r);
        figures.largest = std::max(figures.largest, r);
    }
    return figures;
}

double median(std::vector<double> values)
{
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!parseOptions(argc, argv, options)) {
        printUsage(argv[0]);
        return 1;
    }

    const double readStart = currentTime();
    std::vector<MeshVertex<double>> vertices;
    std::vector<MeshTriangle> triangles;
    if (!readMesh(options.in, vertices, triangles)) return 1;
    MeshNormalization<double> normalization;
    if (options.frame) {
        std::vector<MeshVertex<double>> reference;
        std::vector<MeshTriangle> referenceTriangles;
        if (!readMesh(options.frame, reference, referenceTriangles) ||
            !fitTransform(options.frame, reference, options.size, normalization))
            return 1;
    } else if (!fitTransform(options.in, vertices, options.size, normalization)) {
        return 1;
    }
    // Time scales with the square of length under the flow. mcflow holds the
    // step size in single precision; so does this, so that tau is the same.
    float stepSize = float(options.stepSize);
    if (stepSize < 0) stepSize = float(-double(stepSize) / (normalization.scale * normalization.scale));
    const double tau = double(stepSize);
    const int vertexCount = int(vertices.size());
    Positions x(vertexCount, 3);
    for (int v = 0; v < vertexCount; v++)
        for (int a = 0; a < 3; a++) x(v, a) = (vertices[size_t(v)][a] - normalization.translation[a]) / normalization.scale;
    std::printf("Vertices/Triangles: %d / %zu\n", vertexCount, triangles.size());
    std::printf("Step size: %g\n", tau);
    std::printf("Read mesh in: %.3f (s)\n", currentTime() - readStart);

    const double setUpStart = currentTime();
    if (triangles.size() * 3 + size_t(vertexCount) > size_t(std::numeric_limits<int>::max())) {
        std::fprintf(stderr, "[Error] The system would have %zu entries, more than 32-bit indices hold\n",
                     triangles.size() * 3 + size_t(vertexCount));
        return 1;
    }
    Matrix matrix;
    TrianglePattern pattern;
    buildPattern(vertexCount, triangles, matrix, pattern);
    Eigen::SimplicialLDLT<Matrix, Eigen::Lower> factorization;
    if (options.steps > 0) factorization.analyzePattern(matrix);
    std::printf("Pattern and ordering in: %.3f (s), %lld entries (lower triangle)\n", currentTime() - setUpStart,
                (long long)matrix.nonZeros());
    std::printf("Set-up (s): %.3f\n", currentTime() - setUpStart);

    std::vector<double> mass;
    Positions rhs;
    const RadiusFigures initial = radiusAboutCentroid(x);
    std::vector<double> stepSeconds;
    long long degenerate = 0;
    for (long long step = 1; step <= options.steps; step++) {
        const double start = currentTime();
        degenerate += assembleSystem(x, triangles, pattern, tau, matrix, mass, rhs);
        const double assembled = currentTime();
        factorization.factorize(matrix);
        if (factorization.info() != Eigen::Success) {
            std::fprintf(stderr, "[Error] Step %lld: the system could not be factorized\n", step);
            return 1;
        }
        const double factored = currentTime();
        x = factorization.solve(rhs);
        if (factorization.info() != Eigen::Success || !x.allFinite()) {
            std::fprintf(stderr, "[Error] Step %lld: the solve failed\n", step);
            return 1;
        }
        const double solved = currentTime();
        stepSeconds.push_back(solved - start);
        std::printf("%4lld] assemble / factor / solve (sec): %.3f = %.3f + %.3f + %.3f\n", step, solved - start,
                    assembled - start, factored - assembled, solved - factored);
    }
    if (degenerate > 0)
        std::fprintf(stderr, "Warning: %lld degenerate triangles left out over all steps\n", degenerate);

    const double medianStep = median(stepSeconds);
    std::printf("Median step (s): %.4f\n", medianStep);
    std::printf("Steps per second: %.3f\n", medianStep > 0 ? 1.0 / medianStep : 0.0);
    std::printf("Peak memory (MB): %.1f\n", peakMemoryMB());
    std::printf("Initial mean radius: %.6f (min %.6f, max %.6f)\n", initial.mean, initial.smallest, initial.largest);
    if (options.steps > 0) {
        const RadiusFigures final = radiusAboutCentroid(x);
        const double t = tau * double(options.steps);
        std::printf("Final mean radius: %.6f (min %.6f, max %.6f) after t = %g\n", final.mean, final.smallest,
                    final.largest, t);
        // A round sphere: R^2 = R0^2 - 4 t under the smooth flow. A step's
        // matrices belong to the sphere of the old radius, on which
        // L x = (2 / R_old^2) M x, so each step scales the sphere by
        // 1 / (1 + 2 tau / R_old^2).
        double implicitRadius = initial.mean;
        for (long long step = 0; step < options.steps; step++)
            implicitRadius /= 1.0 + 2.0 * tau / (implicitRadius * implicitRadius);
        std::printf("Sphere radius, smooth flow: %.6f, implicit steps: %.6f\n",
                    std::sqrt(std::max(0.0, initial.mean * initial.mean - 4 * t)), implicitRadius);
    }
    return 0;
}
