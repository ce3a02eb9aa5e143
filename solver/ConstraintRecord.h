#pragma once
// A degree of freedom held at a fixed value during a solve, with the row data
// the solve replaces while it runs and puts back afterwards.

#include "linalg/Point4.h"

template <class Real>
struct ConstraintRecord {
    int dof = 0;
    Point4<Real> value;
    Point4<Real> savedRightHandSide;
    Real savedDiagonal = Real(0);
    int savedRowSize = 0;
};
