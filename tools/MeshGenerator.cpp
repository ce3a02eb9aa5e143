/*
 * Builds triangle meshes (geodesic sphere, torus, wavy patch, flat-rimmed patch, bumpy ball) and
 * hands them to a PLY writer. Both sphere-like shapes start from one unit sphere: an icosahedron
 * is subdivided into shared directions plus index triangles, then each direction is scaled and
 * shifted to the centre. The other shapes sample a regular grid and split its cells into two
 * triangles. Positions are computed in double and narrowed to the requested vertex type at the
 * end. Small helpers turn a wanted triangle count or level into the frequency or segment counts
 * that the generators take.
 */
#include "tools/MeshGenerator.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <utility>

#include "mesh/TriangleMeshIO.h"

namespace {

using Vec3 = std::array<double, 3>;

constexpr double kPi = 3.14159265358979323846;

Vec3 operator+(const Vec3& a, const Vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
Vec3 operator-(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3 operator*(double s, const Vec3& a) { return {s * a[0], s * a[1], s * a[2]}; }
double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
// The argument must be non-zero, as its length is a divisor. Scaled by the reciprocal length, so
// the result is unit only up to rounding.
Vec3 normalized(const Vec3& a) { return (1.0 / std::sqrt(dot(a, a))) * a; }

// The one place where coordinates lose precision: the float and double meshes come from the same
// double positions and differ only by this cast.
template <class Real>
MeshVertex<Real> toVertex(const Vec3& p) {
    return MeshVertex<Real>(static_cast<Real>(p[0]), static_cast<Real>(p[1]),
                            static_cast<Real>(p[2]));
}

// Unit directions of a geodesic sphere and its outward triangles.
struct UnitSphere {
    std::vector<Vec3> directions;
    // Indices into directions. They stay valid for a finished mesh because the generators emit one
    // vertex per direction, in the same order.
    std::vector<MeshTriangle> triangles;
};

struct Icosahedron {
    std::vector<Vec3> corners;
    // Each entry indexes corners, counter-clockwise when seen from outside.
    std::vector<std::array<int, 3>> faces;  // outward
};

Icosahedron makeIcosahedron() {
    // Golden ratio: with it the twelve corners (±1, ±t, 0) and their cyclic shifts are those of a
    // regular icosahedron, all at the same distance from the origin.
    const double t = (1.0 + std::sqrt(5.0)) / 2.0;
    Icosahedron ico;
    ico.corners = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0}, {0, -1, t}, {0, 1, t},
                   {0, -1, -t}, {0, 1, -t}, {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
    ico.faces = {{0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11},
                 {1, 5, 9},  {5, 11, 4}, {11, 10, 2}, {10, 7, 6}, {7, 1, 8},
                 {3, 9, 4},  {3, 4, 2},  {3, 2, 6},   {3, 6, 8},  {3, 8, 9},
                 {4, 9, 5},  {2, 4, 11}, {6, 2, 10},  {8, 6, 7},  {9, 8, 1}};
    for (Vec3& c : ico.corners) c = normalized(c);
    // The solid is centred on the origin, so a corner of a face also serves as an outward
    // direction. A face whose normal points against it gets two corners swapped, which makes the
    // winding right whatever order the table lists.
    for (auto& f : ico.faces) {
        const Vec3& a = ico.corners[f[0]];
        const Vec3 n = cross(ico.corners[f[1]] - a, ico.corners[f[2]] - a);
        if (dot(n, a) < 0) std::swap(f[1], f[2]);
    }
    return ico;
}

// Every icosahedron face (A, B, C) becomes the triangular grid of the points
// A (f-i-j)/f + B i/f + C j/f; points on shared edges and corners are made once.
UnitSphere makeUnitGeodesicSphere(int f) {
    // Needs f >= 1. The vertex count is 12 corners + 30(f-1) edge points + 20(f-1)(f-2)/2 face
    // points = 10f² + 2, and the triangle count is 20f². For f = 2 that gives 42 vertices and 80
    // triangles.
    const Icosahedron ico = makeIcosahedron();
    UnitSphere sphere;
    std::vector<Vec3>& dirs = sphere.directions;
    dirs.reserve(10 * static_cast<size_t>(f) * f + 2);
    // Corners come first, so a corner number in the icosahedron is also its index in the sphere.
    // onEdge relies on this when it returns x or y unchanged.
    dirs = ico.corners;

    // Interior points of edge (a, b), a < b, listed from a towards b.
    std::map<std::pair<int, int>, int> firstOnEdge;
    for (const auto& face : ico.faces) {
        for (int e = 0; e < 3; ++e) {
            const int a = std::min(face[e], face[(e + 1) % 3]);
            const int b = std::max(face[e], face[(e + 1) % 3]);
            // Two faces share each edge, and the ordered pair (a, b) gives both the same key. The
            // second visit fails to insert and skips, so the f-1 points are made once. The stored
            // index is the size before they are appended.
            if (!firstOnEdge.emplace(std::make_pair(a, b), static_cast<int>(dirs.size())).second)
                continue;
            for (int k = 1; k < f; ++k)
                dirs.push_back(normalized((double(f - k) / f) * ico.corners[a] +
                                          (double(k) / f) * ico.corners[b]));
        }
    }
    // Index of the point at k steps of f from x towards y on the edge (x, y).
    auto onEdge = [&](int x, int y, int k) {
        if (k == 0) return x;
        if (k == f) return y;
        if (x < y) return firstOnEdge.at({x, y}) + k - 1;
        // The points are stored from the smaller corner, so walking from the larger one counts
        // backwards. With f = 4 and first index 12 on edge (2, 5), one step from 5 towards 2 gives
        // 12 + 3 - 1 = 14, the last stored point.
        return firstOnEdge.at({y, x}) + (f - k) - 1;
    };

    // Reused for every face. Only entries with i + j <= f are written and read, so values left
    // over from the previous face do no harm.
    std::vector<int> grid(static_cast<size_t>(f + 1) * (f + 1));
    auto at = [&](int i, int j) -> int& { return grid[static_cast<size_t>(i) * (f + 1) + j]; };
    sphere.triangles.reserve(20 * static_cast<size_t>(f) * f);
    for (const auto& face : ico.faces) {
        const int A = face[0], B = face[1], C = face[2];
        for (int i = 0; i <= f; ++i) {
            for (int j = 0; i + j <= f; ++j) {
                // The order of the cases settles the corners: j == 0 covers A and B, i == 0 then
                // covers C. What remains on i + j == f is strictly inside edge BC.
                if (j == 0) {
                    at(i, j) = onEdge(A, B, i);
                } else if (i == 0) {
                    at(i, j) = onEdge(A, C, j);
                } else if (i + j == f) {
                    at(i, j) = onEdge(B, C, j);
                } else {
                    at(i, j) = static_cast<int>(dirs.size());
                    // The weights sum to 1, which puts the point in the flat face; normalizing
                    // then pushes it out onto the sphere.
                    dirs.push_back(normalized((double(f - i - j) / f) * ico.corners[A] +
                                              (double(i) / f) * ico.corners[B] +
                                              (double(j) / f) * ico.corners[C]));
                }
            }
        }
        for (int i = 0; i < f; ++i) {
            for (int j = 0; i + j < f; ++j) {
                sphere.triangles.emplace_back(at(i, j), at(i + 1, j), at(i, j + 1));
                // The second triangle fills the gap between neighbouring first ones and exists
                // only if (i+1, j+1) lies inside the face. For f = 4 a face gets 10 + 6 = 16
                // triangles, which is f².
                if (i + j + 2 <= f)
                    sphere.triangles.emplace_back(at(i + 1, j), at(i + 1, j + 1), at(i, j + 1));
            }
        }
    }
    return sphere;
}

// splitmix64: a fixed, platform-independent stream of pseudo-random numbers.
struct SplitMix64 {
    uint64_t state;
    uint64_t next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // Dropping 11 bits leaves 53, as many as a double holds exactly; dividing by 2^53 gives a
    // value in [0, 1), never 1.
    double uniform() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }
};

struct Bump {
    Vec3 direction;
    double sign;
    double width;  // angular scale, radians
};

// Each bump takes four draws in a fixed order: z, phi, sign, width. Adding, removing or reordering
// draws changes the shape that a given seed produces.
std::vector<Bump> makeBumps(uint64_t seed) {
    SplitMix64 random{seed};
    std::vector<Bump> bumps(24);
    for (Bump& bump : bumps) {
        // A uniform height z with a uniform angle phi spreads directions evenly over the sphere; a
        // uniform polar angle would crowd them at the poles.
        const double z = 2.0 * random.uniform() - 1.0;
        const double phi = 2.0 * kPi * random.uniform();
        const double s = std::sqrt(std::max(0.0, 1.0 - z * z));
        bump.direction = {s * std::cos(phi), s * std::sin(phi), z};
        bump.sign = random.uniform() < 0.5 ? -1.0 : 1.0;
        bump.width = 0.2 + 0.35 * random.uniform();
    }
    return bumps;
}

// In (-1, 1): tanh keeps overlapping bumps bounded.
double bumpHeight(const std::vector<Bump>& bumps, const Vec3& direction) {
    double sum = 0;
    for (const Bump& bump : bumps) {
        const double d = 1.0 - dot(direction, bump.direction);  // 1 - cos(angle)
        // For small angles 1 - cos(angle) is about angle²/2, so this is close to
        // exp(-(angle/width)²): 1 at the bump's centre and about 0.37 one width away. Using the
        // cosine avoids an acos call.
        sum += bump.sign * std::exp(-2.0 * d / (bump.width * bump.width));
    }
    return std::tanh(sum);
}

}  // namespace

// A sphere of frequency f has 20f² triangles. For 50 triangles the root is 1.58, yet 20 and 80 are
// equally far away, and the tie goes to the lower frequency, 1. Results lie between 1 and
// kMaxSphereFrequency.
int icosphereFrequencyForTriangles(long long triangles) {
    if (triangles <= 20) return 1;
    const double f = std::sqrt(static_cast<double>(triangles) / 20.0);
    int lower = static_cast<int>(std::floor(f));
    if (lower >= kMaxSphereFrequency) return kMaxSphereFrequency;
    // Nearest count, not nearest frequency.
    const long long below = 20LL * lower * lower;
    const long long above = 20LL * (lower + 1) * (lower + 1);
    return (triangles - below <= above - triangles) ? std::max(lower, 1) : lower + 1;
}

// Every level doubles the frequency and so quadruples the triangles: level 3 gives 8. Returns -1
// for a negative level or once the limit is passed, so callers must check before building a
// sphere.
int icosphereFrequencyForLevel(int level) {
    if (level < 0) return -1;
    int f = 1;
    for (int l = 0; l < level; ++l) {
        f *= 2;
        if (f > kMaxSphereFrequency) return -1;
    }
    return f;
}

template <class Real>
GeneratedMesh<Real> makeIcosphere(double radius, const double center[3], int frequency) {
    UnitSphere unit = makeUnitGeodesicSphere(frequency);
    GeneratedMesh<Real> mesh;
    const Vec3 c = {center[0], center[1], center[2]};
    mesh.vertices.reserve(unit.directions.size());
    for (const Vec3& d : unit.directions) mesh.vertices.push_back(toVertex<Real>(c + radius * d));
    // Moved rather than copied; the directions have already been read and the unit sphere is not
    // used again.
    mesh.triangles = std::move(unit.triangles);
    return mesh;
}

void torusSegmentsForTriangles(long long triangles, double majorRadius, double minorRadius,
                               int& majorSegments, int& minorSegments) {
    // 2 * M * m triangles with M / m = R / r.
    const double ratio = majorRadius / minorRadius;
    // From 2Mm = T and M = m·R/r follows m = sqrt(T / (2R/r)). For T = 1600 and R/r = 2, m = 20
    // and M = 40. Both counts are rounded separately, so the real total can differ from the
    // request.
    const double minor = std::sqrt(std::max(0.0, static_cast<double>(triangles)) / (2.0 * ratio));
    // Three segments are the least that close a ring, so tiny, zero or negative requests still
    // yield 3 x 3 segments, or 18 triangles.
    minorSegments = std::max(3, static_cast<int>(std::lround(minor)));
    majorSegments = std::max(3, static_cast<int>(std::lround(minor * ratio)));
}

template <class Real>
GeneratedMesh<Real> makeTorus(double majorRadius, double minorRadius, const double center[3],
                              int majorSegments, int minorSegments) {
    GeneratedMesh<Real> mesh;
    const int M = majorSegments, m = minorSegments;
    mesh.vertices.reserve(static_cast<size_t>(M) * m);
    for (int i = 0; i < M; ++i) {
        const double u = 2.0 * kPi * i / M;
        for (int j = 0; j < m; ++j) {
            const double v = 2.0 * kPi * j / m;
            const double ring = majorRadius + minorRadius * std::cos(v);
            mesh.vertices.push_back(toVertex<Real>({center[0] + ring * std::cos(u),
                                                    center[1] + ring * std::sin(u),
                                                    center[2] + minorRadius * std::sin(v)}));
        }
    }
    // d/du x d/dv points out of the tube, so (u, v)-counter-clockwise quads face outward.
    auto index = [&](int i, int j) { return static_cast<int32_t>((i % M) * m + (j % m)); };
    mesh.triangles.reserve(2 * static_cast<size_t>(M) * m);
    for (int i = 0; i < M; ++i) {
        for (int j = 0; j < m; ++j) {
            const int32_t a = index(i, j), b = index(i + 1, j), c = index(i + 1, j + 1),
                          d = index(i, j + 1);
            mesh.triangles.emplace_back(a, b, c);
            mesh.triangles.emplace_back(a, c, d);
        }
    }
    return mesh;
}

template <class Real>
GeneratedMesh<Real> makeBumpyPatch(double size, const double center[3], int resolution,
                                   double amplitude) {
    GeneratedMesh<Real> mesh;
    // Counts cells per side, so there are n + 1 vertices per side. It must be at least 1, since u
    // and v divide by it.
    const int n = resolution;
    mesh.vertices.reserve(static_cast<size_t>(n + 1) * (n + 1));
    for (int j = 0; j <= n; ++j) {
        const double v = double(j) / n;
        for (int i = 0; i <= n; ++i) {
            const double u = double(i) / n;
            // The weights 1, 0.5 and 0.25 add up to 1.75, the divisor used below, so heights stay
            // within amplitude of the centre plane.
            const double wave = std::sin(3.0 * kPi * u) * std::cos(2.0 * kPi * v) +
                                0.5 * std::sin(2.0 * kPi * (2.0 * u + 3.0 * v) + 0.3) +
                                0.25 * std::cos(2.0 * kPi * (5.0 * u - 4.0 * v));
            mesh.vertices.push_back(toVertex<Real>({center[0] + (u - 0.5) * size,
                                                    center[1] + (v - 0.5) * size,
                                                    center[2] + amplitude * wave / 1.75}));
        }
    }
    // No wrap-around here, unlike the torus: the patch has an open border. For positive size the
    // triangles below run counter-clockwise seen from +z.
    auto index = [&](int i, int j) { return static_cast<int32_t>(j * (n + 1) + i); };
    mesh.triangles.reserve(2 * static_cast<size_t>(n) * n);
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            const int32_t a = index(i, j), b = index(i + 1, j), c = index(i + 1, j + 1),
                          d = index(i, j + 1);
            mesh.triangles.emplace_back(a, b, c);
            mesh.triangles.emplace_back(a, c, d);
        }
    }
    return mesh;
}

