#pragma once
// Dense references for the sparse-matrix tests: a sparse matrix is described
// by its rows of {column, value} (column -1 for skipped entries), built into a
// SparseMatrix, and compared against plain dense arithmetic on the same rows.

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "linalg/SparseMatrix.h"

struct RowEntry {
    int column;
    double value;
};
using SparseRows = std::vector<std::vector<RowEntry>>;

template <class Real>
SparseMatrix<Real, int> sparseFrom(const SparseRows& rows)
{
    SparseMatrix<Real, int> m;
    m.resize(int(rows.size()));
    for (size_t i = 0; i < rows.size(); i++) {
        m.setRowSize(int(i), int(rows[i].size()));
        for (size_t p = 0; p < rows[i].size(); p++)
            m.rowEntries[i][p] = MatrixEntry<Real, int>(rows[i][p].column, Real(rows[i][p].value));
    }
    return m;
}

// Dense row-major matrix; entries with column -1 are dropped, repeats add up.
struct DenseMatrix {
    int rows = 0, columns = 0;
    std::vector<double> values;

    DenseMatrix(int rows, int columns) : rows(rows), columns(columns), values(size_t(rows) * columns, 0.0) {}
    double& at(int i, int j) { return values[size_t(i) * columns + j]; }
    double at(int i, int j) const { return values[size_t(i) * columns + j]; }
};

inline DenseMatrix denseFrom(const SparseRows& rows, int columns)
{
    DenseMatrix d(int(rows.size()), columns);
    for (size_t i = 0; i < rows.size(); i++)
        for (const RowEntry& e : rows[i])
            if (e.column >= 0) d.at(int(i), e.column) += e.value;
    return d;
}

template <class Real>
DenseMatrix denseFrom(const SparseMatrix<Real, int>& m, int columns)
{
    DenseMatrix d(m.rows, columns);
    for (int i = 0; i < m.rows; i++)
        for (int p = 0; p < m.rowSizes[i]; p++) {
            const MatrixEntry<Real, int>& e = m.rowEntries[i][p];
            EXPECT_GE(e.column, 0) << "row " << i;
            EXPECT_LT(e.column, columns) << "row " << i;
            if (e.column >= 0 && e.column < columns) d.at(i, e.column) += double(e.value);
        }
    return d;
}

inline DenseMatrix denseProduct(const DenseMatrix& a, const DenseMatrix& b)
{
    DenseMatrix p(a.rows, b.columns);
    for (int i = 0; i < a.rows; i++)
        for (int k = 0; k < a.columns; k++)
            for (int j = 0; j < b.columns; j++) p.at(i, j) += a.at(i, k) * b.at(k, j);
    return p;
}

// Random rows with distinct columns below `columns`, with some skipped
// entries (column -1), some exact zeros and some empty rows mixed in. The
// largest column is always used, so the column count is exactly `columns`.
inline SparseRows randomSparseRows(int rows, int columns, int perRow, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> value(-2.0, 2.0);
    SparseRows result(static_cast<size_t>(rows));
    for (int i = 0; i < rows; i++) {
        if (random() % 7 == 0) continue;
        std::vector<bool> used(size_t(columns), false);
        const int count = 1 + int(random() % unsigned(perRow));
        for (int p = 0; p < count; p++) {
            const int column = int(random() % unsigned(columns));
            if (used[size_t(column)]) continue;
            used[size_t(column)] = true;
            const unsigned kind = random() % 10;
            if (kind == 0)
                result[size_t(i)].push_back({-1, value(random)});
            else if (kind == 1)
                result[size_t(i)].push_back({column, 0.0});
            else
                result[size_t(i)].push_back({column, value(random)});
        }
    }
    result[0].push_back({columns - 1, 1.25});
    return result;
}
