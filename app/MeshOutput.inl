// Mesh output bodies.

#include "app/LogLine.h"
#include "app/OutputChecks.h"
#include "app/SignalCleanup.h"
#include "mesh/TriangleMeshIO.h"

template <class Octree>
bool write_current_mesh(const char* fileName)
{
    if (!outputSparesTheInput(fileName)) return false;
    const ProgramState<Octree>& state = programState<Octree>();
    return write_ply_triangles(fileName, state.system.currentVertices(), state.system.workingTriangles(),
                               logComments, logCommentCount, state.inputFileType, programSink(),
                               &state.inputTypes, &outputInFlight()) == 1;
}
