#pragma once
// What the mean curvature of the current surface is averaged from: per
// finest function j, the integrals over the current mesh of phi_j H_t and of
// phi_j, H_t a value per triangle (the divergence of the mesh's smooth normal
// field along it, formed by the caller). Each integral is the sum over the
// integration samples of the step's assembly (the samples of the finest
// cells) of the sample's weight times the area factor of its triangle (the
// current triangle's area over the tracked one's) times phi_j there: the
// discretization's own mass, on the current mesh. Their ratio, read through a
// vertex's evaluation row, is an average of H_t over the cells around the
// vertex.
//
// One pass over the samples, the function values only (no gradients, no
// metric, no element matrix, no solve). Every sum is formed in double.

#include <array>
#include <vector>

#include "base/MessageSink.h"
#include "solver/ElementIntegration.h"
#include "solver/FlowSolver.h"
#include "solver/ParentColouring.h"

// The integral of phi_j H_t in the first entry, of phi_j in the second.
using CurvatureSums = std::array<double, 2>;

// The sums of every finest function of the solver (one per finest degree of
// freedom; `sums` is sized to them), from triangleCurvature[t] and
// triangleAreaFactor[t] for every triangle t the tracked fans name. With a
// colouring that covers the finest elements the elements are taken one colour
// at a time on `threads` threads, each function's sums added in a fixed
// order: the same bits on any thread count; without one (a solver of one
// level) the elements are taken in order on one thread. Returns false, after
// an error and with `sums` empty, when the tracked elements, the triangles'
// values and the finest level do not match.
template <class Real>
bool integrateCurvatureSums(const TrackingDataOf<Real>& trackingData, const FlowSolver<Real>& solver,
                            const ParentColouring& colouring, const std::vector<double>& triangleCurvature,
                            const std::vector<double>& triangleAreaFactor, int threads,
                            std::vector<CurvatureSums>& sums, mcflow::MessageSink& sink);

// The sums of one element (fans of trackingData), added into elementSums[a]
// for its local functions a.
template <class Real>
void addElementCurvatureSums(const TrackingDataOf<Real>& trackingData, int firstFan, int fanCount,
                             const double* triangleCurvature, const double* triangleAreaFactor,
                             CurvatureSums elementSums[SolverConfiguration<Real>::functionsPerElement]);

#include "solver/CurvatureIntegrals.inl"

extern template bool integrateCurvatureSums(const TrackingDataOf<float>&, const FlowSolver<float>&,
                                            const ParentColouring&, const std::vector<double>&,
                                            const std::vector<double>&, int, std::vector<CurvatureSums>&,
                                            mcflow::MessageSink&);
extern template bool integrateCurvatureSums(const TrackingDataOf<double>&, const FlowSolver<double>&,
                                            const ParentColouring&, const std::vector<double>&,
                                            const std::vector<double>&, int, std::vector<CurvatureSums>&,
                                            mcflow::MessageSink&);
