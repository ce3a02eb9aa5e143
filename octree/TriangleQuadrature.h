#pragma once
// Quadrature rules on a triangle (P0, P1, P2): rule point X = P0 + (P1 - P0) s
// + (P2 - P0) t carries the weight w times the triangle's area, and the
// weights of a rule sum to 1.
//
// The degree a rule needs is set by what the flow integrates on a planar
// piece: products of two basis functions (mass) and of two of their gradients
// (stiffness). Primal functions are trilinear, degree 3 along a plane, so
// the products reach degree 6, yet the three-point rule of degree 2 keeps the
// primal flow on the analytic sphere law over hundreds of steps. Dual
// functions are triquadratic, degree 6 along a plane, their products degree
// 12. A rule of degree 4 or 5 is far too coarse for them: the samples then
// miss combinations of the 27 functions of an element that the mesh vertices
// still see, the area factor at the samples varies by a few percent after one
// step, the samples drift tangentially and the metric degenerates within tens
// of steps. From degree 6 on the flow follows the sphere law as closely as
// finer rules do.

template <int Primal>
struct TriangleQuadrature;

struct QuadraturePoint {
    double s, t, w;
};

template <>
struct TriangleQuadrature<1> {
    static constexpr int degree = 2;
    static constexpr int pointCount = 3;
    static constexpr QuadraturePoint points[pointCount] = {
        {1.0 / 6.0, 1.0 / 6.0, 1.0 / 3.0},
        {1.0 / 6.0, 2.0 / 3.0, 1.0 / 3.0},
        {2.0 / 3.0, 1.0 / 6.0, 1.0 / 3.0},
    };
};

// The fully symmetric twelve-point rule of degree 6: every point inside the
// triangle, every weight positive. The orbits are refined to double precision
// from the moment equations of all monomials up to degree 6.
template <>
struct TriangleQuadrature<0> {
    static constexpr int degree = 6;
    static constexpr int pointCount = 12;
    static constexpr QuadraturePoint points[pointCount] = {
        {0.50142650965816893, 0.24928674517091554, 0.1167862757263723},
        {0.24928674517091554, 0.24928674517091554, 0.1167862757263723},
        {0.24928674517091554, 0.50142650965816893, 0.1167862757263723},
        {0.87382197101699721, 0.063089014491501394, 0.050844906370205424},
        {0.063089014491501394, 0.87382197101699721, 0.050844906370205424},
        {0.063089014491501394, 0.063089014491501394, 0.050844906370205424},
        {0.053145049844819589, 0.31035245103378034, 0.082851075618377804},
        {0.63650249912140011, 0.31035245103378034, 0.082851075618377804},
        {0.63650249912140011, 0.053145049844819589, 0.082851075618377804},
        {0.053145049844819589, 0.63650249912140011, 0.082851075618377804},
        {0.31035245103378034, 0.63650249912140011, 0.082851075618377804},
        {0.31035245103378034, 0.053145049844819589, 0.082851075618377804},
    };
};
