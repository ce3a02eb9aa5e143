#pragma once
// The readers of the formats other than PLY, each in a file of its own so
// that its library's headers stay in one translation unit. Each takes the
// whole file's bytes and gives the vertices in file order and the polygons in
// file order; none prints anything: a refusal throws MeshFormatError with
// the reason, which the caller reports naming the file.

#include <string>
#include <vector>

#include "mesh/MeshAttributes.h"
#include "mesh/TriangleMeshIO.h"

namespace mesh_detail {

// Why a file of one of these formats makes no mesh.
struct MeshFormatError {
    MeshReadFailure kind;
    std::string reason;
};

// What a reader gives: vertices and polygons in file order, the vertex
// attributes, and per polygon corner (in the polygons' order) the index of
// its texture coordinates, -1 for none (empty when the file has none).
struct PolygonSoup {
    std::vector<MeshVertex<double>> vertices;
    PolygonList polygons;
    std::vector<int32_t> cornerTexcoords;
    mcflow::MeshAttributes attributes;
};

// Each reads the file's bytes; `name` only names the file in warnings.
void readObjSoup(const std::string& bytes, const std::string& name, PolygonSoup& soup, mcflow::MessageSink& sink);
void readOffSoup(const std::string& bytes, PolygonSoup& soup);
// trailingBytes: whether a binary file holds bytes after its declared triangles.
void readStlSoup(const std::string& bytes, PolygonSoup& soup, bool& trailingBytes);

// Throws a BadData MeshFormatError naming the first vertex with a coordinate
// that is no finite number.
void refuseNonFiniteVertices(const std::vector<MeshVertex<double>>& vertices);

}  // namespace mesh_detail
