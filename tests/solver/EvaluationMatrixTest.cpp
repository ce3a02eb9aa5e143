// The vertex evaluation matrix with the identity coefficients: evaluating the
// initial solution at the mesh gives the mesh back, because degree-1 and
// degree-2 B-splines reproduce linear functions.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "octree/IdentityCoefficients.h"
#include "octree/MeshOctree.h"
#include "solver/EvaluationMatrix.h"
#include "linalg/MatrixProducts.h"
#include "tools/MeshGenerator.h"
#include "tests/ConsoleSink.h"

namespace {

// Every typed test runs once per pair of scalar type and Primal value. N is the length a matrix
// row must have for that pair, so the tests take it from here and never from the matrix under
// test.
template <class RealT, int PrimalT>
struct Configuration {
    using Real = RealT;
    static constexpr int Primal = PrimalT;
    using Octree = MeshOctree<Real, Primal>;
    static constexpr int N = Octree::functionsPerElement;
    // Relative rounding of a value or position evaluated from N products: the
    // rounding of Real, plus that of the B-splines of the finest depth D, whose
    // pieces are polynomials in x with coefficients growing like 4^D, so their
    // sum cancels about 4^D double epsilons.
    static double tolerance(int treeDepth) {
        // At depth 5 the second term is 8 * 4^5 = 8192 double epsilons, about 1.8e-12. For double
        // this far exceeds the 32 epsilons of the first term, while for float the first term,
        // about 3.8e-6, decides.
        return 32 * std::numeric_limits<Real>::epsilon() +
               8 * std::ldexp(std::numeric_limits<double>::epsilon(), 2 * treeDepth);
    }
};
using Configurations = ::testing::Types<Configuration<float, 1>, Configuration<double, 0>>;

enum class Shape { sphere, torus, patch };

template <class Real>
GeneratedMesh<Real> generate(Shape shape) {
    // The centre differs on each axis and is not the origin, so a lost translation or swapped axes
    // would show up in the vertex comparison.
    const double center[3] = {-1.5, 0.25, 2.0};
    switch (shape) {
        case Shape::sphere: return makeIcosphere<Real>(1.5, center, 5);
        case Shape::torus: return makeTorus<Real>(1.0, 0.3, center, 30, 12);
        // The default case stands for the patch, so a new Shape without a case of its own would
        // also produce the patch.
        default: return makeBumpyPatch<Real>(3.0, center, 14, 0.2);
    }
}

template <class C>
class EvaluationMatrixTest : public ::testing::Test {
protected:
    using Real = typename C::Real;

    // ASSERT_TRUE can only be used in a function returning void, so the mesh and octree are handed
    // over through the fixture's members.
    void build(Shape shape, int depth, int threads) {
        mesh = generate<Real>(shape);
        // A fresh octree for each call keeps anything from the previous shape or depth out of the
        // next tree when a test builds in a loop.
        octree = std::make_unique<typename C::Octree>();
        ASSERT_TRUE(octree->buildTree(mesh.vertices, mesh.triangles, depth, 1e-8, false, threads, consoleSink()));
    }

