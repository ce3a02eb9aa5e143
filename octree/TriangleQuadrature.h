#pragma once
// Quadrature rules on a triangle (P0, P1, P2): rule point X = P0 + (P1 - P0) s
// + (P2 - P0) t carries the weight w times the triangle's area, and the
// weights of a rule sum to 1. The primal configuration integrates products of
// degree-1 functions and needs degree 2; the dual one integrates products of
// degree-2 functions and needs degree 4.

template <int Primal>
struct TriangleQuadrature;

struct QuadraturePoint {
    double s, t, w;
};

template <>
struct TriangleQuadrature<1> {
    static constexpr int pointCount = 3;
    static constexpr QuadraturePoint points[pointCount] = {
        {1.0 / 6.0, 1.0 / 6.0, 1.0 / 3.0},
        {1.0 / 6.0, 2.0 / 3.0, 1.0 / 3.0},
        {2.0 / 3.0, 1.0 / 6.0, 1.0 / 3.0},
    };
};

// The symmetric six-point rule of degree 4.
template <>
struct TriangleQuadrature<0> {
    static constexpr int pointCount = 6;
    static constexpr QuadraturePoint points[pointCount] = {
        {0.816847572980459, 0.0915762135097705, 0.109951743655322},
        {0.0915762135097705, 0.816847572980459, 0.109951743655322},
        {0.0915762135097705, 0.0915762135097705, 0.109951743655322},
        {0.10810301816807, 0.445948490915965, 0.223381589678011},
        {0.445948490915965, 0.10810301816807, 0.223381589678011},
        {0.445948490915965, 0.445948490915965, 0.223381589678011},
    };
};
