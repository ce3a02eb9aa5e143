#pragma once
// A small SPD multigrid problem on a real octree: a sphere cut at a low depth,
// the whole solver hierarchy set up as the program does it, and the level
// matrices of M / tau + L assembled from the tensor-product mass and
// stiffness blocks of the B-splines on each finest cell (the closed-form 1-D
// integrals), coarsened through the element restriction operators.

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "octree/MeshOctree.h"
#include "solver/ElementMatrixCoarsening.h"
#include "solver/FlowSolver.h"
#include "solver/SlabPartition.h"
#include "tools/MeshGenerator.h"
#include "tests/ConsoleSink.h"

namespace multigridsystem {

// The K one-dimensional functions of an element on the unit cell and their derivatives.
template <int Primal>
double localFunction(int k, double x);
template <int Primal>
double localDerivative(int k, double x);

template <>
inline double localFunction<1>(int k, double x) { return k == 0 ? 1 - x : x; }
template <>
inline double localDerivative<1>(int k, double) { return k == 0 ? -1 : 1; }
template <>
inline double localFunction<0>(int k, double x) {
    return k == 0 ? 0.5 * (1 - x) * (1 - x) : k == 1 ? 0.75 - (x - 0.5) * (x - 0.5) : 0.5 * x * x;
}
template <>
inline double localDerivative<0>(int k, double x) { return k == 0 ? x - 1 : k == 1 ? 1 - 2 * x : x; }

// 1-D mass and stiffness on the unit cell by three-point Gauss quadrature
// (exact for the products of quadratics).
template <int Primal>
void unitCellIntegrals(double mass[3][3], double stiffness[3][3]) {
    const int K = Primal ? 2 : 3;
    const double nodes[3] = {0.5 - 0.5 * std::sqrt(0.6), 0.5, 0.5 + 0.5 * std::sqrt(0.6)};
    const double weights[3] = {5.0 / 18, 8.0 / 18, 5.0 / 18};
    for (int i = 0; i < K; i++)
        for (int j = 0; j < K; j++) {
            mass[i][j] = stiffness[i][j] = 0;
            for (int q = 0; q < 3; q++) {
                mass[i][j] += weights[q] * localFunction<Primal>(i, nodes[q]) * localFunction<Primal>(j, nodes[q]);
                stiffness[i][j] +=
                    weights[q] * localDerivative<Primal>(i, nodes[q]) * localDerivative<Primal>(j, nodes[q]);
            }
        }
}

template <class Real>
struct System {
    static constexpr int Primal = SolverConfiguration<Real>::primal;
    static constexpr int K = SolverConfiguration<Real>::functionsPerAxis;
    static constexpr int N = SolverConfiguration<Real>::functionsPerElement;
    using Octree = MeshOctree<Real, Primal>;

    std::unique_ptr<Octree> octree;
    FlowSolver<Real> solver;
    // The unnormalized finest matrix as (row, column, value) triples per row, diagonal included.
    std::vector<std::vector<std::pair<int, double>>> finestRows;

    // Sphere at the depth, levels from firstParallelLevel on cut into about
    // `blocks` relaxation blocks (as many as their slabs allow), a solve team
    // of two threads. beforeSetUp may alter the partition the hierarchy is
    // built from.
    bool build(int depth, int blocks, int firstParallelLevel, int gsBlockSize,
               const std::function<void(FlowSolver<Real>&)>& beforeSetUp = nullptr) {
        const int frequency = 8;
        const double center[3] = {0, 0, 0};
        GeneratedMesh<Real> mesh = makeIcosphere<Real>(1.0, center, frequency);
        octree.reset(new Octree());
        if (!octree->buildTree(mesh.vertices, mesh.triangles, depth, 1e-8, false, 2, consoleSink())) return false;
        solver.haloWidth = Primal ? 1 : 2;
        partitionSlabs(*octree, solver.blockSlabCounts, solver.slabSizes, firstParallelLevel + octree->depthOffset,
                       solver.haloWidth, blocks);
        buildLevelRecords(*octree, solver.levelRecords, consoleSink());
        octree->buildRestrictionRecords(solver.restrictionOperators, consoleSink());
        solver.solverThreads = 2;
        if (beforeSetUp) beforeSetUp(solver);
        solver.setUpHierarchy(gsBlockSize, octree->functionCounts[size_t(octree->treeDepth)], consoleSink());
        return true;
    }

    int finest() const { return solver.finestLevel(); }
    int dofs() const { return solver.levelRecords.back().dofCount(); }

