/*
 * Checks the sparse products and the transpose against slow dense references. The tests build rows
 * of column and value pairs, turn the same rows into both a sparse and a dense matrix, run the
 * sparse routine and compare its result entry by entry with the dense one. Small hand-made
 * matrices cover what random ones would rarely hit: skipped entries with a negative column, zeros,
 * NaN, sums that cancel and sizes that do not match. An operator that computes its entries when
 * asked goes through the same routines, to show that they need only the iterator interface and no
 * stored rows.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "linalg/MatrixProducts.h"
#include "tests/linalg/LinalgReference.h"

namespace {

// A tolerance of 0 asks for exact equality. The ASSERT lines leave only this helper, so after a
// size mismatch the calling test still runs on; within the helper they keep the loops from
// indexing expected beyond its size.
void expectDenseNear(const DenseMatrix& actual, const DenseMatrix& expected, double tolerance, const std::string& what)
{
    ASSERT_EQ(actual.rows, expected.rows) << what;
    ASSERT_EQ(actual.columns, expected.columns) << what;
    for (int i = 0; i < actual.rows; i++)
        for (int j = 0; j < actual.columns; j++)
            EXPECT_NEAR(actual.at(i, j), expected.at(i, j), tolerance) << what << " at " << i << ", " << j;
}

// A tridiagonal operator whose entries are made on the fly and handed out by
// value, the way element operators present themselves: row i couples i - 1,
// i and i + 1 with -1, 2, -1 (the ends have the out-of-range neighbour as a
// skipped entry).
struct OnTheFlyIterator {
    // position runs from 0 to 2 over the left neighbour, the diagonal and the right neighbour; 3
    // is the end position.
    int row, position;
    // Both fields are compared, so iterators of different rows never match; a loop has to pair
    // rowBegin and rowEnd of the same row.
    bool operator==(const OnTheFlyIterator& o) const { return row == o.row && position == o.position; }
    bool operator!=(const OnTheFlyIterator& o) const { return !(*this == o); }
    OnTheFlyIterator& operator++()
    {
        position++;
        return *this;
    }
    // The entry is a temporary, so code that walks this operator cannot keep a pointer or
    // reference into a row.
    MatrixEntry<double, int> operator*() const { return MatrixEntry<double, int>(columnOf(), position == 1 ? 2.0 : -1.0); }
    int columnOf() const;
    // Shared by all iterators and read by columnOf to find the right-hand end of the matrix.
    static int size;
};
int OnTheFlyIterator::size = 0;
int OnTheFlyIterator::columnOf() const
{
    // With size 6, row 0 at position 0 gives -1 and row 5 at position 2 gives 6; both come back as
    // -1, the mark of a skipped entry. Row 2 gives columns 1, 2 and 3.
    const int column = row - 1 + position;
    return column < 0 || column >= size ? -1 : column;
}

// The operator stores no entries and keeps its dimension in the iterator's static size.
// Constructing a second one with another n therefore changes the first as well, so a test should
// use one size at a time.
class TridiagonalOperator : public SparseMatrixInterface<double, OnTheFlyIterator> {
public:
    explicit TridiagonalOperator(int n) { OnTheFlyIterator::size = n; }
    OnTheFlyIterator rowBegin(int row) const override { return {row, 0}; }
    OnTheFlyIterator rowEnd(int row) const override { return {row, 3}; }
    size_t rowCount() const override { return size_t(OnTheFlyIterator::size); }
    // Counts the skipped neighbour of the end rows too, which keeps it equal to the distance from
    // rowBegin to rowEnd.
    size_t rowSize(size_t) const override { return 3; }
};

}  // namespace

TEST(LinalgTranspose, MatchesTheDenseTransposeAndDropsSkippedEntries)
{
    // The output gets its row count from the largest column in use, so the check for 17 rows below
    // also needs these random rows to have an entry in column 16.
    const SparseRows rows = randomSparseRows(23, 17, 6, 7u);
    const SparseMatrix<double, int> a = sparseFrom<double>(rows);
    SparseMatrix<double, int> t;
    ASSERT_TRUE(transpose(a, t));
    ASSERT_EQ(t.rows, 17);
    const DenseMatrix reference = denseFrom(rows, 17);
    DenseMatrix expected(17, 23);
    for (int i = 0; i < 23; i++)
        for (int j = 0; j < 17; j++) expected.at(j, i) = reference.at(i, j);
    // Transposing only moves values and does no arithmetic, so the tolerance can be 0.
    expectDenseNear(denseFrom(t, 23), expected, 0, "transpose");

    // Skipped entries vanish, and each output row lists its source rows in increasing order.
    size_t kept = 0;
    for (const auto& row : rows)
        for (const RowEntry& e : row) kept += e.column >= 0;
    // Comparing the totals shows that entries are neither lost nor merged: two entries of one row
    // in the same column stay two entries. That is also why the order check allows equal
    // neighbours.
    size_t stored = 0;
    for (int k = 0; k < t.rows; k++) {
        stored += size_t(t.rowSizes[k]);
        for (int p = 1; p < t.rowSizes[k]; p++) EXPECT_LE(t.rowEntries[k][p - 1].column, t.rowEntries[k][p].column);
    }
    EXPECT_EQ(stored, kept);
}

TEST(LinalgTranspose, HasAsManyRowsAsTheLargestColumnPlusOne)
{
    struct Case { const char* name; SparseRows rows; int expectedRows; };
    // The expected count is the largest column plus one. In the last case the columns are 1, 4 and
    // -1, which gives 4 + 1 = 5; with no column of 0 or more the count is 0, however many rows the
    // input has.
    const Case cases[] = {
        {"no rows", {}, 0},
        {"rows without entries", {{}, {}}, 0},
        {"only skipped entries", {{{-1, 3.0}}, {{-1, 1.0}}}, 0},
        {"largest column 4", {{{1, 1.0}}, {{4, 2.0}, {-1, 5.0}}}, 5},
    };
    for (const Case& c : cases) {
        SparseMatrix<float, int> t;
        // Starting from 7 rows, a number no case expects, shows that transpose replaces the old
        // size of its output.
        t.resize(7);
        EXPECT_TRUE(transpose(sparseFrom<float>(c.rows), t)) << c.name;
        EXPECT_EQ(t.rows, c.expectedRows) << c.name;
        EXPECT_EQ(columnCount(sparseFrom<float>(c.rows)), c.expectedRows) << c.name;
    }
}

TEST(LinalgMultiplyMatrices, MatchesTheDenseProductForAnyThreadCount)
{
    const SparseRows rowsA = randomSparseRows(40, 31, 7, 11u);
    const SparseRows rowsB = randomSparseRows(31, 26, 5, 12u);
    const DenseMatrix expected = denseProduct(denseFrom(rowsA, 31), denseFrom(rowsB, 26));
    const SparseMatrix<double, int> a = sparseFrom<double>(rowsA);
    const SparseMatrix<double, int> b = sparseFrom<double>(rowsB);
    // The expected product is computed once, outside the loop, so each thread count is held to the
    // same reference.
    for (int threads : {1, 3, 0}) {
        SparseMatrix<double, int> product;
        ASSERT_TRUE(multiplyMatrices(a, b, product, threads));
        ASSERT_EQ(product.rows, 40);
        expectDenseNear(denseFrom(product, 26), expected, 1e-12, "threads " + std::to_string(threads));
        for (int i = 0; i < product.rows; i++) {
            // The dense comparison alone might not notice a column stored twice in a row, so each
            // column is ticked off here. The range check has to come first, because the column is
            // then used as an index into seen.
            std::vector<bool> seen(26, false);
            for (int p = 0; p < product.rowSizes[i]; p++) {
                const int column = product.rowEntries[i][p].column;
                ASSERT_TRUE(column >= 0 && column < 26);
                EXPECT_FALSE(seen[size_t(column)]) << "column " << column << " twice in row " << i;
                seen[size_t(column)] = true;
            }
        }
    }

    // In float the sums are formed in float.
    SparseMatrix<float, int> productF;
    // Float sums are compared with the double reference, hence the wider tolerance of 1e-4 instead
    // of 1e-12.
    ASSERT_TRUE(multiplyMatrices(sparseFrom<float>(rowsA), sparseFrom<float>(rowsB), productF, 2));
    expectDenseNear(denseFrom(productF, 26), expected, 1e-4, "float");
}

TEST(LinalgMultiplyMatrices, SortedAccumulatorGivesTheSameSumsInColumnOrder)
{
    // Both accumulators add each column's products in the order they are made,
    // so the sums agree bit for bit; only the order of the entries differs.
    const SparseMatrix<float, int> a = sparseFrom<float>(randomSparseRows(30, 20, 8, 31u));
    const SparseMatrix<float, int> b = sparseFrom<float>(randomSparseRows(20, 25, 8, 32u));
    SparseMatrix<float, int> hashed, sorted;
    // The two runs also use different thread counts, so equal results show that the split of the
    // work does not affect the sums.
    ASSERT_TRUE(linalg_detail::multiplyMatricesWith<linalg_detail::HashRowAccumulator>(a, b, hashed, 2));
    ASSERT_TRUE(linalg_detail::multiplyMatricesWith<linalg_detail::SortedRowAccumulator>(a, b, sorted, 3));
    ASSERT_EQ(hashed.rows, sorted.rows);
    for (int i = 0; i < hashed.rows; i++) {
        ASSERT_EQ(hashed.rowSizes[i], sorted.rowSizes[i]) << "row " << i;
        // NaN marks the columns that the hashed row does not have. It compares unequal to
        // everything, so a sorted entry in such a column fails. With equal row sizes and strictly
        // increasing sorted columns, passing means that both rows hold the same set of columns.
        std::vector<float> byColumn(25, std::nanf(""));
        for (int p = 0; p < hashed.rowSizes[i]; p++)
            byColumn[size_t(hashed.rowEntries[i][p].column)] = hashed.rowEntries[i][p].value;
        for (int p = 0; p < sorted.rowSizes[i]; p++) {
            if (p > 0) {
                EXPECT_LT(sorted.rowEntries[i][p - 1].column, sorted.rowEntries[i][p].column);
            }
            EXPECT_EQ(float(sorted.rowEntries[i][p].value), byColumn[size_t(sorted.rowEntries[i][p].column)]);
        }
    }
}

TEST(LinalgMultiplyMatrices, SkipsZeroEntriesButKeepsSumsThatCancel)
{
    // Row 0 meets B only through zeros; row 1 cancels to 0 in column 0; row 2
    // reaches column 1 through a NaN, which is not skipped.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Traced through the first product: row 0 drops 0.0 * 2 and 3 * 0.0 and keeps 3 * -2 = -6 in
    // column 0. Row 1 forms 1 * 2 + 1 * -2 = 0 in column 0 and keeps it, because zeros are skipped
    // among the factors and not among the sums.
    const SparseMatrix<double, int> a = sparseFrom<double>({{{0, 0.0}, {1, 3.0}}, {{0, 1.0}, {1, 1.0}}, {{1, nan}}});
    const SparseMatrix<double, int> b = sparseFrom<double>({{{0, 2.0}, {-1, 9.0}}, {{0, -2.0}, {1, 0.0}}, {{1, 5.0}}});
    // The NaN comes from row 2 of a. Against this matrix it meets 0.0 in column 0, which is
    // skipped, and 4.0 in column 1, so one NaN entry remains.
    const SparseMatrix<double, int> bWithNan = sparseFrom<double>({{{0, 2.0}}, {{0, 0.0}, {1, 4.0}}});
    SparseMatrix<double, int> product;
    ASSERT_TRUE(multiplyMatrices(a, b, product, 2));
    ASSERT_EQ(product.rows, 3);
    ASSERT_EQ(product.rowSizes[0], 1);
    EXPECT_EQ(product.rowEntries[0][0].column, 0);
    EXPECT_EQ(double(product.rowEntries[0][0].value), -6.0);
    ASSERT_EQ(product.rowSizes[1], 1);
    EXPECT_EQ(product.rowEntries[1][0].column, 0);
    EXPECT_EQ(double(product.rowEntries[1][0].value), 0.0);

    // A row whose factors are all zero still exists in the product, with size 0. The output is
    // reused from the 3-row result above and has to shrink to 1 row.
    SparseMatrix<double, int> zeros = sparseFrom<double>({{{0, 0.0}, {1, 0.0}}});
    ASSERT_TRUE(multiplyMatrices(zeros, b, product, 1));
    ASSERT_EQ(product.rows, 1);
    EXPECT_EQ(product.rowSizes[0], 0);

    ASSERT_TRUE(multiplyMatrices(a, bWithNan, product, 1));
    ASSERT_EQ(product.rowSizes[2], 1);
    EXPECT_EQ(product.rowEntries[2][0].column, 1);
    EXPECT_TRUE(std::isnan(product.rowEntries[2][0].value));
}

TEST(LinalgMultiplyMatrices, RefusesOperandsOfMismatchedSizeAndLeavesTheOutputAlone)
{
    // A refers to column 3 (4 columns) while B has only 3 rows.
    const SparseMatrix<float, int> a = sparseFrom<float>({{{3, 1.0}}, {{0, 1.0}}});
    // The largest column here is 4 and the empty last row still counts, which gives the 3 x 5 in
    // the message.
    const SparseMatrix<float, int> b = sparseFrom<float>({{{0, 1.0}}, {{4, 1.0}}, {}});
    // The output holds a recognizable 7 beforehand, so a refused call that cleared or resized it
    // would show up.
    SparseMatrix<float, int> out = sparseFrom<float>({{{0, 7.0}}});
    testing::internal::CaptureStderr();
    EXPECT_FALSE(multiplyMatrices(a, b, out, 2));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[Error] Matrix sizes do not support multiplication 2 x 4 * 3 x 5\n");
    ASSERT_EQ(out.rows, 1);
    ASSERT_EQ(out.rowSizes[0], 1);
    EXPECT_EQ(double(out.rowEntries[0][0].value), 7.0f);
}

TEST(LinalgMultiplyMatrices, AcceptsOperatorsWhoseEntriesAreMadeOnTheFly)
{
    // Transpose of the tridiagonal operator times itself is the pentadiagonal
    // square of the 1D Laplacian: 5 (4 at the ends), -4, 1.
    const int n = 6;
    TridiagonalOperator laplacian(n);
    SparseMatrix<double, int> stored;
    ASSERT_TRUE(transpose(laplacian, stored));
    SparseMatrix<double, int> square;
    // The operator is symmetric, so multiplying it by its stored transpose squares it.
    ASSERT_TRUE(multiplyMatrices(laplacian, stored, square, 2));
    const DenseMatrix dense = denseFrom(square, n);
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++) {
            double expected = 0;
            // The diagonal is the sum of the squares of a row: 1 + 4 + 1 = 6 inside and 4 + 1 = 5
            // in the end rows, which have one neighbour. Next to it stands 2 * -1 + -1 * 2 = -4,
            // and two columns away -1 * -1 = 1. These are small integers, exact in double, so they
            // are compared for equality.
            if (i == j) expected = (i == 0 || i == n - 1) ? 5 : 6;
            if (std::abs(i - j) == 1) expected = -4;
            if (std::abs(i - j) == 2) expected = 1;
            EXPECT_EQ(dense.at(i, j), expected) << i << ", " << j;
        }

    std::vector<Point4<double>> x(n), y(n);
    for (int i = 0; i < n; i++) x[size_t(i)] = Point4<double>(1, i, i * i, -1);
    multiplyPoints(laplacian, x.data(), y.data(), 2, AccumulateMode::Assign);
    // Second differences of 1, i and i^2 vanish, 0 and 2 inside the range.
    for (int i = 1; i + 1 < n; i++) EXPECT_EQ(y[size_t(i)], Point4<double>(0, 0, -2, 0)) << i;
    // Row 0 has no left neighbour, so it yields 2 * x[0] - x[1] = 2 * (1, 0, 0, -1) - (1, 1, 1,
    // -1) = (1, -1, -1, -1).
    EXPECT_EQ(y[0], Point4<double>(1, -1, -1, -1));
}

TEST(LinalgMultiplyPoints, CombinesWithTheOutputByMode)
{
    const SparseRows rows = randomSparseRows(19, 13, 5, 21u);
    const DenseMatrix dense = denseFrom(rows, 13);
    const SparseMatrix<float, int> a = sparseFrom<float>(rows);
    std::vector<Point4<float>> x(13);
    for (int j = 0; j < 13; j++) x[size_t(j)] = Point4<float>(j * 0.5f, 1.0f - j, 2.0f, j * j * 0.125f);
    const Point4<float> start(10, -20, 30, -40);

    // Every mode is described by the one formula startFactor * old + productFactor * product;
    // Assign has startFactor 0, so the old output must leave no trace.
    struct Case { AccumulateMode mode; double startFactor, productFactor; };
    for (Case c : {Case{AccumulateMode::Add, 1, 1}, Case{AccumulateMode::Subtract, 1, -1},
                   Case{AccumulateMode::Assign, 0, 1}}) {
        for (int threads : {1, 4}) {
            // The output is refilled for each run, since Add and Subtract build on what is already
            // there.
            std::vector<Point4<float>> y(19, start);
            multiplyPoints(a, x.data(), y.data(), threads, c.mode);
            for (int i = 0; i < 19; i++) {
                double sum[4] = {0, 0, 0, 0};
                for (int j = 0; j < 13; j++) {
                    sum[0] += dense.at(i, j) * x[size_t(j)].x;
                    sum[1] += dense.at(i, j) * x[size_t(j)].y;
                    sum[2] += dense.at(i, j) * x[size_t(j)].z;
                    sum[3] += dense.at(i, j) * x[size_t(j)].w;
                }
                const float got[4] = {y[size_t(i)].x, y[size_t(i)].y, y[size_t(i)].z, y[size_t(i)].w};
                const float was[4] = {start.x, start.y, start.z, start.w};
                for (int k = 0; k < 4; k++)
                    EXPECT_NEAR(got[k], c.startFactor * was[k] + c.productFactor * sum[k], 1e-4)
                        << "mode " << int(c.mode) << " threads " << threads << " row " << i << " component " << k;
            }
        }
    }
}

TEST(LinalgMultiplyPoints, RowsWithoutEntriesAreZeroedOnlyByAssign)
{
    // Row 0 has no entries and row 1 only a skipped one; both must act alike, and column -1 must
    // not be used to index x. Row 2 contributes 2 * (1, 2, 3, 4) = (2, 4, 6, 8), so from a start
    // of 5 Add gives (7, 9, 11, 13) and Subtract (3, 1, -1, -3).
    const SparseMatrix<double, int> a = sparseFrom<double>({{}, {{-1, 4.0}}, {{0, 2.0}}});
    const Point4<double> x[1] = {Point4<double>(1, 2, 3, 4)};
    const Point4<double> start(5, 5, 5, 5);
    struct Case { AccumulateMode mode; Point4<double> emptyRow, filledRow; };
    for (Case c : {Case{AccumulateMode::Add, start, Point4<double>(7, 9, 11, 13)},
                   Case{AccumulateMode::Subtract, start, Point4<double>(3, 1, -1, -3)},
                   Case{AccumulateMode::Assign, Point4<double>(), Point4<double>(2, 4, 6, 8)}}) {
        Point4<double> y[3] = {start, start, start};
        multiplyPoints(a, x, y, 2, c.mode);
        EXPECT_EQ(y[0], c.emptyRow) << "mode " << int(c.mode);
        EXPECT_EQ(y[1], c.emptyRow) << "mode " << int(c.mode);
        EXPECT_EQ(y[2], c.filledRow) << "mode " << int(c.mode);
    }
}
