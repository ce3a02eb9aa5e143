// Mesh output bodies.

#include "app/Options.h"
#include "base/LogLine.h"
#include "GUI/ViewerState.h"
#include "mesh/TriangleMeshIO.h"

template <class Octree>
std::vector<MeshVertex<typename ProcessState<Octree>::Real>> currentMeshVertices(const ProcessState<Octree>& state,
                                                                                int threadCount)
{
    using Real = typename ProcessState<Octree>::Real;
    const SparseMatrix<Real, int>& matrix = state.evaluationMatrix;
    const Vector<Point4<Real>>& x = state.solver.solutions[size_t(state.solver.finestLevel())];
    const MeshNormalization<Real>& normalization = state.normalization;
    const long rows = long(matrix.rows);
    std::vector<MeshVertex<Real>> vertices(state.workingVertices.size());
    const long count = rows < long(vertices.size()) ? rows : long(vertices.size());
#pragma omp parallel for schedule(static) num_threads(threadCount < 1 ? 1 : threadCount)
    for (long v = 0; v < count; v++) {
        Real p[3] = {Real(0), Real(0), Real(0)};
        const MatrixEntry<Real, int>* row = matrix.rowEntries[v];
        for (int k = 0; k < matrix.rowSizes[v]; k++) {
            const int column = row[k].column;
            // Entries without a coefficient carry -1; a column past x has none either.
            if (column < 0 || size_t(column) >= x.dim) continue;
            const Point4<Real>& point = x[size_t(column)];
            p[0] += row[k].value * point.x;
            p[1] += row[k].value * point.y;
            p[2] += row[k].value * point.z;
        }
        for (int axis = 0; axis < 3; axis++)
            vertices[size_t(v)][axis] = p[axis] * normalization.scale + normalization.translation[axis];
    }
    return vertices;
}

template <class Octree>
bool write_current_mesh(const char* fileName)
{
    const ProcessState<Octree>& state = processState<Octree>();
    const auto vertices = currentMeshVertices(state, threads.value);
    return write_ply_triangles(fileName, vertices, viewerState.triangles, logComments, logCommentCount,
                               state.inputFileType) == 1;
}
