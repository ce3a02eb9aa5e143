// The coefficients a held boundary needs: the set read off the evaluation
// rows, on small matrices made by hand, and on patches whose rim lies on cell
// faces, edges and corners, off the grid and oblique to it, set up in the
// program's order, checked against the closed-form B-splines.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "mesh/MeshPreprocessing.h"
#include "octree/MeshOctree.h"
#include "solver/EvaluationMatrix.h"
#include "solver/HeldCoefficients.h"
#include "solver/SolverConfiguration.h"
#include "tests/solver/LockedBoundaryCases.h"
#include "tools/MeshGenerator.h"
#include "tests/ConsoleSink.h"

namespace {

using namespace lockedboundary;

template <class Real>
class HeldCoefficients : public ::testing::Test {};
using Reals = ::testing::Types<float, double>;
TYPED_TEST_SUITE(HeldCoefficients, Reals);

// Rows of (column, value) pairs.
template <class Real>
SparseMatrix<Real, int> matrixOf(const std::vector<std::vector<std::pair<int, double>>>& rows)
{
    SparseMatrix<Real, int> matrix;
    matrix.resize(int(rows.size()));
    for (size_t r = 0; r < rows.size(); r++) {
        matrix.setRowSize(int(r), int(rows[r].size()));
        for (size_t k = 0; k < rows[r].size(); k++)
            matrix[int(r)][k] = MatrixEntry<Real, int>(rows[r][k].first, Real(rows[r][k].second));
    }
    return matrix;
}

TYPED_TEST(HeldCoefficients, MarkedFunctionsJoinTheWeightedColumnsOfBoundaryRows)
{
    // Ten functions. Row 0 weighs 3 and 7, has a zero weight on 2 and a
    // weight where no function is; row 1 weighs 7 again; row 2 weighs 5 and a
    // column past the functions; row 3 weighs 4 but is on no boundary edge.
    const SparseMatrix<TypeParam, int> matrix = matrixOf<TypeParam>({
        {{3, 0.5}, {7, 0.25}, {2, 0.0}, {-1, 0.25}},
        {{7, 1.0}, {9, 0.0}},
        {{5, 0.25}, {11, 0.75}},
        {{4, 1.0}},
    });
    const std::vector<MeshEdge> edges = {{0, 1}, {1, 0}, {2, 1}};
    const std::vector<int> marked = {8, 3, 8, -1, 10};
    for (int threads : {1, 2, 3, 16}) {
        SCOPED_TRACE(threads);
        EXPECT_EQ(heldBoundaryCoefficients(matrix, edges, marked, 10, threads, consoleSink()),
                  (std::vector<int>{3, 5, 7, 8}));
    }
    // Neither edges nor marks, or no functions: nothing is held.
    EXPECT_TRUE(heldBoundaryCoefficients(matrix, {}, {}, 10, 2, consoleSink()).empty());
    EXPECT_TRUE(heldBoundaryCoefficients(matrix, edges, marked, 0, 2, consoleSink()).empty());
    // Marks alone are held as they are.
    EXPECT_EQ(heldBoundaryCoefficients(matrix, {}, {9, 0}, 10, 2, consoleSink()), (std::vector<int>{0, 9}));
}

TYPED_TEST(HeldCoefficients, EdgeNamingAMissingRowIsSkippedWithOneWarning)
{
    const SparseMatrix<TypeParam, int> matrix = matrixOf<TypeParam>({{{1, 1.0}}, {{2, 1.0}}, {{3, 1.0}}});
    const std::vector<MeshEdge> edges = {{0, 3}, {1, 0}, {-1, 2}};
    mcflow::CollectingSink sink;
    const std::vector<int> held = heldBoundaryCoefficients(matrix, edges, {}, 4, 2, sink);
    // One warning for all the skipped edges, however many threads found them.
    EXPECT_EQ(sink.warnings(),
              std::vector<std::string>{"[Warning] Boundary edges skipped, a vertex beyond the 3 evaluated: 2\n"});
    EXPECT_TRUE(sink.errors().empty());
    // Only edge (1, 0) counts; its rows weigh 2 and 1.
    EXPECT_EQ(held, (std::vector<int>{1, 2}));
}

TYPED_TEST(HeldCoefficients, HeldVerticesHoldEveryColumnTheirRowsWeigh)
{
    // Rows 0 and 2 are held: their non-zero weights on functions that exist
    // (not the zero weight, the missing function or the one past the
    // functions); a row the matrix lacks and a negative row hold nothing.
    const SparseMatrix<TypeParam, int> matrix = matrixOf<TypeParam>({
        {{4, 0.5}, {1, 0.25}, {2, 0.0}, {-1, 0.125}, {9, 0.125}},
        {{0, 1.0}},
        {{4, 0.5}, {6, 0.5}},
    });
    for (int threads : {1, 2, 7}) {
        SCOPED_TRACE(threads);
        EXPECT_EQ(heldVertexCoefficients(matrix, {2, 0, 2, 5, -1}, 8, threads), (std::vector<int>{1, 4, 6}));
    }
    EXPECT_TRUE(heldVertexCoefficients(matrix, {}, 8, 2).empty());
    EXPECT_EQ(heldRows(matrix, heldVertexCoefficients(matrix, {0, 2}, 8, 2), 8, 2), (std::vector<int>{0, 2}));
}

TYPED_TEST(HeldCoefficients, HeldRowsReadHeldCoefficientsOnly)
{
    // Held: 1, 3. Row 0 weighs only held ones (with a zero weight on a free
    // one, a weight where no function is and one past the functions); row 1
    // weighs a free one too; row 2 nothing but missing functions; row 3 a
    // held one alone; row 4 has no entries.
    const SparseMatrix<TypeParam, int> matrix = matrixOf<TypeParam>({
        {{1, 0.5}, {3, 0.25}, {2, 0.0}, {-1, 0.125}, {7, 0.125}},
        {{1, 0.5}, {2, 0.5}},
        {{-1, 1.0}},
        {{3, 1.0}},
        {},
    });
    for (int threads : {1, 2, 7}) {
        SCOPED_TRACE(threads);
        EXPECT_EQ(heldRows(matrix, {1, 3}, 5, threads), (std::vector<int>{0, 3}));
    }
    EXPECT_TRUE(heldRows(matrix, {}, 5, 2).empty());
}

// The program's set-up of a held boundary, in its order and precision: the
// mesh read into Real and normalized, boundary edges and subdivision, the
// tree, the evaluation matrix, the marking and the held set.
template <class Real>
struct HeldBoundarySetUp {
    static constexpr int Primal = SolverConfiguration<Real>::primal;
    using Octree = MeshOctree<Real, Primal>;

