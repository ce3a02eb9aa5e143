#pragma once
// Four reals x, y, z, w stored contiguously: the unknown of one degree of
// freedom. Every operation treats the four components alike.

template <class Real>
struct Point4 {
    Real x, y, z, w;

    Point4() : x(0), y(0), z(0), w(0) {}
    Point4(Real x, Real y, Real z, Real w) : x(x), y(y), z(z), w(w) {}

    Point4& operator+=(const Point4& p) { x += p.x; y += p.y; z += p.z; w += p.w; return *this; }
    Point4& operator-=(const Point4& p) { x -= p.x; y -= p.y; z -= p.z; w -= p.w; return *this; }
    Point4& operator*=(Real s) { x *= s; y *= s; z *= s; w *= s; return *this; }
    Point4& operator/=(Real s) { x /= s; y /= s; z /= s; w /= s; return *this; }

    Point4 operator+(const Point4& p) const { return Point4(x + p.x, y + p.y, z + p.z, w + p.w); }
    Point4 operator-(const Point4& p) const { return Point4(x - p.x, y - p.y, z - p.z, w - p.w); }
    Point4 operator-() const { return Point4(-x, -y, -z, -w); }
    Point4 operator*(Real s) const { return Point4(x * s, y * s, z * s, w * s); }
    Point4 operator/(Real s) const { return Point4(x / s, y / s, z / s, w / s); }
    friend Point4 operator*(Real s, const Point4& p) { return p * s; }

    bool operator==(const Point4& p) const { return x == p.x && y == p.y && z == p.z && w == p.w; }
    bool operator!=(const Point4& p) const { return !(*this == p); }

    // Sum of the squares of the four components.
    Real squareNorm() const { return x * x + y * y + z * z + w * w; }
};

static_assert(sizeof(Point4<float>) == 16, "a float point is four packed floats");
static_assert(sizeof(Point4<double>) == 32, "a double point is four packed doubles");
