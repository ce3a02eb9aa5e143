// Template bodies of mesh/MeshPreprocessing.h.

#include <cmath>
#include <cstddef>
#include <limits>

#include "absl/container/flat_hash_map.h"

namespace mesh_detail {

// Direction-free edge key of the boundary search: smaller index low, larger high.
inline uint64_t boundaryEdgeKey(int32_t a, int32_t b) {
    const uint32_t lo = static_cast<uint32_t>(a < b ? a : b);
    const uint32_t hi = static_cast<uint32_t>(a < b ? b : a);
    return (static_cast<uint64_t>(hi) << 32) | lo;
}

// Direction-free edge key of subdivision: smaller index high, larger low.
inline uint64_t midpointEdgeKey(int32_t a, int32_t b) {
    const uint32_t lo = static_cast<uint32_t>(a < b ? b : a);
    const uint32_t hi = static_cast<uint32_t>(a < b ? a : b);
    return (static_cast<uint64_t>(hi) << 32) | lo;
}

template <class Real>
bool isFinitePoint(const MeshVertex<Real>& p) {
    return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
}

// Midpoints are taken of vertices by index, so every corner must name one.
inline bool indicesWithin(const std::vector<MeshTriangle>& triangles, const std::vector<MeshEdge>& boundaryEdges,
                          size_t vertexCount, mcflow::MessageSink& sink) {
    auto outside = [vertexCount](int32_t v) {
        return v < 0 || static_cast<size_t>(v) >= vertexCount;
    };
    for (size_t i = 0; i < triangles.size(); ++i) {
        for (int c = 0; c < 3; ++c) {
            if (!outside(triangles[i][c])) continue;
            reportError(sink, "subdivide_mesh: triangle %zu refers to vertex %d, outside [0, %zu)\n", i,
                        triangles[i][c], vertexCount);
            return false;
        }
    }
    for (size_t i = 0; i < boundaryEdges.size(); ++i) {
        for (int end = 0; end < 2; ++end) {
            if (!outside(boundaryEdges[i][end])) continue;
            reportError(sink, "subdivide_mesh: boundary edge %zu refers to vertex %d, outside [0, %zu)\n", i,
                        boundaryEdges[i][end], vertexCount);
            return false;
        }
    }
    return true;
}

}  // namespace mesh_detail

template <class Real>
bool normalize_mesh(std::vector<MeshVertex<Real>>& vertices, const Real center[3], Real size,
                    MeshNormalization<Real>& normalization, mcflow::MessageSink& sink) {
    if (!(std::isfinite(size) && size > Real(0))) {
        reportError(sink, "normalize_mesh: size %g is not a positive finite number\n", static_cast<double>(size));
        return false;
    }
    Real minimum[3] = {Real(0), Real(0), Real(0)};
    Real maximum[3] = {Real(0), Real(0), Real(0)};
    for (size_t v = 0; v < vertices.size(); ++v) {
        const MeshVertex<Real>& p = vertices[v];
        if (!mesh_detail::isFinitePoint(p)) {
            reportError(sink, "normalize_mesh: vertex %zu has a coordinate that is not finite (%g %g %g)\n", v,
                        static_cast<double>(p[0]), static_cast<double>(p[1]), static_cast<double>(p[2]));
            return false;
        }
        for (int axis = 0; axis < 3; ++axis) {
            if (v == 0 || p[axis] < minimum[axis]) minimum[axis] = p[axis];
            if (v == 0 || p[axis] > maximum[axis]) maximum[axis] = p[axis];
        }
    }
    Real extent = maximum[0] - minimum[0];
    for (int axis = 1; axis < 3; ++axis)
        if (maximum[axis] - minimum[axis] > extent) extent = maximum[axis] - minimum[axis];
    if (!(extent > Real(0))) {
        reportError(sink,
                    "normalize_mesh: the bounding box of the %zu vertices has zero extent, so the mesh cannot be "
                    "scaled\n",
                    vertices.size());
        return false;
    }

    MeshNormalization<Real> result;
    result.scale = extent / size;
    for (int axis = 0; axis < 3; ++axis)
        result.translation[axis] =
            (minimum[axis] + maximum[axis]) * Real(0.5) - result.scale * center[axis];
    const Real inverseScale = Real(1) / result.scale;
    // Extremes of the precision (a box wider than the largest value, or so
    // narrow that its inverse overflows) cannot be represented after scaling.
    bool representable = std::isfinite(extent) && std::isfinite(inverseScale) &&
                         result.scale > Real(0);
    for (int axis = 0; axis < 3; ++axis)
        representable = representable && std::isfinite(result.translation[axis]);
    if (!representable) {
        reportError(sink, "normalize_mesh: the bounding box extent %g cannot be normalized in this precision\n",
                    static_cast<double>(extent));
        return false;
    }

    for (MeshVertex<Real>& p : vertices)
        for (int axis = 0; axis < 3; ++axis)
            p[axis] = (p[axis] - result.translation[axis]) * inverseScale;
    normalization = result;
    return true;
}

