#pragma once
// Cutting the triangles held by the octree down to its finest level, so that
// every piece of the mesh lies in exactly one cell of depth maxDepth.

#include <cstdint>
#include <vector>

#include "mesh/MeshTypes.h"
#include "octree/MeshPiece.h"
#include "octree/OctNode.h"

// Cuts the polygon vertices[0..count-1] (count <= MeshPiece::maxVertices) by
// the plane coordinate[axis] = offset into its low part (distances <= 0) and
// high part (distances >= 0), both in the polygon's cyclic order; either count
// may be 0. A polygon without positive distances (one lying in the plane
// included) is wholly low, one without negative distances wholly high. Where an
// edge changes sign strictly, a new point is appended to points and placed in
// both parts; a vertex on the plane goes to both parts.
// Rounding can give a polygon that nearly lies in the plane a sign pattern no
// convex polygon has (more than two sign changes, or several vertices on the
// plane); the parts are then chosen so that they still tile the polygon (see
// meshchopping::assignSides). A part that would still exceed
// MeshPiece::maxVertices drops the vertices that span the least area with
// their two neighbours (near-duplicate and near-collinear points) until it
// fits. low and high must hold MeshPiece::maxVertices entries.
template <class Real>
void splitPiece(const int32_t* vertices, int count, int axis, Real offset, std::vector<MeshVertex<Real>>& points,
                int32_t* low, int& lowCount, int32_t* high, int& highCount);

// Pushes the pieces of the tree down to depth maxDepth. On entry every node's
// pieceStart..pieceEnd is its range in `initial` (the triangles inserted at that
// node); nodes are split along their mid-planes (x, then y, then z) and given
// children where pieces must pass through. On return pieces holds, cell by
// cell in preorder, the pieces of every cell of depth maxDepth, whose ranges
// they tile; every other node has the empty range 0..0. Cut points are
// appended to points. Expects pieces to be empty. With several threads the
// subtrees below a coarse depth are chopped side by side and merged into the
// serial order: pieces, points and ranges are the same for every thread count.
template <class Real>
void chopPieces(OctNode* root, const std::vector<MeshPiece>& initial, int maxDepth, std::vector<MeshPiece>& pieces,
                std::vector<MeshVertex<Real>>& points, int threads = 1);

#include "octree/MeshChopping.inl"
