// Mesh output bodies.

#include "app/LogLine.h"
#include "app/Options.h"
#include "app/OutputChecks.h"
#include "app/SignalCleanup.h"
#include "mesh/MeshFiles.h"

// The input's attributes where they describe the working mesh (carried
// through the subdivision passes); none otherwise.
template <class Octree>
const mcflow::MeshAttributes* outputAttributes(const ProgramState<Octree>& state)
{
    const mcflow::MeshAttributes& attributes = state.inputAttributes;
    const size_t vertices = state.system.workingVertices().size(), triangles = state.system.workingTriangles().size();
    const bool colours = attributes.colours.empty() || attributes.colours.size() == vertices;
    const bool corners = attributes.cornerTexcoords.empty() || attributes.cornerTexcoords.size() == 3 * triangles;
    return colours && corners ? &attributes : nullptr;
}

template <class Octree>
bool write_current_mesh(const char* fileName)
{
    if (!outputSparesTheInput(fileName)) return false;
    const ProgramState<Octree>& state = programState<Octree>();
    // Before any step the mesh is the input's, and so are its normals: the
    // file written then holds the input's data as read.
    const mcflow::WrittenNormals normals =
        state.system.stepCount() == 0 ? mcflow::WrittenNormals::AsGiven : mcflow::WrittenNormals::Recomputed;
    std::vector<double> meanCurvature;
    if (curvature.isSet) {
        std::vector<std::array<double, 3>> curvatureNormals;
        if (!state.system.meanCurvature(curvatureNormals, meanCurvature, programSink())) return false;
    }
    return mcflow::write_mesh_file(fileName, state.system.currentVertices(), state.system.workingTriangles(),
                                   outputAttributes(state), logComments, logCommentCount, &state.input,
                                   programSink(), &outputInFlight(), normals,
                                   curvature.isSet ? &meanCurvature : nullptr) == 1;
}
