#pragma once
// Building the tree: normals, the fit into the unit cube, triangle insertion
// and the chopping report.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "base/ThreadCount.h"
#include "base/Timing.h"
#include "octree/MeshChopping.h"

template <class Real, int Primal>
bool MeshOctree<Real, Primal>::buildTree(const std::vector<Vertex>& inputPoints,
                                         const std::vector<MeshTriangle>& inputTriangles, int depth, double cutOff,
                                         bool progress, int threads, mcflow::MessageSink& sink) {
    (void)progress;
    if (!chopMesh(inputPoints, inputTriangles, depth, threads, sink)) return false;
    int maxDepth = depth + depthOffset;
    finishTree(maxDepth, cutOff, sink);
    if (elementCounts[size_t(maxDepth)] == 0) {
        reportError(sink, "[Error] No octree cell holds mesh area above the cut-off %g\n", cutOff);
        return false;
    }
    return true;
}

template <class Real, int Primal>
bool MeshOctree<Real, Primal>::chopMesh(const std::vector<Vertex>& inputPoints,
                                        const std::vector<MeshTriangle>& inputTriangles, int depth, int threads,
                                        mcflow::MessageSink& sink) {
    if (!acceptMesh(inputPoints, inputTriangles, depth, sink)) return false;
    threadCount = atLeastOneThread(threads);
    triangles = inputTriangles;
    setTriangleNormals(inputPoints);
    points = inputPoints;
    depthOffset = Configuration::depthOffset;
    fitIntoUnitCube();

    double start = currentTime();
    insertTriangles(depth + depthOffset);
    double seconds = currentTime() - start;
    reportOutput(sink, "Chopped up triangle mesh: %d / %d -> %d / %d \t %f (s)\n", int(triangles.size()),
                 int(inputPoints.size()), int(pieces.size()), int(points.size()), seconds);
    return true;
}

template <class Real, int Primal>
bool MeshOctree<Real, Primal>::acceptMesh(const std::vector<Vertex>& inputPoints,
                                          const std::vector<MeshTriangle>& inputTriangles, int depth,
                                          mcflow::MessageSink& sink) const {
    if (depth < 0 || depth > maxDepthOption) {
        reportError(sink, "[Error] Octree depth %d is outside 0..%d\n", depth, maxDepthOption);
        return false;
    }
    if (inputTriangles.empty()) {
        reportError(sink, "[Error] The mesh has no triangles\n");
        return false;
    }
    // Cut points are appended to the vertices, and every count is reported as an int.
    if (inputTriangles.size() > size_t(INT32_MAX / 4) || inputPoints.size() > size_t(INT32_MAX / 4)) {
        reportError(sink, "[Error] The mesh is too large: %zu vertices, %zu triangles\n", inputPoints.size(),
                    inputTriangles.size());
        return false;
    }
    for (size_t t = 0; t < inputTriangles.size(); ++t)
        for (int c = 0; c < 3; ++c)
            if (inputTriangles[t][c] < 0 || size_t(inputTriangles[t][c]) >= inputPoints.size()) {
                reportError(sink, "[Error] Triangle %zu refers to vertex %d of %zu\n", t, int(inputTriangles[t][c]),
                            inputPoints.size());
                return false;
            }
    Real lowest[3], highest[3];
    for (int axis = 0; axis < 3; ++axis) lowest[axis] = highest[axis] = inputPoints[0][axis];
    for (size_t v = 0; v < inputPoints.size(); ++v)
        for (int axis = 0; axis < 3; ++axis) {
            Real coordinate = inputPoints[v][axis];
            if (!std::isfinite(coordinate)) {
                reportError(sink, "[Error] Mesh vertex %zu has a coordinate that is not finite\n", v);
                return false;
            }
            lowest[axis] = std::min(lowest[axis], coordinate);
            highest[axis] = std::max(highest[axis], coordinate);
        }
    // The fit divides by the extent.
    Real extent = std::max({highest[0] - lowest[0], highest[1] - lowest[1], highest[2] - lowest[2]});
    if (!(extent > Real(0)) || !std::isfinite(extent)) {
        reportError(sink, "[Error] The mesh has no usable extent: its vertices coincide or span too far\n");
        return false;
    }
    return true;
}

