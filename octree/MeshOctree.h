#pragma once
// The finite-element discretization of one triangle mesh: an octree over the
// unit cube, the B-spline function data of its basis, a copy of the mesh fitted
// into the cube and cut into pieces that each lie in one finest-level cell, and
// the per-depth numbering of elements and basis functions.
//
// Two instances exist: MeshOctree<float,1> (primal: FunctionData<1,double>,
// 8 functions per element) and MeshOctree<double,0> (dual: FunctionData<2,double>,
// 27 functions per element). maxDepth = depth + depthOffset is the depth at
// which the mesh is cut and the flow is solved.
//
// Numbering, once buildTree has succeeded: a cell of depth d is an element when
// data.elementIndex >= 0 (0..elementCounts[d] - 1, in preorder) and carries a
// basis function when data.functionIndex >= 0 (0..functionCounts[d] - 1,
// ordered by z index ascending, then by the interleaved xy-key descending). The
// function of a cell is centred at its lowest corner (primal) or its centre
// (dual); the functions overlapping an element are those of its cell and of
// its neighbours at offsets 0 and +1 (primal) or -1, 0 and +1 (dual).

#include <array>
#include <cstdint>
#include <vector>

#include "base/MessageSink.h"
#include "basis/FunctionData.h"
#include "mesh/MeshTypes.h"
#include "octree/MeshPiece.h"
#include "octree/NeighborCache.h"
#include "octree/OctNode.h"
#include "octree/OctreeConfiguration.h"
#include "octree/RestrictionRecord.h"

template <class Real, int Primal>
class MeshOctree {
public:
    using Configuration = OctreeConfiguration<Primal>;
    using Basis = FunctionData<Configuration::degree, double>;
    using Vertex = MeshVertex<Real>;
    using Normal = std::array<Real, 3>;
    // K one-dimensional functions per axis and N = K^3 per element; local
    // function index K^2 x + K y + z.
    static constexpr int functionsPerAxis = Configuration::functionsPerAxis;
    static constexpr int functionsPerElement = Configuration::functionsPerElement;

    OctNode tree;
    Basis basis;
    // A fitted point p' is the mesh point p = p' * fitScale + fitCenter.
    Real fitCenter[3] = {Real(0), Real(0), Real(0)};
    Real fitScale = Real(1);
    int depthOffset = Configuration::depthOffset;
    // The fitted vertices in input order, followed by the cut points of the chopping.
    std::vector<Vertex> points;
    // Unit normal of every input triangle (zero for a degenerate one).
    std::vector<Normal> triangleNormals;
    std::vector<MeshTriangle> triangles;
    // The chopped mesh, cell by cell in the preorder of the finest-level cells.
    std::vector<MeshPiece> pieces;
    // Per depth 0..maxDepth: number of elements and of basis functions.
    std::vector<int> elementCounts;
    std::vector<int> functionCounts;
    int threadCount = 1;
    // Depth of the deepest node once the tree is finished (maxDepth).
    int treeDepth = 0;

    MeshOctree() = default;
    MeshOctree(const MeshOctree&) = delete;
    MeshOctree& operator=(const MeshOctree&) = delete;

    // The whole set-up: normals, fit into the unit cube, insertion and chopping
    // of the triangles (reporting "Chopped up triangle mesh: ..." as output), and
    // finishTree. depth is the option `depth`, cutOff the area cut-off relative
    // to a finest cell face, threads the thread count of the parallel passes
    // (below 1 means 1); progress is not used. Call once on a new object.
    // Returns false, after an error to the sink, for a mesh that cannot
    // be discretized: no triangles, a triangle index outside the vertex list,
    // no extent (all points coincide), a coordinate that is not finite, a depth
    // outside 0..maxDepthOption, or no cell whose mesh area exceeds the cut-off.
    bool buildTree(const std::vector<Vertex>& points, const std::vector<MeshTriangle>& triangles, int depth,
                   double cutOff, bool progress, int threads, mcflow::MessageSink& sink);
    // The first half of buildTree: checks the mesh, sets threadCount, the
    // normals and the fit, inserts and chops the triangles and reports the
    // chopping line. Returns false, after an error, for a mesh buildTree
    // rejects; finishTree with depth + depthOffset completes the set-up.
    bool chopMesh(const std::vector<Vertex>& points, const std::vector<MeshTriangle>& triangles, int depth, int threads,
                  mcflow::MessageSink& sink);
    // Deepest value of the option `depth` (maxDepth stays within the node's 16-bit offsets).
    static constexpr int maxDepthOption = OctNode::maxNodeDepth - Configuration::depthOffset;