namespace {

// Where the grid of a flat-rim patch keeps its cells: all of them, less the
// slot's columns in the upper half.
struct PatchGrid {
    int n;
    int slotLow, slotHigh;  // slot cell columns [slotLow, slotHigh), rows n / 2 and up

    bool keepsCell(int i, int j) const { return j < n / 2 || i < slotLow || i >= slotHigh; }
    // A vertex is kept if at least one of its up to four neighbouring cells is kept. With n = 8
    // and slot columns [3, 5), vertex (4, 4) stays because row 3 is whole, while (4, 5) touches
    // only slot cells and goes.
    bool keepsVertex(int i, int j) const {
        for (int ci = i - 1; ci <= i; ++ci)
            for (int cj = j - 1; cj <= j; ++cj)
                if (ci >= 0 && cj >= 0 && ci < n && cj < n && keepsCell(ci, cj)) return true;
        return false;
    }
    // A factor in [0, 1) that is exactly 0 on the rim: from integers, so that
    // no rounding leaves a rim vertex off the rim plane.
    double rimWindow(int i, int j) const {
        const double across = 4.0 * i * (n - i) / (double(n) * n);
        const double along = 4.0 * j * (n - j) / (double(n) * n);
        // Without a slot the outer border is the whole rim, and the two parabolas already vanish
        // there.
        if (slotHigh == slotLow) return across * along;
        // Distance from the slot in half cells.
        const int dx = std::max(std::abs(2 * i - n) - (slotHigh - slotLow), 0);
        const int dy = std::max(n - 2 * j, 0);
        const double distance = std::sqrt(double(dx) * dx + double(dy) * dy);
        // Rises from 0 at the slot towards 1 far away, reaching one half at n/4 half cells. For n
        // = 8, a distance of 2 gives 2 / (2 + 2) = 0.5.
        return across * along * distance / (distance + n / 4.0);
    }
};

double patchWave(double u, double v) {
    return std::sin(3.0 * kPi * u) * std::cos(2.0 * kPi * v) +
           0.5 * std::sin(2.0 * kPi * (2.0 * u + 3.0 * v) + 0.3) +
           0.25 * std::cos(2.0 * kPi * (5.0 * u - 4.0 * v));
}

// Rows of the turn about x by a, then about y by b, then about z by c.
std::array<Vec3, 3> turnMatrix(const double turn[3]) {
    const double ca = std::cos(turn[0]), sa = std::sin(turn[0]);
    const double cb = std::cos(turn[1]), sb = std::sin(turn[1]);
    const double cc = std::cos(turn[2]), sc = std::sin(turn[2]);
    // Rz(c) Ry(b) Rx(a).
    return {Vec3{cc * cb, cc * sb * sa - sc * ca, cc * sb * ca + sc * sa},
            Vec3{sc * cb, sc * sb * sa + cc * ca, sc * sb * ca - cc * sa}, Vec3{-sb, cb * sa, cb * ca}};
}

}  // namespace