template <class Real, int Primal>
void MeshOctree<Real, Primal>::setTriangleNormals(const std::vector<Vertex>& inputPoints) {
    triangleNormals.assign(triangles.size(), Normal{Real(0), Real(0), Real(0)});
    for (size_t t = 0; t < triangles.size(); ++t) {
        const Vertex& p0 = inputPoints[size_t(triangles[t][0])];
        const Vertex& p1 = inputPoints[size_t(triangles[t][1])];
        const Vertex& p2 = inputPoints[size_t(triangles[t][2])];
        double u[3], v[3];
        for (int axis = 0; axis < 3; ++axis) {
            u[axis] = double(p1[axis]) - double(p0[axis]);
            v[axis] = double(p2[axis]) - double(p0[axis]);
        }
        double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
        double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        if (length != 0)
            for (int axis = 0; axis < 3; ++axis) triangleNormals[t][size_t(axis)] = Real(n[axis] / length);
    }
}

template <class Real, int Primal>
void MeshOctree<Real, Primal>::fitIntoUnitCube() {
    Real lowest[3], highest[3];
    for (int axis = 0; axis < 3; ++axis) lowest[axis] = highest[axis] = points[0][axis];
    for (const Vertex& p : points)
        for (int axis = 0; axis < 3; ++axis) {
            lowest[axis] = std::min(lowest[axis], p[axis]);
            highest[axis] = std::max(highest[axis], p[axis]);
        }
    Real center = Real(Configuration::fitCenter);
    Real size = Real(Configuration::fitSize);
    Real extent = std::max({highest[0] - lowest[0], highest[1] - lowest[1], highest[2] - lowest[2]});
    fitScale = extent / size;
    for (int axis = 0; axis < 3; ++axis) fitCenter[axis] = (lowest[axis] + highest[axis]) / Real(2) - center * fitScale;
    Real inverseScale = Real(1) / fitScale;
    for (Vertex& p : points)
        for (int axis = 0; axis < 3; ++axis) p[axis] = (p[axis] - fitCenter[axis]) * inverseScale;
}

