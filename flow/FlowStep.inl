// Flow step bodies.


template <class Real>
StepWeights flowStepWeights(float stepSize)
{
    const double inverseStep = double(Real(1.0 / double(stepSize)));
    return StepWeights{inverseStep, 1.0, inverseStep, 0.0};
}

template <class Real>
ResidualNorms residualNorms(const Vector<Point4<Real>>& x, const Vector<Point4<Real>>& b,
                            const Vector<Point4<Real>>& y)
{
    ResidualNorms norms;
    const size_t count = b.dim;
    if (x.dim < count || y.dim < count) return norms;
    for (size_t i = 0; i < count; i++) {
        norms.solution += double(x[i].squareNorm());
        norms.rightHandSide += double(b[i].squareNorm());
        norms.residual += double((b[i] - y[i]).squareNorm());
    }
    return norms;
}