inline std::vector<MeshEdge> find_boundary_edges(const std::vector<MeshTriangle>& triangles) {
    absl::flat_hash_map<uint64_t, int32_t> useCount;
    useCount.reserve(triangles.size() * 3 / 2 + 16);
    for (const MeshTriangle& t : triangles)
        for (int c = 0; c < 3; ++c) ++useCount[mesh_detail::boundaryEdgeKey(t[c], t[(c + 1) % 3])];

    // A second walk over the triangles gives the edges in an order that does
    // not depend on the hash map; an emitted edge's count is cleared.
    std::vector<MeshEdge> boundary;
    for (const MeshTriangle& t : triangles) {
        for (int c = 0; c < 3; ++c) {
            const int32_t a = t[c], b = t[(c + 1) % 3];
            int32_t& count = useCount.find(mesh_detail::boundaryEdgeKey(a, b))->second;
            if (count % 2 != 0) {
                boundary.emplace_back(a < b ? b : a, a < b ? a : b);
                count = 0;
            }
        }
    }
    return boundary;
}

template <class Real>
bool subdivide_mesh(std::vector<MeshVertex<Real>>& vertices, std::vector<MeshTriangle>& triangles,
                    std::vector<MeshEdge>& boundaryEdges, std::vector<int32_t>& triangleParents,
                    std::vector<int32_t>& edgeParents, mcflow::MessageSink& sink,
                    std::vector<MeshEdge>* midpointEnds) {
    const size_t triangleCount = triangles.size();
    const size_t edgeCount = boundaryEdges.size();
    // Every triangle adds at most three midpoints; checked before anything changes.
    const size_t limit = static_cast<size_t>(std::numeric_limits<int32_t>::max());
    if (triangleCount > limit / 4 || edgeCount > limit / 2 ||
        vertices.size() + 3 * triangleCount + edgeCount > limit) {
        reportError(sink,
                    "subdivide_mesh: %zu triangles and %zu vertices are too many to subdivide with 32-bit "
                    "indices\n",
                    triangleCount, vertices.size());
        return false;
    }

    if (!mesh_detail::indicesWithin(triangles, boundaryEdges, vertices.size(), sink)) return false;

    triangleParents.resize(triangleCount * 4);
    for (size_t i = 0; i < triangleCount; ++i) {
        triangleParents[i] = static_cast<int32_t>(i);
        for (int k = 0; k < 3; ++k)
            triangleParents[triangleCount + 3 * i + k] = static_cast<int32_t>(i);
    }
    edgeParents.resize(edgeCount * 2);
    for (size_t i = 0; i < edgeCount; ++i)
        edgeParents[i] = edgeParents[edgeCount + i] = static_cast<int32_t>(i);

    if (midpointEnds) {
        midpointEnds->clear();
        midpointEnds->reserve(triangleCount * 3 / 2 + edgeCount + 16);
    }
    absl::flat_hash_map<uint64_t, int32_t> midpointOf;
    midpointOf.reserve(triangleCount * 3 / 2 + edgeCount + 16);
    auto addMidpoint = [&](int32_t a, int32_t b) {
        auto inserted =
            midpointOf.try_emplace(mesh_detail::midpointEdgeKey(a, b), static_cast<int32_t>(0));
        if (!inserted.second) return;
        inserted.first->second = static_cast<int32_t>(vertices.size());
        const MeshVertex<Real> pa = vertices[a], pb = vertices[b];
        vertices.emplace_back((pa[0] + pb[0]) * Real(0.5), (pa[1] + pb[1]) * Real(0.5),
                              (pa[2] + pb[2]) * Real(0.5));
        if (midpointEnds) midpointEnds->emplace_back(a, b);
    };
    vertices.reserve(vertices.size() + triangleCount * 3 / 2 + edgeCount + 16);
    for (size_t i = 0; i < triangleCount; ++i)
        for (int c = 0; c < 3; ++c) addMidpoint(triangles[i][c], triangles[i][(c + 1) % 3]);
    for (const MeshEdge& e : boundaryEdges) addMidpoint(e[0], e[1]);

    auto midpoint = [&](int32_t a, int32_t b) {
        return midpointOf.find(mesh_detail::midpointEdgeKey(a, b))->second;
    };
    triangles.resize(triangleCount * 4);
    for (size_t i = 0; i < triangleCount; ++i) {
        const MeshTriangle t = triangles[i];
        const int32_t m01 = midpoint(t[0], t[1]);
        const int32_t m12 = midpoint(t[1], t[2]);
        const int32_t m20 = midpoint(t[2], t[0]);
        triangles[triangleCount + 3 * i + 0] = MeshTriangle(m20, t[0], m01);
        triangles[triangleCount + 3 * i + 1] = MeshTriangle(m01, t[1], m12);
        triangles[triangleCount + 3 * i + 2] = MeshTriangle(m12, t[2], m20);
        triangles[i] = MeshTriangle(m01, m12, m20);
    }

    boundaryEdges.resize(edgeCount * 2);
    for (size_t i = 0; i < edgeCount; ++i) {
        const MeshEdge e = boundaryEdges[i];
        const int32_t m = midpoint(e[0], e[1]);
        boundaryEdges[edgeCount + i] = MeshEdge(m, e[1]);
        boundaryEdges[i] = MeshEdge(e[0], m);
    }
    return true;
}
