#pragma once
// What the mean curvature of the current surface is formed from, in the
// flow's own discretization: per finest function j, (L x)_j, the stiffness of
// the current surface (the plain flow's, sqrt(det g) w g^-1 per sample)
// applied to the coefficients x, and (M 1)_j, the mass of the current surface
// (sqrt(det g) w per sample, without the step's diagonal floor) applied to
// the constant 1. On a closed surface (L x)_j = -integral of phi_j Delta x =
// integral of phi_j H n, and (M 1)_j is the integral of phi_j, so their
// ratio, read through a vertex's evaluation row, is a local average of the
// mean-curvature normal H n around the vertex.
//
// One pass over the samples, each formed as the assembly forms it: no
// element matrix and no solve. Every sum is formed in double.

#include <array>
#include <vector>

#include "base/MessageSink.h"
#include "solver/ElementIntegration.h"
#include "solver/FlowSolver.h"
#include "solver/ParentColouring.h"
#include "linalg/Point4.h"
#include "linalg/Vector.h"

// (L x)_j in the first three entries, (M 1)_j in the fourth.
using CurvatureSums = std::array<double, 4>;

// The sums of every finest function of the solver at the coefficients x
// (one per finest degree of freedom; `sums` is sized to them). Samples whose
// metric determinant is not a positive number add nothing (as the plain flow
// drops them). With a colouring that covers the finest elements the
// elements are taken one colour at a time on `threads` threads, each
// function's sums added in a fixed order: the same bits on any thread count;
// without one (a solver of one level) the elements are taken in order on one
// thread. Returns false, after an error and with `sums` empty, when the
// tracked elements, x and the finest level do not match.
template <class Real>
bool integrateCurvatureSums(const TrackingDataOf<Real>& trackingData, const FlowSolver<Real>& solver,
                            const ParentColouring& colouring, const Vector<Point4<Real>>& x, int threads,
                            std::vector<CurvatureSums>& sums, mcflow::MessageSink& sink);

// The sums of one element (fans of trackingData) on the surface of
// `geometry`, added into elementSums[a] for its local functions a.
template <class Real>
void addElementCurvatureSums(const TrackingDataOf<Real>& trackingData, int firstFan, int fanCount,
                             const ElementPoints<Real>& geometry,
                             CurvatureSums elementSums[SolverConfiguration<Real>::functionsPerElement]);

#include "solver/CurvatureIntegrals.inl"

extern template bool integrateCurvatureSums(const TrackingDataOf<float>&, const FlowSolver<float>&,
                                            const ParentColouring&, const Vector<Point4<float>>&, int,
                                            std::vector<CurvatureSums>&, mcflow::MessageSink&);
extern template bool integrateCurvatureSums(const TrackingDataOf<double>&, const FlowSolver<double>&,
                                            const ParentColouring&, const Vector<Point4<double>>&, int,
                                            std::vector<CurvatureSums>&, mcflow::MessageSink&);
