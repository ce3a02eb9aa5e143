// The explicit instantiations of the flow layer: the primal configuration
// MeshOctree<float,1> and the dual one MeshOctree<double,0>.


#include "flow/FlowSystem.h"

// Generates the code of the flow templates for the two configurations, so that other sources can
// link against these signatures without having the template bodies in view. A use with another
// combination of types then needs its own line here, or the link fails.
template class FlowSystem<PrimalOctree>;
template class FlowSystem<DualOctree>;

template float normalizedStepSize(float, float);
template float normalizedStepSize(float, double);
// The parameter is a float in both configurations and so cannot tell them apart: the scalar type
// has to be named explicitly, here and by callers.
template StepWeights flowStepWeights<float>(float);
template StepWeights flowStepWeights<double>(float);
template Bdf2Step bdf2Step<float>(float, double);
template Bdf2Step bdf2Step<double>(float, double);
template TwoStepCombinations<float> bdf2Combinations(const Bdf2Step&, const Vector<Point4<float>>&,
                                                      std::vector<double>&, double);
template TwoStepCombinations<double> bdf2Combinations(const Bdf2Step&, const Vector<Point4<double>>&,
                                                       std::vector<double>&, double);
template ResidualNorms residualNorms(const Vector<Point4<float>>&, const Vector<Point4<float>>&,
                                     const Vector<Point4<float>>&);
template ResidualNorms residualNorms(const Vector<Point4<double>>&, const Vector<Point4<double>>&,
                                     const Vector<Point4<double>>&);
