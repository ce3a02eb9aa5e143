#pragma once
// The four components of a Point4 in 16-byte vector registers (one for float,
// two for double), and the row kernels of the solver on them. Each component
// gets exactly the operations, in exactly the order, of the scalar code (the
// build contracts no multiply-add), so results are the same bit for bit; one
// instruction just does several components.

#include "linalg/MatrixEntry.h"
#include "linalg/Point4.h"
#include "linalg/SparseMatrix.h"

template <class Real>
struct PointLanes {
    typedef Real Half __attribute__((vector_size(16)));
    static constexpr int halves = int(4 * sizeof(Real) / 16);
    // Whether independent rows are best formed two at a time (subtractRows,
    // rowProducts): with one register per point there are registers to spare.
    static constexpr bool pairsRows = halves == 1;
    Half half[halves];

    static PointLanes zero()
    {
        PointLanes result;
        for (int h = 0; h < halves; h++) result.half[h] = Half{};
        return result;
    }
    // Half by half, so that the compiler keeps each half in a register.
    static PointLanes load(const Point4<Real>& p)
    {
        PointLanes v;
        const char* bytes = static_cast<const char*>(static_cast<const void*>(&p));
        for (int h = 0; h < halves; h++) __builtin_memcpy(&v.half[h], bytes + 16 * h, 16);
        return v;
    }
    void store(Point4<Real>& p) const
    {
        char* bytes = static_cast<char*>(static_cast<void*>(&p));
        for (int h = 0; h < halves; h++) __builtin_memcpy(bytes + 16 * h, &half[h], 16);
    }

    PointLanes operator-(const PointLanes& other) const
    {
        PointLanes result;
        for (int h = 0; h < halves; h++) result.half[h] = half[h] - other.half[h];
        return result;
    }
    PointLanes operator*(Real s) const
    {
        PointLanes result;
        for (int h = 0; h < halves; h++) result.half[h] = half[h] * s;
        return result;
    }
    // this += other.
    void add(const PointLanes& other)
    {
        for (int h = 0; h < halves; h++) half[h] += other.half[h];
    }
    // this += s * other.
    void addScaled(Real s, const PointLanes& other)
    {
        for (int h = 0; h < halves; h++) half[h] += s * other.half[h];
    }
    // this -= s * other.
    void subtractScaled(Real s, const PointLanes& other)
    {
        for (int h = 0; h < halves; h++) half[h] -= s * other.half[h];
    }
};

// Double points as four plain components: two 16-byte halves per point leave
// the compiler spilling them, while its own code for the scalar form is faster.
template <>
struct PointLanes<double> {
    double x, y, z, w;
    static constexpr bool pairsRows = false;

    static PointLanes zero() { return PointLanes{0, 0, 0, 0}; }
    static PointLanes load(const Point4<double>& p) { return PointLanes{p.x, p.y, p.z, p.w}; }
    void store(Point4<double>& p) const
    {
        p.x = x;
        p.y = y;
        p.z = z;
        p.w = w;
    }
    PointLanes operator-(const PointLanes& o) const { return PointLanes{x - o.x, y - o.y, z - o.z, w - o.w}; }
    PointLanes operator*(double s) const { return PointLanes{x * s, y * s, z * s, w * s}; }
    void add(const PointLanes& o)
    {
        x += o.x;
        y += o.y;
        z += o.z;
        w += o.w;
    }
    void addScaled(double s, const PointLanes& o)
    {
        x += s * o.x;
        y += s * o.y;
        z += s * o.z;
        w += s * o.w;
    }
    void subtractScaled(double s, const PointLanes& o)
    {
        x -= s * o.x;
        y -= s * o.y;
        z -= s * o.z;
        w -= s * o.w;
    }
};

