// Flow step bodies.


template <class Real>
StepWeights flowStepWeights(float stepSize)
{
    const double inverseStep = double(Real(1.0 / double(stepSize)));
    return StepWeights{inverseStep, 1.0, inverseStep, 0.0};
}

template <class Real>
Bdf2Step bdf2Step(float stepSize, double ratio)
{
    const double inverseStep = 1.0 / double(stepSize);
    Bdf2Step step;
    step.weights = StepWeights{double(Real((1 + 2 * ratio) / (1 + ratio) * inverseStep)), 1.0,
                               double(Real(inverseStep)), 0.0};
    step.sourceCurrent = 1 + ratio;
    step.sourcePrevious = -ratio * ratio / (1 + ratio);
    step.extrapolatedCurrent = 1 + ratio;
    step.extrapolatedPrevious = -ratio;
    return step;
}

template <class Real>
TwoStepCombinations<Real> bdf2Combinations(const Bdf2Step& step, const Vector<Point4<Real>>& previous,
                                           std::vector<double>& keptAreas, double keptAreaScale)
{
    TwoStepCombinations<Real> combinations;
    combinations.previous = &previous;
    combinations.sourceCurrent = Real(step.sourceCurrent);
    combinations.sourcePrevious = Real(step.sourcePrevious);
    combinations.sampleAreas = keptAreas.data();
    combinations.sampleAreaCount = keptAreas.size();
    combinations.extrapolateAreas = true;
    combinations.areaCurrent = step.extrapolatedCurrent;
    combinations.areaPrevious = step.extrapolatedPrevious * keptAreaScale;
    return combinations;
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

