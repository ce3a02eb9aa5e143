// Element matrices as sparse matrices over element slots, and their Galerkin
// coarsening against a dense reference sum over the children of
// W_c * B_f * W_c^T, also formed through the generic sparse products.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "solver/ElementMatrix.h"
#include "solver/ElementMatrixCoarsening.h"
#include "solver/ElementRestrictionOperator.h"
#include "linalg/MatrixProducts.h"
#include "tests/ConsoleSink.h"

namespace {

// Pairs a scalar type with a basis so that each typed test runs on both. The tolerance is picked
// by Primal, not by Real: it fits because the list below pairs float with 1 and double with 0. A
// configuration of double with 1 would be held only to 1e-5.
template <class RealT, int PrimalT>
struct Configuration {
    using Real = RealT;
    static constexpr int Primal = PrimalT;
    using Matrix = ElementMatrix<Real, Primal>;
    using Operator = ElementRestrictionOperator<Real, Primal>;
    static constexpr int N = Matrix::functionsPerElement;
    static constexpr double tolerance = Primal ? 1e-5 : 1e-13;
};
using Configurations = ::testing::Types<Configuration<float, 1>, Configuration<double, 0>>;

// Draws the lower triangle only and gives each value to both (a, b) and (b, a), so the blocks are
// exactly symmetric. The seed is fixed by the caller, which makes two fills with the same seed and
// size equal and fills with different seeds independent inputs.
template <class Matrix>
void fillSymmetric(Matrix& matrix, size_t elements, unsigned seed) {
    constexpr int N = Matrix::functionsPerElement;
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> uniform(-1, 1);
    // Whatever the matrix held before is replaced, so a matrix can be filled again at another
    // size.
    matrix.assign(elements, typename Matrix::Block());
    // The decltype in the assignment yields the plain scalar type of the block: float plus int is
    // float, double plus int is double.
    for (auto& block : matrix)
        for (int a = 0; a < N; ++a)
            for (int b = 0; b <= a; ++b) block[a][b] = block[b][a] = decltype(block[0][0] + 0)(uniform(random));
}

// Builds one coarse element's child list from pairs of (fine element, slot). The memory comes from
// malloc and is not freed here; callers put the pointer straight into an operator's childEntries.
// The order of the pairs is kept.
template <class Operator>
ChildElementEntry* childList(const std::vector<std::pair<int, int>>& children) {
    auto* list = static_cast<ChildElementEntry*>(malloc(children.size() * sizeof(ChildElementEntry)));
    for (size_t i = 0; i < children.size(); ++i) {
        list[i].childElement = children[i].first;
        list[i].childSlot = uint8_t(children[i].second);
    }
    return list;
}

// Three coarse elements over seven fine ones: 4 children, none, 3 children.
const std::vector<std::vector<std::pair<int, int>>> family = {
    {{0, 0}, {2, 3}, {5, 6}, {1, 7}}, {}, {{3, 1}, {6, 4}, {4, 2}}};
// Family names each of the elements 0 to 6 exactly once. The tests rely on both facts: no fine
// element has two parents, and the highest index is 6.
const size_t fineElements = 7;

// Appends one entry to childEntries and one to childCounts per coarse element, since the two run
// in parallel. The childless element gets a null list with count 0, not an allocation of zero
// bytes.
template <class Operator>
void setFamily(Operator& restriction) {
    for (const auto& children : family) {
        restriction.childEntries.push_back(children.empty() ? nullptr : childList<Operator>(children));
        restriction.childCounts.push_back(int(children.size()));
    }
}

// Dense reference in double: sum over the children of W_c B_f W_c^T.
template <class C>
std::vector<double> denseCoarse(const typename C::Matrix& fine, const std::vector<std::pair<int, int>>& children) {
    using Operator = typename C::Operator;
    constexpr int N = C::N;
    // Row-major N by N, entry (A, A2) at A * N + A2. It starts at zero, which is already the full
    // answer for an element without children.
    std::vector<double> result(N * N, 0.0);
    // Spells the triple product out entry by entry, with no use of symmetry or of zero weights, so
    // that it shares no shortcut with the code under test. The child {2, 3}, for example, adds
    // W[A][3][b] * B_2[b][b2] * W[A2][3][b2] for every b and b2. The weight table is static and
    // filled by constructing an Operator, so one must exist before this runs.
    for (const auto& child : children)
        for (int A = 0; A < N; ++A)
            for (int A2 = 0; A2 < N; ++A2)
                for (int b = 0; b < N; ++b)
                    for (int b2 = 0; b2 < N; ++b2)
                        result[size_t(A * N + A2)] += double(Operator::twoScaleWeights[A][child.second][b]) *
                                                      double(fine[size_t(child.first)][b][b2]) *
                                                      double(Operator::twoScaleWeights[A2][child.second][b2]);
    return result;
}

// Holds a restriction over the shared family, set up anew for each test. Constructing the member
// also fills the static weight tables that denseCoarse reads.
template <class C>
class ElementMatrixTest : public ::testing::Test {
protected:
    void SetUp() override { setFamily(restriction); }
    typename C::Operator restriction;
};
TYPED_TEST_SUITE(ElementMatrixTest, Configurations);

TYPED_TEST(ElementMatrixTest, RowsPresentEveryBlockEntryIncludingZeros) {
    constexpr int N = TypeParam::N;
    typename TypeParam::Matrix matrix;
    fillSymmetric(matrix, 3, 7);
    // A stored zero inside the middle block: its rows must still list N entries, where a sparse
    // matrix that drops zeros would list fewer.
    matrix[1][4][2] = matrix[1][2][4] = 0;
    ASSERT_EQ(matrix.rowCount(), size_t(3 * N));
    // A slot is N * element + local function. With N = 8, slot 10 is local function 2 of element
    // 1, and its row covers the columns 8 to 15.
    for (int slot = 0; slot < 3 * N; ++slot) {
        EXPECT_EQ(matrix.rowSize(size_t(slot)), size_t(N));
        int b = 0;
        for (auto it = matrix.rowBegin(slot), end = matrix.rowEnd(slot); it != end; ++it, ++b) {
            // Stops a row that runs too long before b indexes past the block; the check after the
            // loop catches one that ends early.
            ASSERT_LT(b, N);
            // Entries are packed: copy the fields before comparing them by reference.
            const int column = (*it).column;
            const typename TypeParam::Real value = (*it).value;
            EXPECT_EQ(column, N * (slot / N) + b);
            EXPECT_EQ(value, matrix[size_t(slot / N)][slot % N][b]);
        }
        EXPECT_EQ(b, N);
    }
}

TYPED_TEST(ElementMatrixTest, CoarseningEqualsTheDenseSumOverChildren) {
    using Real = typename TypeParam::Real;
    constexpr int N = TypeParam::N;
    typename TypeParam::Matrix fine, coarse;
    fillSymmetric(fine, fineElements, 11);
    ASSERT_TRUE(coarsenElementMatrices(this->restriction, fine, coarse, 2, consoleSink()));
    ASSERT_EQ(coarse.size(), family.size());
    for (size_t P = 0; P < family.size(); ++P) {
        const std::vector<double> expected = denseCoarse<TypeParam>(fine, family[P]);
        // Starting at 1 keeps the tolerance absolute for small blocks, including the all-zero one
        // of the childless element, and makes it relative once an entry exceeds 1.
        double scale = 1;
        for (double v : expected) scale = std::max(scale, std::fabs(v));
        for (int A = 0; A < N; ++A)
            for (int A2 = 0; A2 < N; ++A2) {
                ASSERT_NEAR(double(coarse[P][A][A2]), expected[size_t(A * N + A2)], TypeParam::tolerance * scale)
                    << "coarse " << P << " entry " << A << ", " << A2;
                // Symmetry is kept exactly: the upper triangle is a copy.
                ASSERT_EQ(coarse[P][A][A2], coarse[P][A2][A]);
            }
    }
    // The element without children has a zero block.
    for (int A = 0; A < N; ++A)
        for (int A2 = 0; A2 < N; ++A2) EXPECT_EQ(coarse[1][A][A2], Real(0));
}

TYPED_TEST(ElementMatrixTest, CoarseningMatchesTheSparseGalerkinProduct) {
    using Real = typename TypeParam::Real;
    constexpr int N = TypeParam::N;
    typename TypeParam::Matrix fine, coarse;
    fillSymmetric(fine, fineElements, 5);
    ASSERT_TRUE(coarsenElementMatrices(this->restriction, fine, coarse, 1, consoleSink()));
    // R B R^T through the interface-generic products.
    SparseMatrix<Real, int> RB, Rt, RBRt;
    // The element matrix and the restriction both go in through their row iterators, so this route
    // also checks the slot numbering that coarsening never exposes. The transpose is formed
    // explicitly because the second product needs R^T by rows.
    ASSERT_TRUE(multiplyMatrices(this->restriction, fine, RB, 2));
    ASSERT_TRUE(transpose(this->restriction, Rt));
    ASSERT_TRUE(multiplyMatrices(RB, Rt, RBRt, 2));
    // The childless element still accounts for N rows, which are empty.
    ASSERT_EQ(RBRt.rows, int(family.size()) * N);
    for (int row = 0; row < RBRt.rows; ++row)
        for (const auto* e = RBRt.rowBegin(row); e != RBRt.rowEnd(row); ++e) {
            // Children are never shared, so R B R^T is block diagonal over the coarse elements.
            ASSERT_EQ(e->column / N, row / N);
            ASSERT_NEAR(double(e->value), double(coarse[size_t(row / N)][row % N][e->column % N]),
                        TypeParam::tolerance * 50);
        }
}

TYPED_TEST(ElementMatrixTest, CoarseningIsLinearAndIndependentOfThreads) {
    using Real = typename TypeParam::Real;
    constexpr int N = TypeParam::N;
    typename TypeParam::Matrix X, Y, combined, coarseX, coarseY, coarseCombined, zero, coarseZero, threaded;
    fillSymmetric(X, fineElements, 1);
    fillSymmetric(Y, fineElements, 2);
    // Only gives combined its size; every entry is overwritten below.
    combined = X;
    // Both factors are exact in binary, so they bring no rounding error of their own into the
    // comparison.
    const Real alpha = Real(0.75), beta = Real(-2);
    for (size_t e = 0; e < fineElements; ++e)
        for (int a = 0; a < N; ++a)
            for (int b = 0; b < N; ++b) combined[e][a][b] = alpha * X[e][a][b] + beta * Y[e][a][b];
    zero.assign(fineElements, typename TypeParam::Matrix::Block());
    for (auto& block : zero)
        for (int a = 0; a < N; ++a)
            for (int b = 0; b < N; ++b) block[a][b] = 0;
    ASSERT_TRUE(coarsenElementMatrices(this->restriction, X, coarseX, 1, consoleSink()));
    ASSERT_TRUE(coarsenElementMatrices(this->restriction, Y, coarseY, 1, consoleSink()));
    ASSERT_TRUE(coarsenElementMatrices(this->restriction, combined, coarseCombined, 1, consoleSink()));
    ASSERT_TRUE(coarsenElementMatrices(this->restriction, zero, coarseZero, 1, consoleSink()));
    // The same input as coarseX, with three threads instead of one. The results are compared for
    // equality, not within a tolerance: the thread count may not change even the last bit, while
    // linearity holds only up to rounding.
    ASSERT_TRUE(coarsenElementMatrices(this->restriction, X, threaded, 3, consoleSink()));
    for (size_t P = 0; P < family.size(); ++P)
        for (int A = 0; A < N; ++A)
            for (int A2 = 0; A2 < N; ++A2) {
                ASSERT_NEAR(double(coarseCombined[P][A][A2]),
                            double(alpha) * coarseX[P][A][A2] + double(beta) * coarseY[P][A][A2],
                            TypeParam::tolerance * 20);
                ASSERT_EQ(coarseZero[P][A][A2], Real(0));
                ASSERT_EQ(threaded[P][A][A2], coarseX[P][A][A2]);
            }
}

// Every number of children, each child in a different slot, through both ways
// of coarsening: child by child, and summed on the shared patch then restricted
// axis by axis.
TYPED_TEST(ElementMatrixTest, PatchAndPerChildCoarseningAgreeWithTheDenseSumForEveryChildCount) {
    using Operator = typename TypeParam::Operator;
    constexpr int N = TypeParam::N;
    std::vector<std::vector<std::pair<int, int>>> families;
    int fineCount = 0;
    // Fine elements are numbered on from family to family, so none is shared and 1 + 2 + ... + 8 =
    // 36 are used in all.
    for (int count = 1; count <= 8; ++count) {
        // The slots are distinct because 5 and 8 have no common factor. For count = 3 they are 3,
        // 0 and 5.
        std::vector<std::pair<int, int>> children;
        // Slots in a scrambled order, so that list order is not slot order.
        for (int i = 0; i < count; ++i) children.push_back({fineCount++, (5 * i + count) % 8});
        families.push_back(children);
    }
    Operator restriction;
    for (const auto& children : families) {
        restriction.childEntries.push_back(childList<Operator>(children));
        restriction.childCounts.push_back(int(children.size()));
    }
    typename TypeParam::Matrix fine;
    fillSymmetric(fine, size_t(fineCount), 17);
    // The child count from which the patch method takes over: 1 sends every family through it, 9
    // none, and 4 splits them between the two methods.
    for (int patchFrom : {1, 4, 9}) {
        typename TypeParam::Matrix coarse;
        ASSERT_TRUE(coarsenElementMatrices(restriction, fine, coarse, 3, consoleSink(), patchFrom));
        ASSERT_EQ(coarse.size(), families.size());
        for (size_t P = 0; P < families.size(); ++P) {
            const std::vector<double> expected = denseCoarse<TypeParam>(fine, families[P]);
            double scale = 1;
            for (double v : expected) scale = std::max(scale, std::fabs(v));
            for (int A = 0; A < N; ++A)
                for (int A2 = 0; A2 < N; ++A2)
                    ASSERT_NEAR(double(coarse[P][A][A2]), expected[size_t(A * N + A2)], TypeParam::tolerance * scale)
                        << "patch from " << patchFrom << ", " << P + 1 << " children, entry " << A << ", " << A2;
        }
    }
}

// The coarsening runs eight lanes wide where the processor has AVX-512; the
// block must come out the same bits as in the default build, so that results
// do not depend on the machine. Every child count, both ways of coarsening.
TYPED_TEST(ElementMatrixTest, WideAndNarrowCoarseningGiveTheSameBits) {
#if MCFLOW_HAVE_WIDE_ELEMENT_KERNEL
    if (!flowassembly::wideElementKernelAvailable()) GTEST_SKIP() << "the processor has no AVX-512";
    using Real = typename TypeParam::Real;
    using Block = typename TypeParam::Matrix::Block;
    constexpr int N = TypeParam::N;
    typename TypeParam::Matrix fine;
    fillSymmetric(fine, 8, 23);
    for (int count = 1; count <= 8; ++count) {
        // Stepping by 3 modulo 8 also never repeats a slot; count = 2 gives the slots 2 and 5.
        // Child i is simply fine element i.
        std::vector<ChildElementEntry> children;
        for (int i = 0; i < count; ++i) children.push_back({i, uint8_t((3 * i + count) % 8)});
        for (int patchFrom : {1, 9}) {
            ElementCoarsener<Real, TypeParam::Primal> coarsener(patchFrom);
            Block narrow, wide;
            // Takes a position in the child list, not a fine element index, and looks the element
            // up through the list.
            const auto fineBlock = [&](int i) { return fine[size_t(children[size_t(i)].childElement)].values; };
            coarsener.coarsenNarrow(children.data(), count, fineBlock, narrow.values);
            coarsener.coarsenWide(children.data(), count, fineBlock, wide.values);
            // The lower triangle is enough, as a block stores one value per pair. Comparing bytes
            // is stricter than ==, which would accept 0 and -0 as equal.
            for (int A = 0; A < N; ++A)
                for (int A2 = 0; A2 <= A; ++A2)
                    ASSERT_EQ(std::memcmp(&narrow[A][A2], &wide[A][A2], sizeof(Real)), 0)
                        << count << " children, patch from " << patchFrom << ", entry " << A << ", " << A2;
        }
    }
#else
    GTEST_SKIP() << "this build has one coarsening";
#endif
}

// With B the identity, W B W^T reduces to W W^T, so the result shows the weights of a single slot
// directly. For hats in slot 0, function 0 has the weights 1 and 0.5 along each axis, which gives
// (1 + 0.25)^3 = 1.953125 at entry (0, 0).
TYPED_TEST(ElementMatrixTest, SingleIdentityChildGivesTheWeightGramMatrix) {
    using Operator = typename TypeParam::Operator;
    constexpr int N = TypeParam::N;
    for (int slot = 0; slot < 8; ++slot) {
        Operator restriction;
        restriction.childEntries = {childList<Operator>({{0, slot}})};
        restriction.childCounts = {1};
        typename TypeParam::Matrix fine, coarse;
        fine.assign(1, typename TypeParam::Matrix::Block());
        for (int a = 0; a < N; ++a)
            for (int b = 0; b < N; ++b) fine[0][a][b] = a == b ? 1 : 0;
        ASSERT_TRUE(coarsenElementMatrices(restriction, fine, coarse, 1, consoleSink()));
        for (int A = 0; A < N; ++A)
            for (int A2 = 0; A2 < N; ++A2) {
                double gram = 0;
                for (int b = 0; b < N; ++b)
                    gram += double(Operator::twoScaleWeights[A][slot][b]) * Operator::twoScaleWeights[A2][slot][b];
                ASSERT_NEAR(double(coarse[0][A][A2]), gram, TypeParam::tolerance) << slot << " " << A << " " << A2;
            }
    }
}

TYPED_TEST(ElementMatrixTest, ChildWithoutFineBlockIsReportedAndLeavesCoarseUnchanged) {
    typename TypeParam::Matrix fine, coarse;
    fillSymmetric(fine, fineElements - 1, 3);  // element 6 is missing
    // Two blocks of known content, where a successful run would leave three, so that both a resize
    // and a write would show.
    fillSymmetric(coarse, 2, 4);
    const auto before = coarse;
    mcflow::CollectingSink sink;
    EXPECT_FALSE(coarsenElementMatrices(this->restriction, fine, coarse, 2, sink));
    // Exactly one message is expected. Element 6 belongs to the third family, hence coarse element
    // 2, and the 6 blocks present are those of elements 0 to 5.
    EXPECT_EQ(sink.errors(),
              std::vector<std::string>{
                  "[Error] Child element 6 of coarse element 2 has no fine element matrix (6 blocks)\n"});
    // Has to come before the loop, which indexes before by the size of coarse.
    ASSERT_EQ(coarse.size(), before.size());
    for (size_t P = 0; P < coarse.size(); ++P)
        for (int a = 0; a < TypeParam::N; ++a)
            for (int b = 0; b < TypeParam::N; ++b) ASSERT_EQ(coarse[P][a][b], before[P][a][b]);
}

TYPED_TEST(ElementMatrixTest, EachPairOfLocalFunctionsHasOneStoredValue) {
    using Block = typename TypeParam::Matrix::Block;
    using Real = typename TypeParam::Real;
    constexpr int N = TypeParam::N;
    // Rules out padding and a second triangle: N = 8 gives 36 values instead of 64.
    static_assert(sizeof(Block) == sizeof(Real) * N * (N + 1) / 2, "a block holds one triangle");
    // Counts how many pairs with a <= b land on each stored index. Ones throughout mean that the
    // packing leaves no gap and no two pairs collide.
    std::vector<int> owners(size_t(Block::packedCount), 0);
    Block block{};
    for (int a = 0; a < N; ++a)
        for (int b = 0; b < N; ++b) {
            const int index = SymmetricPacking<N>::packedIndex(a, b);
            // The range checks are fatal because index is used on owners just below.
            ASSERT_GE(index, 0);
            ASSERT_LT(index, Block::packedCount);
            // The lookup table and the computed index must agree, or code using one would read
            // values that code using the other stored elsewhere.
            EXPECT_EQ(int(symmetricPackingTable<N>.at[a][b]), index);
            EXPECT_EQ(SymmetricPacking<N>::packedIndex(b, a), index);
            if (a <= b) owners[size_t(index)]++;
            // The value has to be read back at once: (b, a) shares the storage and overwrites it
            // later. With N = 8, (1, 2) writes 10 and (2, 1) then replaces it with 17.
            block(a, b) = Real(a * N + b);
            // Written as (a, b), read as either.
            EXPECT_EQ(block[a][b], Real(a * N + b));
            EXPECT_EQ(block[b][a], Real(a * N + b));
        }
    for (int owner : owners) EXPECT_EQ(owner, 1);
}

}  // namespace
