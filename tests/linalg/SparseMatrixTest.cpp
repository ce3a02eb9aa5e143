/*
 * Pins down the storage rules of the sparse matrix and the vector that the products are built on.
 * A sparse matrix is in one of two states: rows with storage of their own, whose sizes can be set
 * one by one, or all rows packed into one block, whose sizes are fixed until the next resize. The
 * tests move matrices between these states and compare sizes, entries and row pointers before and
 * after. They also check that copies share no memory with their source.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>

#include "linalg/MatrixEntry.h"
#include "linalg/SparseMatrix.h"
#include "linalg/Vector.h"
#include "tests/linalg/LinalgReference.h"

namespace {

const char* const contiguousMessage = "Cannot set row/column size in contiguous-memory mode\n";

// Rows 0..3 of sizes 2, 0, 3, 1 with recognizable values 10 * row + position.
SparseMatrix<double, int> unevenRows()
{
    // The pairs are column and value. An empty row and a skipped entry with column -1 are included
    // on purpose: packing and copying have to carry both along unchanged.
    return sparseFrom<double>({{{0, 0}, {3, 1}}, {}, {{1, 20}, {-1, 21}, {2, 22}}, {{0, 30}}});
}

void expectSameEntries(const SparseMatrix<double, int>& a, const SparseMatrix<double, int>& b)
{
    // Stops the helper before the loops, which use the row count and row sizes of a to index b as
    // well.
    ASSERT_EQ(a.rows, b.rows);
    for (int i = 0; i < a.rows; i++) {
        ASSERT_EQ(a.rowSizes[i], b.rowSizes[i]) << "row " << i;
        for (int p = 0; p < a.rowSizes[i]; p++) {
            EXPECT_EQ(a.rowEntries[i][p].column, b.rowEntries[i][p].column) << "row " << i << " entry " << p;
            // The conversion gives the macro a temporary, since EXPECT_EQ takes its arguments by
            // reference and a packed double sits at offset 4 of its entry.
            EXPECT_EQ(double(a.rowEntries[i][p].value), double(b.rowEntries[i][p].value))
                << "row " << i << " entry " << p;
        }
    }
}

}  // namespace

TEST(LinalgMatrixEntry, ValueFollowsTheColumnWithoutPadding)
{
    // Rows are copied to the device byte for byte, so the layout is fixed.
    using FloatEntry = MatrixEntry<float, int>;
    using DoubleEntry = MatrixEntry<double, int>;
    EXPECT_EQ(offsetof(FloatEntry, value), 4u);
    EXPECT_EQ(offsetof(DoubleEntry, value), 4u);
    MatrixEntry<double, int> row[2] = {{1, 0.5}, {2, 0.25}};
    // A stride of 12 is 4 bytes of column plus 8 of value, so there is no padding between
    // neighbouring entries either.
    EXPECT_EQ(reinterpret_cast<const char*>(&row[1]) - reinterpret_cast<const char*>(&row[0]), 12);
}

TEST(LinalgSparseMatrix, ResizeMakesEmptyNullRowsAndReleasesTheOldOnes)
{
    SparseMatrix<float, int> m;
    EXPECT_EQ(m.rows, 0);
    EXPECT_EQ(m.rowCount(), 0u);
    EXPECT_FALSE(m.contiguous);
    EXPECT_EQ(m.rowSizes, nullptr);
    EXPECT_EQ(m.rowEntries, nullptr);

    m.resize(3);
    // Gives row 1 storage before the second resize; afterwards that row must be empty and null
    // like the others, so resize does not carry old rows over.
    m.setRowSize(1, 4);
    m.resize(5);
    ASSERT_EQ(m.rowCount(), 5u);
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(m.rowSize(size_t(i)), 0u);
        EXPECT_EQ(m.rowEntries[i], nullptr);
        // Two equal iterators make an empty range, so a loop over a null row ends without reading
        // anything.
        EXPECT_EQ(m.rowBegin(i), m.rowEnd(i));
    }
    m.resize(0);
    EXPECT_EQ(m.rowSizes, nullptr);
    EXPECT_EQ(m.rowEntries, nullptr);
}

TEST(LinalgSparseMatrix, SetRowSizeGivesZeroedEntriesAndIgnoresRowsOutsideTheMatrix)
{
    SparseMatrix<double, int> m;
    m.resize(2);
    testing::internal::CaptureStderr();
    m.setRowSize(0, 3);
    // With 2 rows the valid indices are 0 and 1, so -1 and 2 lie just outside on either side. Such
    // calls do nothing and print nothing, unlike those on a packed matrix, which report an error.
    m.setRowSize(-1, 5);
    m.setRowSize(2, 5);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(m.rowSizes[0], 3);
    for (int p = 0; p < 3; p++) {
        EXPECT_EQ(m.rowEntries[0][p].column, 0);
        EXPECT_EQ(double(m.rowEntries[0][p].value), 0.0);
    }
    EXPECT_EQ(m.rowSizes[1], 0);

    m.setRowSize(0, 0);
    EXPECT_EQ(m.rowSizes[0], 0);
    EXPECT_EQ(m.rowEntries[0], nullptr);
    // A negative count would make rowEnd lie before rowBegin.
    m.setRowSize(1, -4);
    EXPECT_EQ(m.rowSizes[1], 0);
    EXPECT_EQ(m.rowEntries[1], nullptr);
}

TEST(LinalgSparseMatrix, MakeContiguousPacksRowsInOrderIntoOneBlock)
{
    SparseMatrix<double, int> m = unevenRows();
    const SparseMatrix<double, int> original = unevenRows();
    m.makeContiguous();
    EXPECT_TRUE(m.contiguous);
    expectSameEntries(m, original);
    // Each row starts where the one before it ends. Sizes 2, 0, 3, 1 put the rows at offsets 0, 2,
    // 2 and 5, so the empty row 1 shares its address with row 2.
    for (int i = 0; i + 1 < m.rows; i++) EXPECT_EQ(m.rowEntries[i + 1], m.rowEntries[i] + m.rowSizes[i]) << i;

    // A second call changes nothing.
    const MatrixEntry<double, int>* block = m.rowEntries[0];
    m.makeContiguous();
    EXPECT_EQ(m.rowEntries[0], block);
    expectSameEntries(m, original);
}

TEST(LinalgSparseMatrix, ContiguousMatrixRefusesNewRowSizesUntilResized)
{
    SparseMatrix<double, int> m = unevenRows();
    m.makeContiguous();
    testing::internal::CaptureStderr();
    m.setRowSize(2, 7);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), contiguousMessage);
    // Compares with a freshly built matrix, to show that the refused call left sizes and entries
    // as they were.
    expectSameEntries(m, unevenRows());

    // resize is the way out of packed mode: it drops the block, and row sizes can be set again.
    m.resize(2);
    EXPECT_FALSE(m.contiguous);
    m.setRowSize(1, 2);
    EXPECT_EQ(m.rowSizes[1], 2);
}

TEST(LinalgSparseMatrix, MakeContiguousWorksWithoutEntries)
{
    struct Case { const char* name; int rows; };
    for (Case c : {Case{"no rows", 0}, Case{"empty rows", 4}}) {
        SparseMatrix<float, int> m;
        m.resize(c.rows);
        m.makeContiguous();
        // Packing switches the mode even when there is nothing to pack, so callers can rely on the
        // flag for an empty matrix.
        EXPECT_TRUE(m.contiguous) << c.name;
        for (int i = 0; i < c.rows; i++) EXPECT_EQ(m.rowBegin(i), m.rowEnd(i)) << c.name;
        m.resize(1);
        m.setRowSize(0, 1);
        EXPECT_EQ(m.rowSizes[0], 1) << c.name;
    }
}

TEST(LinalgSparseMatrix, ResizeContiguousLaysOutZeroedRowsAsPackingWould)
{
    struct Case { const char* name; std::vector<int> sizes; };
    // A negative size is stored as 0: {-4, 2, -1} becomes 0, 2, 0, with rows 0 and 1 both at the
    // start of the block and row 2 two entries further on.
    const Case cases[] = {{"uneven", {2, 0, 3, 1}},
                          {"negative sizes count as empty", {-4, 2, -1}},
                          {"no entries", {0, 0}},
                          {"no rows", {}}};
    for (const Case& c : cases) {
        SparseMatrix<double, int> m = unevenRows();  // storage to release first
        m.resizeContiguous(int(c.sizes.size()), c.sizes.data());
        ASSERT_EQ(m.rows, int(c.sizes.size())) << c.name;
        for (int i = 0; i < m.rows; i++) {
            ASSERT_EQ(m.rowSizes[i], std::max(c.sizes[size_t(i)], 0)) << c.name << " row " << i;
            for (int j = 0; j < m.rowSizes[i]; j++) {
                // Copied out: the packed entries' values are not aligned for binding.
                const int column = m[i][j].column;
                const double value = m[i][j].value;
                EXPECT_EQ(column, 0) << c.name;
                EXPECT_EQ(value, 0.0) << c.name;
            }
            if (i + 1 < m.rows) {
                EXPECT_EQ(m.rowEntries[i + 1], m.rowEntries[i] + m.rowSizes[i]) << c.name;
            }
        }
        // Without rows there is no rowEntries[0] to read and no row to resize, so the remaining
        // checks do not apply.
        if (m.rows == 0) continue;
        EXPECT_TRUE(m.contiguous) << c.name;
        // Packed already: a packing call keeps the block, and new row sizes are refused.
        const MatrixEntry<double, int>* block = m.rowEntries[0];
        m.makeContiguous();
        EXPECT_EQ(m.rowEntries[0], block) << c.name;
        testing::internal::CaptureStderr();
        m.setRowSize(0, 5);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), contiguousMessage) << c.name;
    }
}

TEST(LinalgSparseMatrix, LoweredRowSizeHidesTrailingEntriesAndSurvivesPacking)
{
    SparseMatrix<double, int> m = unevenRows();
    // Writing rowSizes directly shortens a row without touching its storage. Packing goes by the
    // lowered size: row 2 keeps its entries 20 and 21, entry 22 is left behind, and row 3 starts 2
    // entries after row 2.
    m.rowSizes[2] = 2;
    m.makeContiguous();
    ASSERT_EQ(m.rowSize(2), 2u);
    EXPECT_EQ(m.rowEntries[2][1].column, -1);
    EXPECT_EQ(m.rowEntries[3], m.rowEntries[2] + 2);
    EXPECT_EQ(double(m.rowEntries[3][0].value), 30.0);
}

TEST(LinalgSparseMatrix, CopiesAreDeepAndNotContiguous)
{
    SparseMatrix<double, int> source = unevenRows();
    source.makeContiguous();
    SparseMatrix<double, int> copied(source);
    SparseMatrix<double, int> assigned;
    assigned.resize(9);
    // The target already owns rows of another shape, which the assignment has to replace
    // completely.
    assigned.setRowSize(3, 3);
    assigned = source;
    for (const SparseMatrix<double, int>* copy : {&copied, &assigned}) {
        // The source is packed but its copies are not, so the row sizes of a copy can still be
        // changed.
        EXPECT_FALSE(copy->contiguous);
        expectSameEntries(*copy, source);
        EXPECT_NE(copy->rowEntries[0], source.rowEntries[0]);
    }
    copied.rowEntries[0][0].value = -1;
    EXPECT_EQ(double(source.rowEntries[0][0].value), 0.0);
    // Self-assignment must keep the entries; releasing the target's rows before reading the source
    // would lose them here.
    assigned = assigned;
    expectSameEntries(assigned, source);
}

TEST(LinalgVector, ResizeZeroFillsAndReallocatesOnlyOnAChangeOfSize)
{
    Vector<Point4<float>> v;
    EXPECT_EQ(v.data, nullptr);
    EXPECT_EQ(v.dim, 0u);
    v.resize(3);
    v[1] = Point4<float>(1, 2, 3, 4);
    Point4<float>* array = v.data;
    // An unchanged size keeps the array but still clears it: element 1 was set to (1, 2, 3, 4) and
    // must read as zero afterwards. Pointers to the data survive such a call, the values do not.
    v.resize(3);
    EXPECT_EQ(v.data, array);
    for (size_t i = 0; i < 3; i++) EXPECT_EQ(v[i], Point4<float>());

    v.resize(0);
    EXPECT_EQ(v.data, nullptr);
    EXPECT_EQ(v.dim, 0u);
    v.resize(2);
    // clear leaves the same state as resize(0): a null array and dimension 0.
    v.clear();
    EXPECT_EQ(v.data, nullptr);
    EXPECT_EQ(v.dim, 0u);
}

TEST(LinalgVector, CopiesAreDeep)
{
    Vector<double> a(4);
    a[2] = 5;
    Vector<double> b(a);
    Vector<double> c;
    c = a;
    // Each copy has to be unaffected by writes to another: b changes here, while a and c keep
    // their 5.
    b[2] = 1;
    EXPECT_EQ(a[2], 5.0);
    EXPECT_EQ(c[2], 5.0);
    EXPECT_NE(c.data, a.data);
}
