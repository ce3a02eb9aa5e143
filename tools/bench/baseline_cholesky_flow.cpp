// The mesh-based implicit mean-curvature flow a user would otherwise pick,
// as the benchmark's baseline: on the current mesh, the cotangent stiffness L
// and the lumped (barycentric) mass M, then (M/tau + L) x = (M/tau) x_old for
// the three coordinates at once, solved by a sparse direct factorization:
// Eigen's SimplicialLDLT (serial, AMD ordering) or, where the build found it,
// CHOLMOD's supernodal Cholesky, whose dense blocks run in the BLAS
// (OpenBLAS, threads from OPENBLAS_NUM_THREADS) and whose ordering is
// CHOLMOD's own choice (AMD, or METIS when AMD fills in too much). The pattern
// and its fill-reducing ordering are computed once; every step assembles the
// values into the fixed pattern and factorizes anew, since both matrices
// follow the moving surface.
//
// The mesh is fitted into the unit cube as mcflow fits it (largest extent s,
// default 1), so that the same tau means the same flow; a negative tau is a
// step in the file's units. With --frame the transform that fits the
// reference mesh is used instead, so that a mesh mcflow wrote can be measured
// in the units of the mesh it started from.
//
// Usage: baseline_cholesky_flow --in <mesh.ply> --steps <n> [--stepSize <tau>]
//        [--size <s>] [--frame <reference.ply>] [--solver ldlt|cholmod]

#include <Eigen/Geometry>
#include <Eigen/Sparse>
#include <Eigen/SparseCholesky>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#ifdef MCFLOW_WITH_CHOLMOD
#include <cholmod.h>
#endif

#include "base/Timing.h"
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
    const char* solver = "ldlt";
};

