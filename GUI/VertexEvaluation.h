#pragma once
// The per-frame evaluation of the working vertices from the current solution,
// on the CPU into the display positions and the vertex buffer, or on the
// device straight into the vertex buffer (DeviceEvaluation.h), and the device
// set-up the viewer runs once its window and GL state exist.

#include "GUI/DeviceEvaluation.h"
#include "GUI/ViewerState.h"

// Copies every part's current coefficients into the solution vector at the
// part's first index, on one thread per part (the gather a solve ends with).
template <class Real>
void gatherCoefficients(const EvaluationSources<Real>& sources);

// Sets displayPositions[v] to the sum of weight x (x, y, z) of the solution
// points of row v's first N entries, skipping weights that are not positive
// (NaN included) and entries without a coefficient; w is not used. The
// products are formed in Real and added in float. Covers the rows that have a
// display position; one thread per part.
template <class Real>
void evaluatePositions(const EvaluationSources<Real>& sources, std::vector<std::array<float, 3>>& displayPositions);

// The CPU path of a frame: gather, evaluatePositions, then rebuild the vertex
// buffer from the display positions (w = 1). Needs a GL context.
template <class Real>
void evaluateOnCpu(const EvaluationSources<Real>& sources, ViewerState& viewer);

// The one-time device set-up: binds the pickDevice() device to the GL context
// (ignoring a failure), creates the SDK timer, creates and registers the index
// and the vertex buffer, and uploads the evaluation arrays. Ends the process
// on any failure. Needs a GL context.
template <class Real>
void uploadEvaluationData(const EvaluationSources<Real>& sources, ViewerState& viewer, DeviceEvaluation& device);

#include "GUI/VertexEvaluation.inl"
