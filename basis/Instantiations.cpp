// The explicit instantiations of the basis subsystem: the polynomial degrees
// the basis and its tables use, and the two B-spline function data.

#include "basis/FunctionData.h"
#include "basis/PiecewisePolynomial.h"

template struct FixedPolynomial<0>;
template struct FixedPolynomial<1>;
template struct FixedPolynomial<2>;
template struct FixedPolynomial<3>;
template struct FixedPolynomial<4>;

template class PiecewisePolynomial<0>;
template class PiecewisePolynomial<1>;
template class PiecewisePolynomial<2>;
template class PiecewisePolynomial<3>;
template class PiecewisePolynomial<4>;

template PiecewisePolynomial<0> PiecewisePolynomial<0>::operator*(const PiecewisePolynomial<0>&) const;
template PiecewisePolynomial<1> PiecewisePolynomial<0>::operator*(const PiecewisePolynomial<1>&) const;
template PiecewisePolynomial<2> PiecewisePolynomial<1>::operator*(const PiecewisePolynomial<1>&) const;
template PiecewisePolynomial<3> PiecewisePolynomial<1>::operator*(const PiecewisePolynomial<2>&) const;
template PiecewisePolynomial<4> PiecewisePolynomial<2>::operator*(const PiecewisePolynomial<2>&) const;

template class FunctionData<1, double>;
template class FunctionData<2, double>;