bool cholmodBuilt()
{
#ifdef MCFLOW_WITH_CHOLMOD
    return true;
#else
    return false;
#endif
}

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
                 "          [--frame <reference.ply>] [--solver ldlt|cholmod]\n"
                 "  Implicit mean-curvature steps on the mesh, solved by sparse Cholesky:\n"
                 "  Eigen's SimplicialLDLT (ldlt, the default) or CHOLMOD's supernodal LL^T\n"
                 "  (cholmod, %s in this build).\n"
                 "  tau is in the units of the mesh fitted into the unit cube (largest extent s);\n"
                 "  a negative tau is in the file's units. --frame normalizes by the transform\n"
                 "  that fits the reference mesh instead.\n",
                 program, cholmodBuilt() ? "present" : "absent");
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
        } else if (good && std::strcmp(name, "--solver") == 0) {
            options.solver = value;
            good = std::strcmp(value, "ldlt") == 0 || (std::strcmp(value, "cholmod") == 0 && cholmodBuilt());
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
    mcflow::StandardStreamsSink sink;
    if (!read_triangle_mesh(fileName, vertices, triangles, fileType, sink)) {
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
    mcflow::StandardStreamsSink sink;
    if (!normalize_mesh(reference, center, size, normalization, sink)) {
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

// The step's direct solver: the ordering once for the fixed pattern, then per
// step a factorization of the new values and the solve of the three
// coordinates. Every call returns false with a message in `error` on failure.
class DirectSolver {
public:
    virtual ~DirectSolver() = default;
    virtual bool analyze(Matrix& matrix, std::string& error) = 0;
    virtual bool factorize(Matrix& matrix, std::string& error) = 0;
    virtual bool solve(const Positions& rhs, Positions& x, std::string& error) = 0;
    // One line on what was chosen and how large the factor is, after a factorization.
    virtual std::string factorSummary() const = 0;
};

class EigenLdltSolver : public DirectSolver {
public:
    bool analyze(Matrix& matrix, std::string&) override
    {
        factorization_.analyzePattern(matrix);
        return true;
    }

    bool factorize(Matrix& matrix, std::string& error) override
    {
        factorization_.factorize(matrix);
        if (factorization_.info() == Eigen::Success) return true;
        error = "the system could not be factorized";
        return false;
    }

    bool solve(const Positions& rhs, Positions& x, std::string& error) override
    {
        x = factorization_.solve(rhs);
        if (factorization_.info() == Eigen::Success) return true;
        error = "the solve failed";
        return false;
    }

    std::string factorSummary() const override
    {
        const long long entries = (long long)factorization_.matrixL().nestedExpression().nonZeros() +
                                  (long long)factorization_.rows();
        char line[160];
        std::snprintf(line, sizeof line, "Eigen SimplicialLDLT, AMD ordering, serial; factor entries %lld", entries);
        return line;
    }

private:
    Eigen::SimplicialLDLT<Matrix, Eigen::Lower> factorization_;
};

#ifdef MCFLOW_WITH_CHOLMOD
// OpenBLAS's own queries, present when the BLAS that CHOLMOD loads is
// OpenBLAS; weak, so that another BLAS leaves them null.
extern "C" int openblas_get_num_threads(void) __attribute__((weak));
extern "C" char* openblas_get_config(void) __attribute__((weak));

// CHOLMOD's supernodal LL^T on views of Eigen's storage (no copies of the
// matrix): the lower triangle, 32-bit indices, double values.
class CholmodSupernodalSolver : public DirectSolver {
public:
    CholmodSupernodalSolver()
    {
        cholmod_start(&common_);
        common_.supernodal = CHOLMOD_SUPERNODAL;
    }

    ~CholmodSupernodalSolver() override
    {
        if (factor_) cholmod_free_factor(&factor_, &common_);
        cholmod_finish(&common_);
    }

    CholmodSupernodalSolver(const CholmodSupernodalSolver&) = delete;
    CholmodSupernodalSolver& operator=(const CholmodSupernodalSolver&) = delete;

    bool analyze(Matrix& matrix, std::string& error) override
    {
        cholmod_sparse view = viewOf(matrix);
        factor_ = cholmod_analyze(&view, &common_);
        if (factor_ && common_.status == CHOLMOD_OK) return true;
        error = "CHOLMOD could not order the system (status " + std::to_string(common_.status) + ")";
        return false;
    }

    bool factorize(Matrix& matrix, std::string& error) override
    {
        cholmod_sparse view = viewOf(matrix);
        if (cholmod_factorize(&view, factor_, &common_) && common_.status == CHOLMOD_OK &&
            factor_->minor == factor_->n)
            return true;
        error = "CHOLMOD could not factorize the system (status " + std::to_string(common_.status) + ")";
        return false;
    }

    bool solve(const Positions& rhs, Positions& x, std::string& error) override
    {
        cholmod_dense right;
        std::memset(&right, 0, sizeof right);
        right.nrow = size_t(rhs.rows());
        right.ncol = size_t(rhs.cols());
        right.nzmax = right.nrow * right.ncol;
        right.d = right.nrow;
        right.x = const_cast<double*>(rhs.data());
        right.xtype = CHOLMOD_REAL;
        right.dtype = CHOLMOD_DOUBLE;
        cholmod_dense* solution = cholmod_solve(CHOLMOD_A, factor_, &right, &common_);
        if (!solution || common_.status != CHOLMOD_OK) {
            if (solution) cholmod_free_dense(&solution, &common_);
            error = "CHOLMOD's solve failed (status " + std::to_string(common_.status) + ")";
            return false;
        }
        x.resize(rhs.rows(), rhs.cols());
        std::memcpy(x.data(), solution->x, sizeof(double) * size_t(x.size()));
        cholmod_free_dense(&solution, &common_);
        return true;
    }

    std::string factorSummary() const override
    {
        static const char* const orderings[] = {"natural", "given", "AMD", "METIS", "NESDIS", "COLAMD", "postordered"};
        const int ordering = factor_ ? factor_->ordering : -1;
        char line[400];
        std::snprintf(line, sizeof line,
                      "CHOLMOD %d.%d.%d %s LL^T, %s ordering, BLAS threads %d; factor entries %.0f, flops %.3g;"
                      " BLAS: %s",
                      CHOLMOD_MAIN_VERSION, CHOLMOD_SUB_VERSION, CHOLMOD_SUBSUB_VERSION,
                      factor_ && factor_->is_super ? "supernodal" : "simplicial",
                      ordering >= 0 && ordering <= 6 ? orderings[ordering] : "unknown",
                      openblas_get_num_threads ? openblas_get_num_threads() : 0, common_.lnz, common_.fl,
                      openblas_get_config ? openblas_get_config() : "not OpenBLAS");
        return line;
    }

private:
    static cholmod_sparse viewOf(Matrix& matrix)
    {
        cholmod_sparse view;
        std::memset(&view, 0, sizeof view);
        view.nrow = size_t(matrix.rows());
        view.ncol = size_t(matrix.cols());
        view.nzmax = size_t(matrix.nonZeros());
        view.p = matrix.outerIndexPtr();
        view.i = matrix.innerIndexPtr();
        view.x = matrix.valuePtr();
        view.stype = -1;  // the lower triangle holds the symmetric matrix
        view.itype = CHOLMOD_INT;
        view.xtype = CHOLMOD_REAL;
        view.dtype = CHOLMOD_DOUBLE;
        view.sorted = 1;
        view.packed = 1;
        return view;
    }

    cholmod_common common_;
    cholmod_factor* factor_ = nullptr;
};
#endif

std::unique_ptr<DirectSolver> makeSolver(const char* name)
{
#ifdef MCFLOW_WITH_CHOLMOD
    if (std::strcmp(name, "cholmod") == 0) return std::make_unique<CholmodSupernodalSolver>();
#endif
    (void)name;
    return std::make_unique<EigenLdltSolver>();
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
    std::unique_ptr<DirectSolver> solver = makeSolver(options.solver);
    std::string error;
    if (options.steps > 0 && !solver->analyze(matrix, error)) {
        std::fprintf(stderr, "[Error] %s\n", error.c_str());
        return 1;
    }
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
        if (!solver->factorize(matrix, error)) {
            std::fprintf(stderr, "[Error] Step %lld: %s\n", step, error.c_str());
            return 1;
        }
        const double factored = currentTime();
        if (!solver->solve(rhs, x, error) || !x.allFinite()) {
            std::fprintf(stderr, "[Error] Step %lld: %s\n", step,
                         error.empty() ? "the solution is not finite" : error.c_str());
            return 1;
        }
        const double solved = currentTime();
        stepSeconds.push_back(solved - start);
        std::printf("%4lld] assemble / factor / solve (sec): %.3f = %.3f + %.3f + %.3f\n", step, solved - start,
                    assembled - start, factored - assembled, solved - factored);
        if (step == 1) std::printf("Solver: %s\n", solver->factorSummary().c_str());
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