    std::vector<MeshVertex<Real>> inputVertices, workingVertices;
    std::vector<MeshTriangle> triangles;
    std::vector<MeshEdge> inputEdges, workingEdges;
    std::unique_ptr<Octree> octree = std::make_unique<Octree>();
    SparseMatrix<Real, int> evaluation;
    std::vector<int> marked, held;

    bool build(const GeneratedMesh<double>& mesh, int depth, int subdivisions)
    {
        for (const MeshVertex<double>& v : mesh.vertices) inputVertices.emplace_back(Real(v[0]), Real(v[1]), Real(v[2]));
        triangles = mesh.triangles;
        const Real centre[3] = {Real(0.5), Real(0.5), Real(0.5)};
        MeshNormalization<Real> normalization;
        if (!normalize_mesh(inputVertices, centre, Real(1), normalization, consoleSink())) return false;
        inputEdges = find_boundary_edges(triangles);
        workingVertices = inputVertices;
        workingEdges = inputEdges;
        std::vector<int32_t> triangleParents, edgeParents;
        for (int pass = 0; pass < subdivisions; pass++)
            if (!subdivide_mesh(workingVertices, triangles, workingEdges, triangleParents, edgeParents, consoleSink()))
                return false;
        ::testing::internal::CaptureStdout();
        const bool built = octree->buildTree(workingVertices, triangles, depth, 1e-8, false, 2, consoleSink());
        ::testing::internal::GetCapturedStdout();
        if (!built || !buildEvaluationMatrix(*octree, workingVertices, evaluation, consoleSink())) return false;
        octree->markBoundaryFunctions(inputVertices, inputEdges, marked, consoleSink());
        held = heldBoundaryCoefficients(evaluation, workingEdges, marked,
                                        octree->functionCounts[size_t(octree->treeDepth)], 2, consoleSink());
        return true;
    }