    // Every finest block = h^3 / tau M + h L for the cell width h, coarsened
    // level by level; every level assembled, diagonals split off and rows
    // normalized as the solver expects.
    void assemble(double tau) {
        double m[3][3], s[3][3];
        unitCellIntegrals<Primal>(m, s);
        const double h = 1.0 / double(1 << octree->treeDepth);
        MatrixIntegrals<Real, Primal> block{};
        for (int a = 0; a < N; a++)
            for (int b = 0; b < N; b++) {
                const int ax = a / (K * K), ay = (a / K) % K, az = a % K;
                const int bx = b / (K * K), by = (b / K) % K, bz = b % K;
                const double mass = m[ax][bx] * m[ay][by] * m[az][bz];
                const double stiffness =
                    s[ax][bx] * m[ay][by] * m[az][bz] + m[ax][bx] * s[ay][by] * m[az][bz] + m[ax][bx] * m[ay][by] * s[az][bz];
                block[a][b] = Real(h * h * h / tau * mass + h * stiffness);
            }
        const int T = finest();
        solver.elementMatrices[size_t(T)].assign(size_t(solver.levelRecords[size_t(T)].elementCount), block);
        for (int l = T; l >= 1; l--)
            coarsenElementMatrices(solver.restrictionOperators[size_t(l)], solver.elementMatrices[size_t(l)],
                                   solver.elementMatrices[size_t(l) - 1], 2, consoleSink());
        for (int l = 0; l <= T; l++) assembleLevel(l, l == T);
    }

    void assembleLevel(int l, bool keepRows) {
        const LevelRecord<Real>& record = solver.levelRecords[size_t(l)];
        SparseMatrix<Real, int>& A = solver.systemMatrices[size_t(l)];
        const ElementMatrix<Real, Primal>& blocks = solver.elementMatrices[size_t(l)];
        for (int d = 0; d < A.rows; d++)
            for (int p = 0; p < record.fullRowSizes[size_t(d)]; p++) A[d][p].value = 0;
        for (int e = 0; e < record.elementCount; e++)
            for (int a = 0; a < N; a++) {
                const int d = record.slotTable[size_t(e * N + a)].dof;
                if (d < 0) continue;
                for (int b = 0; b < N; b++) {
                    const int p = record.position(e, a, b);
                    if (p >= 0) A[d][p].value += blocks[size_t(e)][a][b];
                }
            }
        if (keepRows) finestRows.assign(size_t(A.rows), {});
        for (int d = 0; d < A.rows; d++) {
            const int full = record.fullRowSizes[size_t(d)];
            const Real diagonal = A[d][full - 1].value;
            solver.diagonals[size_t(l)][size_t(d)] = diagonal;
            for (int p = 0; p < full; p++) {
                if (keepRows) finestRows[size_t(d)].push_back({A[d][p].column, double(A[d][p].value)});
                if (p < full - 1) A[d][p].value /= diagonal;
            }
        }
    }

    // y = A x with the unnormalized finest matrix.
    std::vector<Point4<double>> apply(const Vector<Point4<Real>>& x) const {
        std::vector<Point4<double>> y(finestRows.size());
        for (size_t d = 0; d < finestRows.size(); d++)
            for (const auto& entry : finestRows[d]) {
                const Point4<Real>& v = x[size_t(entry.first)];
                y[d] += Point4<double>(v.x, v.y, v.z, v.w) * entry.second;
            }
        return y;
    }

    // Sets the finest right-hand side to A xTrue.
    void setRightHandSideFrom(const Vector<Point4<Real>>& xTrue) {
        std::vector<Point4<double>> y = apply(xTrue);
        for (size_t d = 0; d < y.size(); d++)
            solver.rightHandSides[size_t(finest())][d] = Point4<Real>(Real(y[d].x), Real(y[d].y), Real(y[d].z), Real(y[d].w));
    }

    // ||b - A x|| over all components, with the caller's (unnormalized) b.
    double residualNorm() const {
        const Vector<Point4<Real>>& x = solver.solutions[size_t(finest())];
        const Vector<Point4<Real>>& b = solver.rightHandSides[size_t(finest())];
        std::vector<Point4<double>> y = apply(x);
        double sum = 0;
        for (size_t d = 0; d < y.size(); d++) {
            Point4<double> r = Point4<double>(b[d].x, b[d].y, b[d].z, b[d].w) - y[d];
            sum += r.squareNorm();
        }
        return std::sqrt(sum);
    }
    double rightHandSideNorm() const {
        double sum = 0;
        const Vector<Point4<Real>>& b = solver.rightHandSides[size_t(finest())];
        for (size_t d = 0; d < b.dim; d++) sum += double(b[d].squareNorm());
        return std::sqrt(sum);
    }
};

// A smooth field over the unit cube evaluated at the finest function centres:
// a known solution whose right-hand side every level must resolve.
template <class Real>
Vector<Point4<Real>> smoothField(const MeshOctree<Real, SolverConfiguration<Real>::primal>& octree) {
    std::vector<const OctNode*> nodes;
    octree.collectFunctionNodes(octree.treeDepth, nodes);
    Vector<Point4<Real>> x(nodes.size());
    const double h = 1.0 / double(1 << octree.treeDepth);
    for (size_t f = 0; f < nodes.size(); f++) {
        const double px = nodes[f]->index(0) * h, py = nodes[f]->index(1) * h, pz = nodes[f]->index(2) * h;
        x[f] = Point4<Real>(Real(std::sin(6 * px) + pz), Real(py * py - px), Real(std::cos(5 * pz) * py),
                            Real(1 + px * py * pz));
    }
    return x;
}

}  // namespace multigridsystem
