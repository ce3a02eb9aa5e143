// Program set-up bodies.

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/LockedVertexFile.h"
#include "app/Options.h"
#include "app/LogLine.h"
#include "mesh/MeshFiles.h"

namespace setup_detail {

// The option lines of the log, in table order, each captured for the meshes.
inline void logSetOptions()
{
    for (cmdLineReadable* option : optionTable) {
        if (!option->isSet) continue;
        char value[optionValueBytes];
        option->formatValue(value, sizeof value);
        logLine(logs.value, verbose.isSet, nextLogComment(), "\t--%s %s\n", option->optionName, value);
    }
}

// The set-up's own lines: captured for the meshes and, where they belong
// there, appended to the log file (they were echoed as they were made).
template <class Octree>
void logRecordLines(const FlowSystem<Octree>& system)
{
    for (const RecordLine& line : system.recordLines())
        logLine(line.forLogFile ? logs.value : nullptr, false, nextLogComment(), "%s\n", line.text.c_str());
}

// Reads the input into the state: in double, as the file has it (the
// vertices that are written back unchanged), and in the configuration's
// precision. The reader names the file and the reason; what only the
// program knows (its configurations) is added here.
template <class Octree>
bool readInputMesh(ProgramState<Octree>& state, std::vector<MeshVertex<typename ProgramState<Octree>::Real>>& vertices,
                   std::vector<MeshTriangle>& triangles, std::vector<std::array<double, 3>>& given)
{
    const char* fileName = in.value ? in.value : "";
    MeshReadFailure failure = MeshReadFailure::None;
    std::vector<MeshVertex<double>> read;
    bool accepted = mcflow::read_mesh_file(fileName, read, triangles, &state.inputAttributes, state.input,
                                           programSink(), &failure) == 1;
    if (accepted && !narrow_vertices(read, vertices, fileName, programSink())) {
        failure = MeshReadFailure::CoordinateBeyondPrecision;
        accepted = false;
    }
    if (!accepted) {
        if (failure == MeshReadFailure::CoordinateBeyondPrecision)
            std::fprintf(stderr,
                         "[Error] \"%s\" has a coordinate beyond the float precision of the primal configuration; "
                         "--dual reads it in double\n",
                         fileName);
        const mcflow::MeshFormat format = mcflow::meshFormatForReading(fileName);
        std::fprintf(stderr, "[Error] Could not read %s %s triangle mesh from \"%s\"\n",
                     format == mcflow::MeshFormat::Ply ? "a" : "an", mcflow::meshFormatTitle(format), fileName);
        return false;
    }
    given.resize(read.size());
    for (size_t v = 0; v < read.size(); v++) given[v] = {read[v][0], read[v][1], read[v][2]};
    return true;
}

}  // namespace setup_detail

template <class Octree>
bool setUpSystem()
{
    using namespace setup_detail;
    ProgramState<Octree>& state = programState<Octree>();

    allocateLogComments();
    logSetOptions();
    std::vector<MeshVertex<typename ProgramState<Octree>::Real>> vertices;
    std::vector<MeshTriangle> triangles;
    std::vector<std::array<double, 3>> given;
    if (!readInputMesh(state, vertices, triangles, given)) return false;
    if (lock.isSet && !lockedVerticesWithin(lockedVertexList(), vertices.size(), lock.value ? lock.value : "",
                                            in.value ? in.value : "", programSink()))
        return false;
    const bool built = state.system.setUp(std::move(vertices), std::move(triangles), settingsFromOptions(),
                                          in.value ? in.value : "", programSink(), std::move(given));
    logRecordLines(state.system);
    if (!built) return false;
    // The outputs carry the input's attributes through the subdivision passes too.
    const std::vector<std::vector<MeshEdge>>& passes = state.system.subdivisionMidpoints();
    size_t vertexCount = state.system.workingVertices().size();
    for (const std::vector<MeshEdge>& midpointEnds : passes) vertexCount -= midpointEnds.size();
    for (const std::vector<MeshEdge>& midpointEnds : passes) {
        mcflow::subdivide_attributes(state.inputAttributes, vertexCount, midpointEnds);
        vertexCount += midpointEnds.size();
    }
    return true;
}