bool isValidFlatRimPatch(const FlatRimPatchShape& shape) {
    const double numbers[] = {shape.size,      shape.center[0], shape.center[1], shape.center[2], shape.amplitude,
                              shape.depthRatio, shape.turn[0],   shape.turn[1],   shape.turn[2]};
    for (double number : numbers)
        if (!std::isfinite(number)) return false;
    if (shape.resolution < 4 || shape.size <= 0 || shape.amplitude <= 0 || shape.depthRatio <= 0) return false;
    if (shape.slotCells == 0) return true;
    // Even resolution and slot width let the slot sit centred on whole cells and start at the
    // middle row. The upper bound leaves at least one column of cells on either side.
    return shape.slotCells > 0 && shape.resolution % 2 == 0 && shape.slotCells % 2 == 0 &&
           shape.slotCells <= shape.resolution - 2;
}

template <class Real>
GeneratedMesh<Real> makeFlatRimPatch(const FlatRimPatchShape& shape) {
    // Expects a shape that isValidFlatRimPatch accepts. The passes run in order: sample the kept
    // vertices, find the extremes, then scale, turn and shift, because scaling needs the extremes
    // of the entire patch.
    const int n = shape.resolution;
    const PatchGrid grid{n, (n - shape.slotCells) / 2, (n + shape.slotCells) / 2};
    // Grid vertex (i, j) -> mesh vertex, -1 where no kept cell uses it.
    std::vector<int32_t> vertexOf(static_cast<size_t>(n + 1) * (n + 1), -1);
    std::vector<Vec3> plane;  // (u, v, raw height) of the kept vertices
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) {
            if (!grid.keepsVertex(i, j)) continue;
            vertexOf[static_cast<size_t>(j) * (n + 1) + i] = static_cast<int32_t>(plane.size());
            // Exact negatives across the middle lines.
            const double u = double(2 * i - n) / (2.0 * n), v = double(2 * j - n) / (2.0 * n);
            plane.push_back({u, v, grid.rimWindow(i, j) * patchWave(u, v)});
        }
    // Starting from 0 is right since rim heights are 0. A positive height implies highest > 0 and
    // a negative one lowest < 0, so neither division below can be by zero.
    double highest = 0, lowest = 0;
    for (const Vec3& p : plane) {
        highest = std::max(highest, p[2]);
        lowest = std::min(lowest, p[2]);
    }
    const std::array<Vec3, 3> turn = turnMatrix(shape.turn);
    const Vec3 c = {shape.center[0], shape.center[1], shape.center[2]};
    GeneratedMesh<Real> mesh;
    mesh.vertices.reserve(plane.size());
    for (const Vec3& p : plane) {
        // Each side scaled by its own extreme, so that both are met exactly.
        const double height = p[2] > 0 ? shape.amplitude * (p[2] / highest)
                              : p[2] < 0 ? shape.depthRatio * shape.amplitude * (p[2] / -lowest)
                                         : 0.0;
        // The turn is applied about the patch's own middle, before the shift to the centre, so the
        // rim stays in one plane through the centre, up to rounding.
        const Vec3 q = {p[0] * shape.size, p[1] * shape.size, height};
        mesh.vertices.push_back(toVertex<Real>(c + Vec3{dot(turn[0], q), dot(turn[1], q), dot(turn[2], q)}));
    }
    auto index = [&](int i, int j) { return vertexOf[static_cast<size_t>(j) * (n + 1) + i]; };
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            if (!grid.keepsCell(i, j)) continue;
            // None of these can be -1: the cell is kept, so keepsVertex held for all four of its
            // corners.
            const int32_t a = index(i, j), b = index(i + 1, j), d = index(i + 1, j + 1), e = index(i, j + 1);
            mesh.triangles.emplace_back(a, b, d);
            mesh.triangles.emplace_back(a, d, e);
        }
    return mesh;
}