    std::set<int> rimVertices() const
    {
        std::set<int> rim;
        for (const MeshEdge& e : workingEdges) rim.insert({e[0], e[1]});
        return rim;
    }
    // A working vertex as the tree placed it in the cube.
    std::array<double, 3> fitted(int v) const
    {
        const MeshVertex<Real>& p = octree->points[size_t(v)];
        return {double(p[0]), double(p[1]), double(p[2])};
    }
};

// Whether a unit-cube coordinate lies on a face plane of the cells of a depth.
bool onFacePlane(double coordinate, int depth)
{
    const double scaled = std::ldexp(coordinate, depth);
    return scaled == std::floor(scaled);
}

// The case's claim about its rim, checked on the fitted rim vertices.
void expectRimPlacement(RimPlacement placement, const std::vector<std::array<double, 3>>& rim, int depth)
{
    int onFace = 0, onEdge = 0, onCorner = 0;
    bool constant[3] = {true, true, true};
    for (const std::array<double, 3>& p : rim) {
        const bool face[3] = {onFacePlane(p[0], depth), onFacePlane(p[1], depth), onFacePlane(p[2], depth)};
        onFace += face[2];
        onEdge += face[1] && face[2];
        onCorner += face[0] && face[1] && face[2];
        for (int axis = 0; axis < 3; axis++) constant[axis] = constant[axis] && p[axis] == rim[0][axis];
    }
    const int count = int(rim.size());
    switch (placement) {
        case RimPlacement::cellFace:
            EXPECT_EQ(onFace, count);
            break;
        case RimPlacement::cellEdgeAndCorner:
            EXPECT_EQ(onFace, count);
            // The slot's bottom: three vertices at least, one of them the corner.
            EXPECT_GE(onEdge, 3);
            EXPECT_GE(onCorner, 1);
            break;
        case RimPlacement::offTheGrid:
            EXPECT_TRUE(constant[2]);
            EXPECT_EQ(onFace, 0);
            break;
        case RimPlacement::oblique:
            EXPECT_FALSE(constant[0] || constant[1] || constant[2]);
            break;
    }
}

// The one-dimensional B-spline of a degree, centred at 0 on cells of width 1.
double bSpline(int degree, double t)
{
    t = std::fabs(t);
    if (degree == 1) return t < 1 ? 1 - t : 0;
    if (t < 0.5) return 0.75 - t * t;
    return t < 1.5 ? 0.5 * (1.5 - t) * (1.5 - t) : 0;
}

TYPED_TEST(HeldCoefficients, EveryFunctionThatWeighsOnARimVertexIsHeld)
{
    using SetUp = HeldBoundarySetUp<TypeParam>;
    constexpr int degree = SetUp::Octree::Configuration::degree;
    for (const PatchCase& c : patchCases())
        for (int subdivisions : {0, 1}) {
            SCOPED_TRACE(std::string(c.name) + (subdivisions ? ", subdivided" : ""));
            SetUp setUp;
            ASSERT_TRUE(setUp.build(makeFlatRimPatch<double>(c.shape), patchDepth, subdivisions));
            const int depth = setUp.octree->treeDepth;
            const std::set<int> rim = setUp.rimVertices();
            std::vector<std::array<double, 3>> fittedRim;
            for (int v : rim) fittedRim.push_back(setUp.fitted(v));
            expectRimPlacement(c.placement, fittedRim, depth);

            const std::set<int> held(setUp.held.begin(), setUp.held.end());
            for (int f : setUp.marked) EXPECT_TRUE(held.count(f)) << "marked function " << f << " is free";
            // What the program evaluates a rim vertex from is held.
            for (int v : rim) {
                const MatrixEntry<TypeParam, int>* row = setUp.evaluation[v];
                for (int k = 0; k < setUp.evaluation.rowSizes[v]; k++) {
                    if (row[k].value == TypeParam(0) || row[k].column < 0) continue;
                    ASSERT_TRUE(held.count(row[k].column))
                        << "rim vertex " << v << " weighs free function " << row[k].column;
                }
            }
            // And so is every existing function whose B-spline does not vanish
            // at a rim vertex, found from the cells, not from the rows.
            std::vector<const OctNode*> functionNodes;
            setUp.octree->collectFunctionNodes(depth, functionNodes);
            const double width = std::ldexp(1.0, -depth);
            const double shift = degree == 1 ? 0.0 : 0.5;
            for (size_t f = 0; f < functionNodes.size(); f++) {
                if (!functionNodes[f]) continue;
                for (const std::array<double, 3>& p : fittedRim) {
                    double weight = 1;
                    for (int axis = 0; axis < 3; axis++)
                        weight *= bSpline(degree, p[axis] / width - (functionNodes[f]->index(axis) + shift));
                    if (weight <= 1e-9) continue;
                    ASSERT_TRUE(held.count(int(f))) << "function " << f << " weighs " << weight;
                }
            }
        }
}

TYPED_TEST(HeldCoefficients, ClosedMeshHoldsNothing)
{
    HeldBoundarySetUp<TypeParam> setUp;
    const double centre[3] = {0, 0, 0};
    ASSERT_TRUE(setUp.build(makeIcosphere<double>(1.0, centre, 4), patchDepth, 0));
    EXPECT_TRUE(setUp.workingEdges.empty());
    EXPECT_TRUE(setUp.marked.empty());
    EXPECT_TRUE(setUp.held.empty());
}

}  // namespace
