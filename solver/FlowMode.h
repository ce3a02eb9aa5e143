#pragma once
// The three variants of the flow. They differ only in how an integration
// sample weighs mass and stiffness: plain uses the current surface's area and
// metric, conformal the current area with the reference (unit-cube) gradient
// product, authalic the reference area for the mass and, for the stiffness,
// the current metric's adjugate on the reference area over the squared ratio
// of the current to the reference area. The authalic stiffness is the
// reference area with the inverse metric wherever the surface has only been
// scaled since the start, so there the flow is mean-curvature flow (a
// sphere keeps R^2 = R0^2 - 4t); where the samples' areas have come to differ,
// its tangential motion carries samples into the stretched places and out of
// the squeezed ones, which evens the areas out and holds the parametrization
// authalic up to scale. (With the inverse metric itself the tangential motion
// runs the other way, into the squeezed places, and the spread of the areas
// doubles every step.)

namespace mcflow {

enum class FlowMode : int {
    Plain = 0,
    Conformal = 1,
    Authalic = 2,
};

// The mode of the two option switches; conformal wins when both are set.
inline FlowMode flowModeOf(bool conformal, bool authalic) {
    if (conformal) return FlowMode::Conformal;
    if (authalic) return FlowMode::Authalic;
    return FlowMode::Plain;
}

}  // namespace mcflow