// start - sum value * x[column - base] over the stored entries of the row, in
// entry order (the relaxation rows, whose columns are all valid).
template <class Real>
inline PointLanes<Real> subtractRow(const SparseMatrix<Real, int>& A, int row, const Point4<Real>* x, int base,
                                    PointLanes<Real> start)
{
    const MatrixEntry<Real, int>* entry = A.rowEntries[row];
    for (const MatrixEntry<Real, int>* last = entry + A.rowSizes[row]; entry != last; ++entry)
        start.subtractScaled(entry->value, PointLanes<Real>::load(x[entry->column - base]));
    return start;
}

// sum value * x[column - base] over the entries of the row with a column of 0
// or more, in entry order, from zero (as multiplyPoints forms it).
template <class Real>
inline PointLanes<Real> rowProduct(const SparseMatrix<Real, int>& A, int row, const Point4<Real>* x, int base)
{
    PointLanes<Real> sum = PointLanes<Real>::zero();
    const MatrixEntry<Real, int>* entry = A.rowEntries[row];
    for (const MatrixEntry<Real, int>* last = entry + A.rowSizes[row]; entry != last; ++entry)
        if (entry->column >= 0) sum.addScaled(entry->value, PointLanes<Real>::load(x[entry->column - base]));
    return sum;
}

// Two rows' subtractRow at once: the rows' chains of dependent subtractions
// are independent of each other, so interleaving them keeps the processor
// busy while each waits for its previous result; each row still subtracts its
// entries in entry order.
template <class Real>
inline void subtractRows(const SparseMatrix<Real, int>& A, int row0, int row1, const Point4<Real>* x, int base,
                         PointLanes<Real>& value0, PointLanes<Real>& value1)
{
    const MatrixEntry<Real, int>* entry0 = A.rowEntries[row0];
    const MatrixEntry<Real, int>* entry1 = A.rowEntries[row1];
    const MatrixEntry<Real, int>* last0 = entry0 + A.rowSizes[row0];
    const MatrixEntry<Real, int>* last1 = entry1 + A.rowSizes[row1];
    for (; entry0 != last0 && entry1 != last1; ++entry0, ++entry1) {
        value0.subtractScaled(entry0->value, PointLanes<Real>::load(x[entry0->column - base]));
        value1.subtractScaled(entry1->value, PointLanes<Real>::load(x[entry1->column - base]));
    }
    for (; entry0 != last0; ++entry0) value0.subtractScaled(entry0->value, PointLanes<Real>::load(x[entry0->column - base]));
    for (; entry1 != last1; ++entry1) value1.subtractScaled(entry1->value, PointLanes<Real>::load(x[entry1->column - base]));
}

// Two rows' rowProduct at once, interleaved as in subtractRows.
template <class Real>
inline void rowProducts(const SparseMatrix<Real, int>& A, int row0, int row1, const Point4<Real>* x, int base,
                        PointLanes<Real>& sum0, PointLanes<Real>& sum1)
{
    sum0 = PointLanes<Real>::zero();
    sum1 = PointLanes<Real>::zero();
    const MatrixEntry<Real, int>* entry0 = A.rowEntries[row0];
    const MatrixEntry<Real, int>* entry1 = A.rowEntries[row1];
    const MatrixEntry<Real, int>* last0 = entry0 + A.rowSizes[row0];
    const MatrixEntry<Real, int>* last1 = entry1 + A.rowSizes[row1];
    for (; entry0 != last0 && entry1 != last1; ++entry0, ++entry1) {
        if (entry0->column >= 0) sum0.addScaled(entry0->value, PointLanes<Real>::load(x[entry0->column - base]));
        if (entry1->column >= 0) sum1.addScaled(entry1->value, PointLanes<Real>::load(x[entry1->column - base]));
    }
    for (; entry0 != last0; ++entry0)
        if (entry0->column >= 0) sum0.addScaled(entry0->value, PointLanes<Real>::load(x[entry0->column - base]));
    for (; entry1 != last1; ++entry1)
        if (entry1->column >= 0) sum1.addScaled(entry1->value, PointLanes<Real>::load(x[entry1->column - base]));
}
