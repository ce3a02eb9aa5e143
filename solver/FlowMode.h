#pragma once
// The three variants of the flow. They differ only in how an integration
// sample weighs mass and stiffness: plain uses the current surface's area and
// metric, conformal the current area with the reference (unit-cube) gradient
// product, authalic the reference area with the current metric.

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
