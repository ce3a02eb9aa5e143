#pragma once
// The time step as a flow step can use it: the implicit step weighs the mass
// by 1/tau, so only a finite step other than 0 gives a system to solve. The
// option is checked as given before the mesh is read, and again once a step
// in file units is converted by the mesh's scale, which can overflow or
// underflow single precision.

// Whether a step of this size weighs a solvable system: finite and neither 0
// nor -0.
bool usableStepSize(float stepSize);

// The option as given. Returns false, after a message on standard error, for
// a step size that is not usable.
bool stepSizeOptionAccepted(float stepSize);

// A step `given` in the units of the mesh `fileName` (largest extent `scale`)
// that became `normalized`. Returns false, after a message on standard error
// naming all of them, when the normalized step is not usable.
bool normalizedStepSizeAccepted(float given, float normalized, double scale, const char* fileName);
