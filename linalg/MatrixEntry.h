#pragma once
// One stored entry of a sparse-matrix row. Rows are plain arrays of these
// records, so the layout is part of the interface: the value follows the column
// directly, with 4-byte alignment, which makes an entry 8 bytes for float and
// 12 bytes for double (rows of double matrices are a third smaller than with
// natural alignment, and the device copies rows byte for byte).
//
// Read a double value by copy (Real v = entry.value): a reference bound to it
// is misaligned, which the undefined-behaviour sanitizer reports.
//
// A column of -1 marks an entry that every matrix operation skips (the vertex
// evaluation matrix keeps such entries for basis functions that do not exist).

#pragma pack(push, 4)
template <class Real, class Index>
struct MatrixEntry {
    Index column;
    Real value;

    // Leaves both fields undefined, like the malloc'd rows that hold entries.
    MatrixEntry() = default;
    MatrixEntry(Index column, Real value) : column(column), value(value) {}
};
#pragma pack(pop)

static_assert(sizeof(MatrixEntry<float, int>) == 8, "a float entry is {int, float} without padding");
static_assert(sizeof(MatrixEntry<double, int>) == 12, "a double entry is {int, double} without padding");
static_assert(alignof(MatrixEntry<double, int>) == 4, "double entries are 4-byte aligned");
