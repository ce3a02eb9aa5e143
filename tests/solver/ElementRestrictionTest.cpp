// The two-scale tables against the refinement relation of the B-splines, and
// the rows a restriction operator presents through SparseMatrixInterface.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "octree/MeshOctree.h"
#include "solver/ElementRestrictionOperator.h"
#include "linalg/MatrixProducts.h"
#include "tools/MeshGenerator.h"

namespace {

template <class RealT, int PrimalT>
struct Configuration {
    using Real = RealT;
    static constexpr int Primal = PrimalT;
    using Operator = ElementRestrictionOperator<Real, Primal>;
    static constexpr int K = Operator::functionsPerAxis;
    static constexpr int N = Operator::functionsPerElement;
};
using Configurations = ::testing::Types<Configuration<float, 1>, Configuration<double, 0>>;

// The mother B-splines in closed form.
double hat(double t) { return std::fabs(t) < 1 ? 1 - std::fabs(t) : 0; }
double quadratic(double t) {
    t = std::fabs(t);
    if (t < 0.5) return 0.75 - t * t;
    if (t < 1.5) return 0.5 * (1.5 - t) * (1.5 - t);
    return 0;
}

// The k-th one-dimensional function of the element with index `element` at a
// depth of cell width h: hats on the corners element + k (primal), quadratic
// B-splines on the centres of the cells element + k - 1 (dual).
template <int Primal>
double elementFunction(int element, int k, double h, double x) {
    return Primal ? hat(x / h - (element + k)) : quadratic(x / h - (element + k - 1) - 0.5);
}

template <class Operator>
ChildElementEntry* childList(std::initializer_list<std::pair<int, int>> children) {
    auto* list = static_cast<ChildElementEntry*>(malloc(children.size() * sizeof(ChildElementEntry)));
    int i = 0;
    for (const auto& child : children) {
        list[i].childElement = child.first;
        list[i].childSlot = uint8_t(child.second);
        ++i;
    }
    return list;
}

template <class C>
class ElementRestrictionTest : public ::testing::Test {};
TYPED_TEST_SUITE(ElementRestrictionTest, Configurations);

// A parent function restricted to a child cell is the weighted sum of the
// child's functions: coarse_i(x) = sum_k w[i][bit][k] fine_k(x) on the child.
TYPED_TEST(ElementRestrictionTest, OneDimensionalWeightsRefineTheParentBSplines) {
    using Operator = typename TypeParam::Operator;
    constexpr int K = TypeParam::K, Primal = TypeParam::Primal;
    const int parent = 5;
    const double H = 1.0 / 16, h = H / 2;
    for (int bit = 0; bit < 2; ++bit) {
        const int child = 2 * parent + bit;
        for (int i = 0; i < K; ++i)
            for (int sample = 0; sample <= 8; ++sample) {
                const double x = (child + sample / 8.0) * h;
                double refined = 0;
                for (int k = 0; k < K; ++k)
                    refined += Operator::oneDimensionalWeight(i, bit, k) * elementFunction<Primal>(child, k, h, x);
                EXPECT_NEAR(refined, elementFunction<Primal>(parent, i, H, x), 1e-14)
                    << "i " << i << " bit " << bit << " x " << x;
            }
    }
}

TYPED_TEST(ElementRestrictionTest, TwoScaleWeightsFollowTheProductRuleAndPartitionUnity) {
    using Operator = typename TypeParam::Operator;
    using Real = typename TypeParam::Real;
    constexpr int K = TypeParam::K, N = TypeParam::N;
    Operator construct;  // fills the tables
    (void)construct;
    for (int c = 0; c < 8; ++c)
        for (int b = 0; b < N; ++b) {
            double sum = 0;
            for (int A = 0; A < N; ++A) {
                const double expected = Operator::oneDimensionalWeight(A / (K * K), c & 1, b / (K * K)) *
                                        Operator::oneDimensionalWeight((A / K) % K, (c >> 1) & 1, (b / K) % K) *
                                        Operator::oneDimensionalWeight(A % K, (c >> 2) & 1, b % K);
                ASSERT_EQ(Operator::twoScaleWeights[A][c][b], Real(expected)) << A << " " << c << " " << b;
                sum += Operator::twoScaleWeights[A][c][b];
            }
            // Both configurations' weights are sums of powers of two: exact.
            ASSERT_EQ(sum, 1.0) << "slot " << c << " fine local " << b;
        }
}

TYPED_TEST(ElementRestrictionTest, TwoScaleListsHoldExactlyTheNonZeroWeightsInOrder) {
    using Operator = typename TypeParam::Operator;
    constexpr int N = TypeParam::N;
    Operator construct;
    (void)construct;
    for (int A = 0; A < N; ++A)
        for (int c = 0; c < 8; ++c) {
            const int count = Operator::twoScaleCounts[A][c];
            ASSERT_GE(count, 1);
            std::vector<int> nonZero;
            for (int b = 0; b < N; ++b)
                if (Operator::twoScaleWeights[A][c][b] != 0) nonZero.push_back(b);
            ASSERT_EQ(size_t(count), nonZero.size());
            for (int j = 0; j < count; ++j) {
                EXPECT_EQ(Operator::twoScaleLists[A][c][j].fine, nonZero[size_t(j)]);
                EXPECT_EQ(Operator::twoScaleLists[A][c][j].weight, Operator::twoScaleWeights[A][c][nonZero[size_t(j)]]);
            }
        }
}

TYPED_TEST(ElementRestrictionTest, RowsListTheWeightedFineSlotsOfEveryChild) {
    using Operator = typename TypeParam::Operator;
    using Real = typename TypeParam::Real;
    constexpr int N = TypeParam::N;
    Operator restriction;
    // Coarse element 0 has children 3 (slot 5) and 1 (slot 2); coarse element 1 has none.
    restriction.childEntries = {childList<Operator>({{3, 5}, {1, 2}}), nullptr};
    restriction.childCounts = {2, 0};
    ASSERT_EQ(restriction.rowCount(), size_t(2 * N));
    for (int A = 0; A < N; ++A) {
        std::vector<std::pair<int, Real>> expected;
        for (auto child : {std::pair<int, int>{3, 5}, std::pair<int, int>{1, 2}})
            for (int b = 0; b < N; ++b)
                if (Operator::twoScaleWeights[A][child.second][b] != 0)
                    expected.push_back({N * child.first + b, Operator::twoScaleWeights[A][child.second][b]});
        std::vector<std::pair<int, Real>> row;
        for (auto it = restriction.rowBegin(A), end = restriction.rowEnd(A); it != end; ++it)
            row.push_back({int((*it).column), Real((*it).value)});
        EXPECT_EQ(row, expected) << "coarse local " << A;
        EXPECT_EQ(restriction.rowSize(size_t(A)), size_t(2 * N));

        // A coarse element without children has an empty row.
        EXPECT_TRUE(restriction.rowBegin(N + A) == restriction.rowEnd(N + A));
        EXPECT_EQ(restriction.rowSize(size_t(N + A)), 0u);
    }
}

TYPED_TEST(ElementRestrictionTest, MovedOperatorOwnsTheListsOnce) {
    using Operator = typename TypeParam::Operator;
    std::vector<Operator> operators(1);
    operators[0].childEntries = {childList<Operator>({{0, 0}})};
    operators[0].childCounts = {1};
    // Growing the vector moves the first operator; the sanitizer build catches a double free.
    operators.resize(4);
    EXPECT_EQ(operators[0].childCounts, std::vector<int>{1});
    Operator taken(std::move(operators[0]));
    EXPECT_TRUE(operators[0].childEntries.empty());
    EXPECT_EQ(taken.rowCount(), size_t(TypeParam::N));
}

// Per element slot N e + K^2 kx + K ky + kz, the centre of that local function:
// the coefficients of the identity map, element by element.
template <class Real, int Primal>
std::vector<Point4<Real>> elementIdentityOf(const MeshOctree<Real, Primal>& octree, int depth) {
    constexpr int K = MeshOctree<Real, Primal>::functionsPerAxis;
    std::vector<const OctNode*> elements;
    octree.collectElementNodes(depth, elements);
    std::vector<Point4<Real>> slots(elements.size() * size_t(K * K * K));
    const double width = std::ldexp(1.0, -depth), shift = Primal ? 0.0 : -0.5;
    for (size_t e = 0; e < elements.size(); ++e)
        for (int f = 0; f < K * K * K; ++f) {
            const int k[3] = {f / (K * K), (f / K) % K, f % K};
            double centre[3];
            for (int a = 0; a < 3; ++a) centre[a] = (elements[e]->index(a) + k[a] + shift) * width;
            slots[e * size_t(K * K * K) + size_t(f)] =
                Point4<Real>(Real(centre[0]), Real(centre[1]), Real(centre[2]), 0);
        }
    return slots;
}

// B-splines refine exactly, so prolonging (R^T) the identity coefficients of
// every coarse element's functions gives those of its children's functions.
// This ties the weights to the octree's child slots and local numbering.
TYPED_TEST(ElementRestrictionTest, TransposeCarriesCoarseIdentityToEveryChild) {
    using Real = typename TypeParam::Real;
    using Operator = typename TypeParam::Operator;
    constexpr int Primal = TypeParam::Primal;
    const double center[3] = {0.1, 0.2, 0.3};
    const GeneratedMesh<Real> mesh = makeIcosphere<Real>(1.0, center, 3);
    MeshOctree<Real, Primal> octree;
    ASSERT_TRUE(octree.buildTree(mesh.vertices, mesh.triangles, 3, 1e-8, false, 2));
    std::vector<Operator> records;
    octree.buildRestrictionRecords(records);
    ASSERT_EQ(records.size(), size_t(octree.treeDepth - octree.depthOffset + 1));
    EXPECT_EQ(records[0].rowCount(), 0u);
    for (size_t level = 1; level < records.size(); ++level) {
        const int depth = int(level) + octree.depthOffset;
        const std::vector<Point4<Real>> coarse = elementIdentityOf(octree, depth - 1);
        const std::vector<Point4<Real>> fine = elementIdentityOf(octree, depth);
        ASSERT_EQ(records[level].rowCount(), coarse.size());
        SparseMatrix<Real, int> prolongation;
        ASSERT_TRUE(transpose(records[level], prolongation));
        ASSERT_EQ(size_t(prolongation.rows), fine.size());
        std::vector<Point4<Real>> prolonged(fine.size());
        multiplyPoints(prolongation, coarse.data(), prolonged.data(), 2, AccumulateMode::Assign);
        for (size_t s = 0; s < fine.size(); ++s) {
            const Point4<Real> difference = prolonged[s] - fine[s];
            ASSERT_LE(double(difference.squareNorm()), 1e-12) << "depth " << depth << " fine slot " << s;
        }
    }
}

}  // namespace
