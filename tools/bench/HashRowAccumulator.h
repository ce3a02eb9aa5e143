#pragma once
// The row accumulator the sparse product used before its dense one: a hash map
// from column to the column's position in the row. Kept for the product
// benchmark, which times it beside the library's accumulator on the same
// algorithm and checks that both give the very same rows.

#include <absl/container/flat_hash_map.h>

#include <vector>

#include "linalg/MatrixEntry.h"
#include "linalg/SparseMatrix.h"

// Columns are kept in the order they are first reached and each column's
// products are added in the order they are made, as the library's accumulator
// does, so the two agree entry for entry and bit for bit.
template <class Real>
class HashRowAccumulator {
public:
    // The hash map grows with the row, not with the column count.
    explicit HashRowAccumulator(int) {}

    void add(int column, Real product)
    {
        auto found = positions.try_emplace(column, int(columns.size()));
        if (found.second) {
            columns.push_back(column);
            values.push_back(product);
        } else {
            values[size_t(found.first->second)] += product;
        }
    }

    // Moves the accumulated row into row i of out and starts a new row.
    void flushInto(SparseMatrix<Real, int>& out, int i)
    {
        const int count = int(columns.size());
        out.setRowSize(i, count);
        MatrixEntry<Real, int>* row = out.rowEntries[i];
        for (int p = 0; p < count; p++) row[p] = MatrixEntry<Real, int>(columns[size_t(p)], values[size_t(p)]);
        positions.clear();
        columns.clear();
        values.clear();
    }

private:
    absl::flat_hash_map<int, int> positions;  // column -> index into columns and values
    std::vector<int> columns;
    std::vector<Real> values;
};