template <class Real>
GeneratedMesh<Real> makeDemoMesh(double radius, const double center[3], int frequency,
                                 double amplitude, uint64_t seed) {
    UnitSphere unit = makeUnitGeodesicSphere(frequency);
    const std::vector<Bump> bumps = makeBumps(seed);
    GeneratedMesh<Real> mesh;
    const Vec3 c = {center[0], center[1], center[2]};
    mesh.vertices.reserve(unit.directions.size());
    for (const Vec3& d : unit.directions) {
        // The height factor only moves a vertex along its own direction. With amplitude below 1
        // the radius stays positive, so the sphere's triangles remain valid and do not fold over;
        // radius 10 and amplitude 0.2 stay between 8 and 12.
        const double r = radius * (1.0 + amplitude * bumpHeight(bumps, d));
        mesh.vertices.push_back(toVertex<Real>(c + r * d));
    }
    mesh.triangles = std::move(unit.triangles);
    return mesh;
}

template <class Real>
int writeGeneratedMesh(const char* fileName, const GeneratedMesh<Real>& mesh, int fileType,
                       const std::vector<std::string>& comments, mcflow::MessageSink& sink) {
    std::vector<const char*> lines;
    lines.reserve(comments.size());
    // These pointers borrow from the strings in comments, which outlive the write call below. The
    // writer's return value is passed on unchanged.
    for (const std::string& comment : comments) lines.push_back(comment.c_str());
    return write_ply_triangles(fileName, mesh.vertices, mesh.triangles, lines.data(), static_cast<int>(lines.size()),
                               fileType, sink);
}

// The template bodies live in this source file, so other sources can link only against the
// instantiations listed here. A new generator template needs a line in this macro, and a new
// vertex type a further use of it.
#define MCFLOW_INSTANTIATE_GENERATORS(Real)                                                        \
    template GeneratedMesh<Real> makeIcosphere<Real>(double, const double*, int);                  \
    template GeneratedMesh<Real> makeTorus<Real>(double, double, const double*, int, int);         \
    template GeneratedMesh<Real> makeBumpyPatch<Real>(double, const double*, int, double);         \
    template GeneratedMesh<Real> makeFlatRimPatch<Real>(const FlatRimPatchShape&);                 \
    template GeneratedMesh<Real> makeDemoMesh<Real>(double, const double*, int, double, uint64_t); \
    template int writeGeneratedMesh<Real>(const char*, const GeneratedMesh<Real>&, int,            \
                                          const std::vector<std::string>&, mcflow::MessageSink&);

MCFLOW_INSTANTIATE_GENERATORS(float)
MCFLOW_INSTANTIATE_GENERATORS(double)
