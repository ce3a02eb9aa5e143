#pragma once
// Preparing a triangle mesh for the octree: fitting it into a box, finding its
// boundary and refining it by 1-to-4 subdivision.

#include <cstdint>
#include <vector>

#include "base/MessageSink.h"
#include "mesh/MeshTypes.h"

// Moves and scales every vertex so that the bounding box of the mesh is
// centred in `center` and its largest side has length `size`, and records in
// `normalization` the transform back (input point = normalized point * scale +
// translation). Computed in Real. Returns false, after an error to the sink
// and with neither the vertices nor `normalization` changed, when a
// coordinate is not finite, the box has zero extent (no vertices, or all in
// one point), or `size` is not a positive finite number.
template <class Real>
bool normalize_mesh(std::vector<MeshVertex<Real>>& vertices, const Real center[3], Real size,
                    MeshNormalization<Real>& normalization, mcflow::MessageSink& sink);

// Lists the edges used by an odd number of triangles, each written as
// (larger index, smaller index), in the order in which the triangles
// (c0, c1, c2) first meet them along (c0, c1), (c1, c2), (c2, c0).
std::vector<MeshEdge> find_boundary_edges(const std::vector<MeshTriangle>& triangles);

// One pass of 1-to-4 subdivision. Appends one midpoint vertex per distinct
// edge of the triangles (and of boundary edges that are no triangle edge), in
// the order the edges are first met; replaces triangle i by its centre
// triangle and appends its corner triangles at c0, c1, c2 as triangles
// T + 3i, T + 3i + 1, T + 3i + 2 (T = triangle count before the pass); splits
// boundary edge i (a, b) into (a, m) in place and (m, b) appended. All new
// triangles keep the orientation of their parent. triangleParents and
// edgeParents receive, for every triangle and boundary edge after the pass,
// the index before the pass of the one it came from. Returns false, after an
// error to the sink and with nothing changed, when a triangle or boundary
// edge names a vertex outside the list or the refined mesh would not fit
// 32-bit indices. When `midpointEnds` is given it receives, for every
// appended vertex in order, the two vertices of the edge it halves, so that
// other data of the vertices can be carried through the pass.
template <class Real>
bool subdivide_mesh(std::vector<MeshVertex<Real>>& vertices, std::vector<MeshTriangle>& triangles,
                    std::vector<MeshEdge>& boundaryEdges, std::vector<int32_t>& triangleParents,
                    std::vector<int32_t>& edgeParents, mcflow::MessageSink& sink,
                    std::vector<MeshEdge>* midpointEnds = nullptr);

#include "mesh/MeshPreprocessing.inl"
