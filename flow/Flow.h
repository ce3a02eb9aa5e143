#pragma once
// Mean-curvature flow of a triangle mesh as a library object: one flow owns
// one discretization of one mesh (an octree of B-spline functions over the
// normalized mesh) and its multigrid solver. Flows share nothing: several can
// live in one process with different settings, each on its own threads while
// it steps, and destroying one frees all its memory. Errors are thrown as
// mcflow::FlowError with the messages the program prints; report lines and
// warnings go to the sink given, or nowhere.
//
//     mcflow::FlowSettings settings;
//     settings.depth = 7;
//     mcflow::Flow flow(mcflow::VertexArray(V.data(), n), mcflow::TriangleArray(F.data(), m), settings);
//     flow.step(10);
//     std::vector<std::array<double, 3>> moved = flow.positions();

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The public headers include each other relative to their own folder, so
// that they find each other installed (under include/mcflow) as in the tree.
#include "../base/MessageSink.h"
#include "FlowError.h"
#include "FlowSettings.h"
#include "StepStatistics.h"

namespace mcflow {

// n vertices, three coordinates each, row after row; not copied until a
// flow is built from them. A null pointer with a count above 0 throws
// FlowError.
class VertexArray
{
public:
    VertexArray(const double* coordinates, size_t count) : doubles_(coordinates), count_(count)
    {
        requireData(coordinates, count);
    }
    VertexArray(const float* coordinates, size_t count) : floats_(coordinates), count_(count)
    {
        requireData(coordinates, count);
    }
    VertexArray(const std::vector<std::array<double, 3>>& vertices)
        : doubles_(vertices.empty() ? nullptr : vertices[0].data()), count_(vertices.size())
    {
    }

    size_t size() const { return count_; }
    // Coordinate `axis` of vertex v.
    double at(size_t v, int axis) const
    {
        return doubles_ ? doubles_[3 * v + size_t(axis)] : double(floats_[3 * v + size_t(axis)]);
    }

private:
    static void requireData(const void* coordinates, size_t count)
    {
        if (!coordinates && count > 0)
            throw FlowError("[Error] mcflow::VertexArray: a null pointer for " + std::to_string(count) + " vertices");
    }

    const double* doubles_ = nullptr;
    const float* floats_ = nullptr;
    size_t count_ = 0;
};

// m triangles, three vertex indices each (their order gives the orientation).
// A null pointer with a count above 0 throws FlowError.
class TriangleArray
{
public:
    TriangleArray(const int32_t* indices, size_t count) : narrow_(indices), count_(count) { requireData(indices, count); }
    TriangleArray(const int64_t* indices, size_t count) : wide_(indices), count_(count) { requireData(indices, count); }
    TriangleArray(const std::vector<std::array<int, 3>>& triangles)
        : narrow_(triangles.empty() ? nullptr : triangles[0].data()), count_(triangles.size())
    {
    }

    size_t size() const { return count_; }
    int64_t at(size_t t, int corner) const
    {
        return narrow_ ? int64_t(narrow_[3 * t + size_t(corner)]) : wide_[3 * t + size_t(corner)];
    }

private:
    static void requireData(const void* indices, size_t count)
    {
        if (!indices && count > 0)
            throw FlowError("[Error] mcflow::TriangleArray: a null pointer for " + std::to_string(count) +
                            " triangles");
    }

    const int32_t* narrow_ = nullptr;
    const int64_t* wide_ = nullptr;
    size_t count_ = 0;
};

class Flow
{
public:
    // Builds the discretization of the mesh with the settings. Throws
    // FlowError when the settings cannot run, the mesh is empty, has only
    // triangles of zero area, refers to vertices it does not have, has
    // coordinates that are not finite or cannot be discretized, or the run
    // would not fit in memory (the message gives both figures). Vertices no
    // triangle uses do not flow and widen no box; the sink is told how many
    // there are. `sink` (kept, not owned) receives the set-up and step
    // report lines and the warnings; null drops them.
    Flow(const VertexArray& vertices, const TriangleArray& triangles, const FlowSettings& settings = FlowSettings(),
         mcflow::MessageSink* sink = nullptr);
    ~Flow();
    // A flow moved from holds none: every member but destruction and
    // assignment throws FlowError.
    Flow(Flow&&) noexcept;
    Flow& operator=(Flow&&) noexcept;

    // Takes `count` implicit steps. A step whose solution is not finite
    // throws NonFiniteStepError with the shape before it kept; a step the
    // assembly refuses throws FlowError. Steps taken before either stay.
    void step(int count = 1);

