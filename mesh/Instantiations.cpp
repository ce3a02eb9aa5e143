// The two instantiations of every mesh template: float (primal) and double (dual).

#include "mesh/MeshPreprocessing.h"
#include "mesh/TriangleMeshIO.h"

// Emits the code of the mesh function templates for one scalar type per use of the macro, so that
// callers which see only the declarations can link. Each line must repeat its template's signature
// exactly, without default arguments, so a parameter changed in a header has to be changed here
// too. The source vertices of narrow_vertices are spelled double and do not follow Real. A line
// comment placed inside the macro would swallow the lines that the backslashes join to it.
#define MCFLOW_INSTANTIATE_MESH(Real)                                                                               \
    template bool normalize_mesh<Real>(std::vector<MeshVertex<Real>>&, const Real*, Real, MeshNormalization<Real>&, \
                                       mcflow::MessageSink&);                                                               \
    template bool subdivide_mesh<Real>(std::vector<MeshVertex<Real>>&, std::vector<MeshTriangle>&,                  \
                                       std::vector<MeshEdge>&, std::vector<int32_t>&, std::vector<int32_t>&,        \
                                       mcflow::MessageSink&, std::vector<MeshEdge>*);                                                               \
    template int read_ply_polygons<Real>(const char*, std::vector<MeshVertex<Real>>&, PolygonList&, int&,           \
                                         mcflow::MessageSink&, MeshReadFailure*, MeshPropertyTypes*,                \
                                         const PlyReadOptions&, mcflow::MeshAttributes*);                                                    \
    template int read_triangle_mesh<Real>(const char*, std::vector<MeshVertex<Real>>&, std::vector<MeshTriangle>&,  \
                                          int&, mcflow::MessageSink&, MeshReadFailure*, MeshPropertyTypes*,         \
                                          const PlyReadOptions&, mcflow::MeshAttributes*);                                                   \
    template void triangulate_polygons<Real>(const std::vector<MeshVertex<Real>>&, PolygonList&,                   \
                                             std::vector<MeshTriangle>&, mcflow::MessageSink&, std::vector<int64_t>*); \
    template bool narrow_vertices<Real>(const std::vector<MeshVertex<double>>&, std::vector<MeshVertex<Real>>&,     \
                                        const char*, mcflow::MessageSink&);                                         \
    template int write_ply_triangles<Real>(const char*, const std::vector<MeshVertex<Real>>&,                       \
                                           const std::vector<MeshTriangle>&, const char* const*, int, int,          \
                                           mcflow::MessageSink&, const MeshPropertyTypes*, TemporaryFileWatch*,      \
                                           const PlyVertexAttributes*);

// With float, narrow_vertices converts double vertices to float; with double, source and result
// have the same type. The macro body already ends in a semicolon, so these uses carry none. A
// program may hold just one such explicit instantiation per function and type, so do not repeat
// them elsewhere.
MCFLOW_INSTANTIATE_MESH(float)
MCFLOW_INSTANTIATE_MESH(double)
