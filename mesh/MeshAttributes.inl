// Template bodies of mesh/MeshAttributes.h.

#include <cmath>

namespace mcflow {

template <class Vertex, class Triangle>
std::vector<std::array<double, 3>> vertexNormals(const std::vector<Vertex>& vertices,
                                                 const std::vector<Triangle>& triangles)
{
    std::vector<std::array<double, 3>> normals(vertices.size(), {0.0, 0.0, 0.0});
    for (const Triangle& t : triangles) {
        double p[3][3];
        for (int c = 0; c < 3; ++c)
            for (int axis = 0; axis < 3; ++axis) p[c][axis] = double(vertices[size_t(t[c])][axis]);
        const double a[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
        const double b[3] = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
        const double n[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
        for (int c = 0; c < 3; ++c)
            for (int axis = 0; axis < 3; ++axis) normals[size_t(t[c])][size_t(axis)] += n[axis];
    }
    for (std::array<double, 3>& n : normals) {
        const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        if (length > 0 && std::isfinite(length))
            for (double& value : n) value /= length;
        else
            n = {0.0, 0.0, 0.0};
    }
    return normals;
}

}  // namespace mcflow