    // The shape at the start again: the next steps repeat those since the
    // set-up exactly; the statistics hold the input's record alone again.
    void reset();

    // The current vertices in the input's coordinates: the input's vertices
    // in their order, followed by those the subdivision passes added, each
    // the numbers given (a midpoint halfway between its edge's ends, in
    // double) plus its motion since the set-up. Before any step and after a
    // reset they are the numbers given, bit for bit; so are, at every step,
    // the vertices no triangle uses and the held vertices: with lockBoundary
    // the boundary's, with lockedVertices those listed and every midpoint a
    // subdivision pass added between two held ones, and any other whose
    // position weighs held coefficients only.
    std::vector<std::array<double, 3>> positions() const;
    // The same into `coordinates` (3 * vertexCount() values; null throws
    // FlowError unless there are no vertices).
    void copyPositions(double* coordinates) const;
    void copyPositions(float* coordinates) const;
    size_t vertexCount() const;
    // The triangles of the mesh that flows: the input's, or those of its
    // subdivision.
    std::vector<std::array<int, 3>> triangles() const;

    // The mean curvature of the current surface (after the steps taken; at
    // step 0 the input's) at every vertex, in positions()' order and in the
    // input's units: H, the sum of the principal curvatures, signed by the
    // triangles' orientation (a sphere of radius R whose triangles face
    // outwards has +2/R, one facing inwards -2/R). The divergence of the
    // current mesh's smooth normal field (per triangle, of the linear
    // interpolation of its unit vertex normals), averaged over the finest
    // functions around the vertex with the discretization's mass, read
    // through the vertex's evaluation weights (docs/curvature.md). At a
    // boundary the normals are one-sided, and the value is the formula's.
    // A vertex no triangle uses gets NaN. The same bits on any thread count;
    // the steps after it are those without it, bit for bit.
    std::vector<double> meanCurvature() const;
    // The mean-curvature normal H n = -Laplace x at every vertex (n the unit
    // area-weighted normal of the triangles' orientation; its length is
    // |H|), in the
    // input's units; NaN for a vertex no triangle uses.
    std::vector<std::array<double, 3>> meanCurvatureNormals() const;

    // The input's record (step 0, time 0, its area and volume, no solve:
    // residual 0, converged, timings 0), then one per step taken since the
    // set-up or the last reset.
    const std::vector<StepStatistics>& statistics() const;
    int stepCount() const;
    const FlowSettings& settings() const;
    // The step size in normalized units (a step in input units converted),
    // in double; step k's time in the statistics is k times it.
    double normalizedStepSize() const;

    class Implementation;

private:
    // The flow held; throws FlowError for a flow moved from.
    Implementation& implementation() const;

    std::unique_ptr<Implementation> implementation_;
};

// A PLY triangle mesh: vertices in double, triangles (polygons are
// triangulated). Throws FlowError naming the file and the reason, also for a
// path with a NUL byte. Reads that a signal interrupts are tried again;
// `interrupted` (when given) is asked then and about every 64 kB, and a true
// answer ends the read with a FlowError ("the reading was interrupted").
struct TriangleMesh {
    std::vector<std::array<double, 3>> vertices;
    std::vector<std::array<int, 3>> triangles;
};
TriangleMesh readPly(const std::string& path, const std::function<bool()>& interrupted = {});
// Writes the mesh as a binary PLY file under the path as named (no extension
// is added), whole or not at all: under a temporary name in the same folder,
// renamed once complete. Throws FlowError naming the file and the reason (the
// system's text), also for a path with a NUL byte.
void writePly(const std::string& path, const TriangleMesh& mesh);

// A triangle mesh in the format of the path's extension (case-insensitive):
// .ply, .obj (read through tinyobjloader), .off or .stl (through CGAL); a
// path with no such extension is read as PLY, as readPly reads it. Vertices
// come in file order (STL: its distinct corners in order of first
// appearance, merged only where they coincide exactly), polygons are
// triangulated as readPly triangulates them. Throws FlowError naming the file
// and the reason (a truncated file, an index outside the vertices, a
// coordinate that is no finite number, no faces, ...).
TriangleMesh readMesh(const std::string& path, const std::function<bool()>& interrupted = {});
// Writes the mesh in the format of the path's extension: PLY binary, OBJ and
// OFF as text whose numbers read back as the same doubles, STL binary (in
// float, its only type); whole or not at all, as writePly. Throws FlowError
// naming the file and the reason, also for an extension that names no format
// (nothing is written then).
void writeMesh(const std::string& path, const TriangleMesh& mesh);

}  // namespace mcflow
