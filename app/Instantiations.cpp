// The explicit instantiations of the application shell: the primal
// configuration MeshOctree<float,1> and the dual one MeshOctree<double,0>.

#include "app/FlowControl.h"
#include "app/MeshOutput.h"
#include "app/SetUp.h"
#ifdef MCFLOW_WITH_VIEWER
#include "app/Viewer.h"
#endif

#define MCFLOW_INSTANTIATE_APP(Octree)                                                               \
    template bool setUpSystem<Octree>();                                                             \
    template bool write_current_mesh<Octree>(const char*);                                           \
    template void handleFrontEvent<Octree>();                                                        \
    template void runFlowStep<Octree>();                                                             \
    template void runWithoutWindow<Octree>();

// Both configurations are compiled into every build, so choosing between them at run time needs no
// rebuild.
MCFLOW_INSTANTIATE_APP(PrimalOctree)
MCFLOW_INSTANTIATE_APP(DualOctree)

#ifdef MCFLOW_WITH_VIEWER
#define MCFLOW_INSTANTIATE_VIEWER(Octree)                                                            \
    template void startViewer<Octree>(int*, char**);                                                 \
    template void displayFrame<Octree>();                                                            \
    template void onKey<Octree>(unsigned char, int, int);                                            \
    template void onSpecialKey<Octree>(int, int, int);

MCFLOW_INSTANTIATE_VIEWER(PrimalOctree)
MCFLOW_INSTANTIATE_VIEWER(DualOctree)
#endif