    // Integer cell index at a depth of a point of the unit cube: the cell whose
    // centre the point exceeds strictly along an axis is the high one, so a
    // point on a cell boundary belongs to the low cell. (0, 0, 0) when a
    // coordinate is below 0 or above 1.
    static void cellIndexAt(const Vertex& point, int depth, int index[3]);

    // Decides which cells are elements (cells over finest cells whose pieces'
    // area exceeds cutOff / 4^maxDepth) and which carry basis functions, numbers
    // both per depth, sets up basis for maxDepth, sets treeDepth, and records a
    // memory sample. Expects chopped pieces (called by buildTree). A depth the
    // basis cannot be set up for is reported as an error and leaves the basis
    // empty (the tracking data and the evaluation matrix then refuse the tree).
    void finishTree(int maxDepth, double cutOff, mcflow::MessageSink& sink);
    // Renumbers the functions of every depth by z index ascending, then xy-key
    // descending (the xy-key interleaves x into the even bits, y into the odd ones).
    void sortFunctions();

    // Sizes records to treeDepth - depthOffset + 1 fresh records and fills
    // records[l], l >= 1, with the children of the elements of depth
    // l + depthOffset - 1; records[0] stays empty. Record needs the members
    // std::vector<ChildElementEntry*> childEntries and std::vector<int>
    // childCounts, and frees the lists with free (RestrictionRecord does).
    // Throws std::bad_alloc when a list cannot be allocated.
    template <class Record>
    void buildRestrictionRecords(std::vector<Record>& records, mcflow::MessageSink& sink) const;
    // Fills one record from the elements of depth childDepth - 1: per parent
    // element (indexed by its element number) its children that are elements,
    // in slot order. A parent without such children gets null and 0 and a
    // "[Warning] Geometry node without children" warning. Lists the record
    // held before are freed.
    template <class Record>
    void collectChildElements(Record& record, int childDepth, mcflow::MessageSink& sink) const;

    // Marks the cells met by the boundary edges (vertices are the normalized
    // input vertices, the same coordinates the tree was built from) with 1, the
    // finest cells carrying a function that overlaps a marked finest cell with
    // 2, and returns in lockedFunctions the finest-level function numbers of the
    // marked cells, in preorder. Without edges every mark is 0 and the list is
    // empty. An edge naming a vertex beyond the list is skipped with a warning.
    void markBoundaryFunctions(const std::vector<Vertex>& vertices, const std::vector<MeshEdge>& boundaryEdges,
                               std::vector<int>& lockedFunctions, mcflow::MessageSink& sink);

    // Per-depth views for the multigrid set-up, valid after buildTree.
    // The element cells of a depth, nodes[e] carrying element e.
    void collectElementNodes(int depth, std::vector<const OctNode*>& nodes) const;
    // The function cells of a depth, nodes[f] carrying function f.
    void collectFunctionNodes(int depth, std::vector<const OctNode*>& nodes) const;
    // For every element e of a depth, functions[N e + K^2 x + K y + z] is the
    // number of the function of the neighbour at offset (x, y, z) (primal) or
    // (x - 1, y - 1, z - 1) (dual), -1 where there is none. Runs on threadCount threads.
    void collectElementFunctions(int depth, std::vector<int>& functions) const;

    // Gives back the chopped mesh (pieces and the points they index, with
    // their capacity): the tracking data is the last reader, and on a large
    // mesh they are a good share of the set-up's peak when the solver is set
    // up after them.
    void releaseChoppedMesh();

private:
    bool acceptMesh(const std::vector<Vertex>& inputPoints, const std::vector<MeshTriangle>& inputTriangles, int depth,
                    mcflow::MessageSink& sink) const;
    void setTriangleNormals(const std::vector<Vertex>& inputPoints);
    void fitIntoUnitCube();
    void insertTriangles(int maxDepth);
    double pieceArea(const MeshPiece& piece) const;
    void markGeometryCells(const std::vector<OctNode*>& geometryCells, int maxDepth, double threshold);
};

#include "octree/MeshOctree.inl"
#include "octree/OctreeNumbering.inl"
#include "octree/RestrictionRecords.inl"
#include "octree/BoundaryMarking.inl"
