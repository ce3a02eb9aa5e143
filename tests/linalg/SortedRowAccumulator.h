#pragma once
// A row accumulator for linalg_detail::multiplyMatricesWith that sums the
// products of one output row by sorting them by column: an independent way of
// forming the same sums, for the product tests and the product benchmark. It
// uses no test framework, so the benchmark can include it.
//
// The sort is stable, so every column's products are added in the order they
// were made, exactly as the library's accumulator adds them; the row comes out
// sorted by column.

#include <algorithm>
#include <vector>

#include "linalg/MatrixEntry.h"
#include "linalg/SparseMatrix.h"

template <class Real>
class SortedRowAccumulator {
public:
    // The column count is not needed: the products are sorted, not indexed.
    explicit SortedRowAccumulator(int) {}

    void add(int column, Real product) { products.push_back({column, product}); }

    void flushInto(SparseMatrix<Real, int>& out, int i)
    {
        std::stable_sort(products.begin(), products.end(),
                         [](const Product& a, const Product& b) { return a.column < b.column; });
        size_t count = 0;
        for (size_t p = 0; p < products.size(); p++) {
            if (count > 0 && products[count - 1].column == products[p].column)
                products[count - 1].value += products[p].value;
            else
                products[count++] = products[p];
        }
        out.setRowSize(i, int(count));
        MatrixEntry<Real, int>* row = out.rowEntries[i];
        for (size_t p = 0; p < count; p++) row[p] = MatrixEntry<Real, int>(products[p].column, products[p].value);
        products.clear();
    }

private:
    struct Product {
        int column;
        Real value;
    };
    std::vector<Product> products;
};