template <class Real, int Primal>
void MeshOctree<Real, Primal>::insertTriangles(int maxDepth) {
    // Each triangle goes to the deepest cell (at most maxDepth) that holds its
    // three vertices; a cell's functionIndex holds its group number meanwhile.
    // The depth of that cell and its integer index, found for all triangles
    // at once; only the descent that creates the cells is serial.
    std::vector<std::array<int32_t, 4>> cellOfTriangle(triangles.size());
    const long long triangleCount = (long long)triangles.size();
#pragma omp parallel for num_threads(threadCount) schedule(static)
    for (long long t = 0; t < triangleCount; ++t) {
        const Vertex* corner[3];
        for (int c = 0; c < 3; ++c) corner[c] = &points[size_t(triangles[size_t(t)][c])];
        int deepest = 0;
        while (deepest < maxDepth) {
            Real scale = Real(int64_t(1) << (deepest + 1));
            bool together = true;
            for (int axis = 0; axis < 3 && together; ++axis) {
                int cell = int(scale * (*corner[0])[axis]);
                together = int(scale * (*corner[1])[axis]) == cell && int(scale * (*corner[2])[axis]) == cell;
            }
            if (!together) break;
            ++deepest;
        }
        std::array<int32_t, 4>& cell = cellOfTriangle[size_t(t)];
        cell[0] = deepest;
        for (int axis = 0; axis < 3; ++axis)
            cell[size_t(axis) + 1] = int(Real(int64_t(1) << deepest) * (*corner[0])[axis]);
    }

    std::vector<int32_t> groupOfTriangle(triangles.size());
    int32_t groupCount = 0;
    for (size_t t = 0; t < triangles.size(); ++t) {
        const int deepest = cellOfTriangle[t][0];
        Real width = Real(1) / Real(int64_t(1) << deepest);
        Real target[3];
        for (int axis = 0; axis < 3; ++axis)
            target[axis] = (Real(cellOfTriangle[t][size_t(axis) + 1]) + Real(0.5)) * width;
        OctNode* node = &tree;
        while (node->depth < deepest) {
            if (!node->children) node->initChildren();
            Real center[3], nodeWidth;
            node->centerAndWidth(center, nodeWidth);
            int slot = 0;
            for (int axis = 0; axis < 3; ++axis)
                if (target[axis] > center[axis]) slot |= 1 << axis;
            node = node->children + slot;
        }
        if (node->data.functionIndex == -1) node->data.functionIndex = groupCount++;
        groupOfTriangle[t] = node->data.functionIndex;
    }

    // Counting sort of the triangles by group.
    std::vector<int32_t> groupStart(size_t(groupCount) + 1, 0);
    for (int32_t group : groupOfTriangle) ++groupStart[size_t(group) + 1];
    for (size_t g = 0; g < size_t(groupCount); ++g) groupStart[g + 1] += groupStart[g];
    std::vector<MeshPiece> initial(triangles.size());
    {
        std::vector<int32_t> next(groupStart.begin(), groupStart.end() - 1);
        for (size_t t = 0; t < triangles.size(); ++t) {
            MeshPiece& piece = initial[size_t(next[size_t(groupOfTriangle[t])]++)];
            for (int c = 0; c < 3; ++c) piece.vertex[c] = triangles[t][c];
            piece.vertexCount = 3;
            piece.triangle = int32_t(t);
        }
    }
    for (OctNode* node = &tree; node; node = OctNode::preorderNext(&tree, node)) {
        int32_t group = node->data.functionIndex;
        if (group == -1) continue;
        node->data.pieceStart = groupStart[size_t(group)];
        node->data.pieceEnd = groupStart[size_t(group) + 1];
        node->data.functionIndex = -1;
    }
    pieces.clear();
    chopPieces(&tree, initial, maxDepth, pieces, points, threadCount);
}

template <class Real, int Primal>
void MeshOctree<Real, Primal>::cellIndexAt(const Vertex& point, int depth, int index[3]) {
    for (int axis = 0; axis < 3; ++axis) {
        index[axis] = 0;
        if (point[axis] < Real(0) || point[axis] > Real(1)) {
            index[0] = index[1] = index[2] = 0;
            return;
        }
    }
    Real center[3] = {Real(0.5), Real(0.5), Real(0.5)};
    Real width = Real(1);
    for (int d = 0; d < depth; ++d) {
        width /= Real(2);
        for (int axis = 0; axis < 3; ++axis) {
            index[axis] <<= 1;
            if (point[axis] > center[axis]) {
                index[axis] |= 1;
                center[axis] += width / Real(2);
            } else {
                center[axis] -= width / Real(2);
            }
        }
    }
}

template <class Real, int Primal>
double MeshOctree<Real, Primal>::pieceArea(const MeshPiece& piece) const {
    double area = 0;
    const Vertex& v0 = points[size_t(piece.vertex[0])];
    for (int i = 1; i + 1 < piece.vertexCount; ++i) {
        const Vertex& vi = points[size_t(piece.vertex[i])];
        const Vertex& vj = points[size_t(piece.vertex[i + 1])];
        Real u[3], v[3];
        for (int axis = 0; axis < 3; ++axis) {
            u[axis] = vi[axis] - v0[axis];
            v[axis] = vj[axis] - v0[axis];
        }
        Real cx = u[1] * v[2] - u[2] * v[1];
        Real cy = u[2] * v[0] - u[0] * v[2];
        Real cz = u[0] * v[1] - u[1] * v[0];
        area += double(std::sqrt(cx * cx + cy * cy + cz * cz) / Real(2));
    }
    return area;
}

template <class Real, int Primal>
void MeshOctree<Real, Primal>::releaseChoppedMesh()
{
    std::vector<MeshPiece>().swap(pieces);
    std::vector<Vertex>().swap(points);
}
