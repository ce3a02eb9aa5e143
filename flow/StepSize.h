#pragma once
// The time step as a flow step can use it: the implicit step weighs the mass
// by 1/tau, so only a finite step other than 0 gives a system to solve. The
// step is checked as given before the mesh is read, and again once a step
// in file units is converted by the mesh's scale, which can overflow or
// underflow single precision.

#include <string>

#include "base/MessageSink.h"

// Whether a step of this size weighs a solvable system: finite and neither 0
// nor -0.
bool usableStepSize(float stepSize);

// The step in single precision: infinite beyond its range (where the plain
// conversion is undefined).
float singlePrecisionStep(double stepSize);

// The step as given (in double, as the caller wrote it; the flow takes it in
// single precision). Returns false, after a message to the sink's errors
// that shows the value given (`setting`, e.g. "--stepSize 1e+300"), for a
// step size that is not usable in single precision.
bool stepSizeOptionAccepted(double stepSize, const std::string& setting, mcflow::MessageSink& sink);

// A step `given` in the units of the mesh `fileName` (largest extent `scale`)
// that became `normalized` (in double). Returns false, after a message to the
// sink's errors naming all of them, when the normalized step is not usable in
// single precision.
bool normalizedStepSizeAccepted(float given, double normalized, double scale, const char* fileName, mcflow::MessageSink& sink);

// The step in normalized units, in double: what normalizedStepSize rounds.
inline double normalizedStepSizeInDouble(float stepSize, double scale)
{
    return stepSize < 0 ? -double(stepSize) / (scale * scale) : double(stepSize);
}

// A negative step size is a step in the input file's units: the step in the
// normalized units of a mesh whose largest extent was `scale`. A positive one
// is returned as it is.
template <class Real>
float normalizedStepSize(float stepSize, Real scale)
{
    if (!(stepSize < 0)) return stepSize;
    // Time scales with the square of length under the flow.
    const Real step = -Real(stepSize) / (scale * scale);
    return float(step);
}