    GeneratedMesh<Real> mesh;
    std::unique_ptr<typename C::Octree> octree;
};
TYPED_TEST_SUITE(EvaluationMatrixTest, Configurations);

TYPED_TEST(EvaluationMatrixTest, IdentityCoefficientsGiveBackEveryVertex) {
    using Real = typename TypeParam::Real;
    for (Shape shape : {Shape::sphere, Shape::torus, Shape::patch})
        for (int depth : {3, 5}) {
            this->build(shape, depth, 2);
            Vector<Point4<Real>> x;
            setIdentityCoefficients(*this->octree, x);
            // The columns of the matrix index this vector, so its length must be the function
            // count of the finest depth. That depth is read from the octree, not from the
            // requested depth.
            ASSERT_EQ(x.size(), size_t(this->octree->functionCounts[size_t(this->octree->treeDepth)]));
            SparseMatrix<Real, int> evaluation;
            buildEvaluationMatrix(*this->octree, this->mesh.vertices, evaluation, consoleSink());
            ASSERT_EQ(evaluation.rows, int(this->mesh.vertices.size()));
            ASSERT_TRUE(evaluation.contiguous);
            std::vector<Point4<Real>> y(this->mesh.vertices.size());
            multiplyPoints(evaluation, x.data, y.data(), 2, AccumulateMode::Assign);
            const double scale = double(this->octree->fitScale);
            for (size_t v = 0; v < y.size(); ++v) {
                const auto& p = this->mesh.vertices[v];
                const double error = std::max({std::fabs(double(y[v].x) - p[0]), std::fabs(double(y[v].y) - p[1]),
                                               std::fabs(double(y[v].z) - p[2])});
                // The relative tolerance is scaled by the size of the numbers involved: the fitted
                // extent plus the vertex's own coordinates. A vertex at (-1.5, 0.25, 2.0) would
                // add 3.75 to the scale.
                ASSERT_LE(error, TypeParam::tolerance(this->octree->treeDepth) *
                                     (scale + std::fabs(p[0]) + std::fabs(p[1]) + std::fabs(p[2])))
                    << "shape " << int(shape) << " depth " << depth << " vertex " << v;
                // No tolerance is needed for w: a sum of products with zero coefficients is
                // exactly zero.
                ASSERT_EQ(y[v].w, Real(0));
            }
        }
}

TYPED_TEST(EvaluationMatrixTest, RowsHoldAllLocalFunctionsAndPartitionUnity) {
    constexpr int N = TypeParam::N;
    this->build(Shape::torus, 4, 2);
    SparseMatrix<typename TypeParam::Real, int> evaluation;
    buildEvaluationMatrix(*this->octree, this->mesh.vertices, evaluation, consoleSink());
    const int functions = this->octree->functionCounts[size_t(this->octree->treeDepth)];
    for (int v = 0; v < evaluation.rows; ++v) {
        ASSERT_EQ(evaluation.rowSizes[v], N);
        double sum = 0;
        for (int f = 0; f < N; ++f) {
            const MatrixEntry<typename TypeParam::Real, int> entry = evaluation[v][f];
            // The column is copied to a plain int because the assertion macros take their
            // arguments by reference, which a packed field does not allow.
            const int column = entry.column;
            // A mesh vertex lies in an element, whose functions all exist.
            ASSERT_GE(column, 0);
            ASSERT_LT(column, functions);
            sum += double(entry.value);
        }
        // The sum is compared with 1, so the relative tolerance serves directly as the absolute
        // one.
        ASSERT_NEAR(sum, 1.0, TypeParam::tolerance(this->octree->treeDepth));
    }
}

TYPED_TEST(EvaluationMatrixTest, PointAwayFromTheMeshKeepsValuesButHasNoColumns) {
    using Real = typename TypeParam::Real;
    constexpr int N = TypeParam::N;
    this->build(Shape::sphere, 3, 1);
    const auto& octree = *this->octree;
    // The unit-cube point (0.9, 0.9, 0.9) is far from the fitted mesh, where the tree is not refined.
    std::vector<MeshVertex<Real>> points(1);
    // The builder is given points in mesh coordinates, so the unit-cube point is mapped out by
    // scale and centre. With scale 4 and centre 1, 0.9 would become 4.6.
    for (int a = 0; a < 3; ++a) points[0][a] = Real(0.9) * octree.fitScale + octree.fitCenter[a];
    SparseMatrix<Real, int> evaluation;
    buildEvaluationMatrix(octree, points, evaluation, consoleSink());
    ASSERT_EQ(evaluation.rows, 1);
    double sum = 0;
    for (int f = 0; f < N; ++f) {
        // A column of -1 marks a function that does not exist at the finest depth. Its value is
        // still stored, which is why the sum below remains 1, and code reading columns must check
        // for -1 before indexing.
        EXPECT_EQ(int(evaluation[0][f].column), -1);
        sum += double(evaluation[0][f].value);
    }
    EXPECT_NEAR(sum, 1.0, TypeParam::tolerance(this->octree->treeDepth));
}

TYPED_TEST(EvaluationMatrixTest, MatrixDoesNotDependOnTheThreadCount) {
    using Real = typename TypeParam::Real;
    constexpr int N = TypeParam::N;
    this->build(Shape::patch, 4, 1);
    SparseMatrix<Real, int> single, threaded;
    buildEvaluationMatrix(*this->octree, this->mesh.vertices, single, consoleSink());
    // Only the thread count changes between the two builds. The tree and vertices stay the same,
    // so a difference can come only from building the matrix.
    this->octree->threadCount = 3;
    buildEvaluationMatrix(*this->octree, this->mesh.vertices, threaded, consoleSink());
    ASSERT_EQ(single.rows, threaded.rows);
    for (int v = 0; v < single.rows; ++v)
        for (int f = 0; f < N; ++f) {
            // Entries are packed: compare copies, not references.
            const Real singleValue = single[v][f].value, threadedValue = threaded[v][f].value;
            ASSERT_EQ(int(single[v][f].column), int(threaded[v][f].column));
            // Equality is exact, so a sum whose order of additions varied with the threads could
            // fail here even within rounding.
            ASSERT_EQ(singleValue, threadedValue);
        }
}

TYPED_TEST(EvaluationMatrixTest, EmptyVertexListGivesEmptyMatrix) {
    this->build(Shape::sphere, 2, 2);
    SparseMatrix<typename TypeParam::Real, int> evaluation;
    // An empty list counts as success, unlike the missing basis in the next test, which returns
    // false.
    EXPECT_TRUE(buildEvaluationMatrix(*this->octree, {}, evaluation, consoleSink()));
    EXPECT_EQ(evaluation.rows, 0);
}

TYPED_TEST(EvaluationMatrixTest, OctreeWithoutBasisIsRefused) {
    using Real = typename TypeParam::Real;
    typename TypeParam::Octree octree;
    const std::vector<MeshVertex<Real>> vertices(2, MeshVertex<Real>(Real(0.5), Real(0.5), Real(0.5)));
    SparseMatrix<Real, int> evaluation;
    // The matrix starts with three rows and two vertices are passed, so zero rows at the end shows
    // that a refused build clears the old contents instead of keeping or partly filling them.
    evaluation.resize(3);
    mcflow::CollectingSink sink;
    EXPECT_FALSE(buildEvaluationMatrix(octree, vertices, evaluation, sink));
    // Comparing the whole list also requires that exactly one error is reported.
    EXPECT_EQ(sink.errors(),
              std::vector<std::string>{"[Error] The octree's basis functions are not set up for depth 0\n"});
    EXPECT_EQ(evaluation.rows, 0);
}

}  // namespace
