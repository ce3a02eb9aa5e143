// The explicit instantiations of the application shell: the primal
// configuration MeshOctree<float,1> and the dual one MeshOctree<double,0>.

#include "app/FlowStep.h"
#include "app/MeshOutput.h"
#include "app/SetUp.h"
#include "app/Viewer.h"

#define MCFLOW_INSTANTIATE_APP(Octree)                                                               \
    template bool setUpSystem<Octree>();                                                             \
    template StepOutcome flowStep<Octree>();                                                         \
    template std::vector<MeshVertex<ProcessState<Octree>::Real>> currentMeshVertices(                 \
        const ProcessState<Octree>&, int);                                                           \
    template bool write_current_mesh<Octree>(const char*);                                           \
    template void startViewer<Octree>(int*, char**);                                                 \
    template void displayFrame<Octree>();                                                            \
    template void handleFrontEvent<Octree>();                                                        \
    template void onKey<Octree>(unsigned char, int, int);                                            \
    template void onSpecialKey<Octree>(int, int, int);                                               \
    template void runWithoutWindow<Octree>();

MCFLOW_INSTANTIATE_APP(PrimalOctree)
MCFLOW_INSTANTIATE_APP(DualOctree)

template float normalizedStepSize(float, float);
template float normalizedStepSize(float, double);
template StepWeights flowStepWeights<float>(float);
template StepWeights flowStepWeights<double>(float);
template ResidualNorms residualNorms(const Vector<Point4<float>>&, const Vector<Point4<float>>&,
                                     const Vector<Point4<float>>&);
template ResidualNorms residualNorms(const Vector<Point4<double>>&, const Vector<Point4<double>>&,
                                     const Vector<Point4<double>>&);
