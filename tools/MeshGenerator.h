#pragma once
// Test meshes made from closed forms: spheres, tori, open height-field patches
// and the bumpy sphere the demo smooths. Every mesh is built in double
// precision and stored in the precision asked for (float or double).

#include <cstdint>
#include <string>
#include <vector>

#include "base/MessageSink.h"

#include "mesh/MeshTypes.h"

template <class Real>
struct GeneratedMesh {
    std::vector<MeshVertex<Real>> vertices;
    std::vector<MeshTriangle> triangles;
};

// Largest subdivision frequency the generators accept, so that every index
// fits 32 bits with room to spare (about 84 million triangles for a sphere).
constexpr int kMaxSphereFrequency = 2048;

// Geodesic sphere of the given radius and centre: every face of an
// icosahedron is cut into frequency^2 triangles whose corners are pushed onto
// the sphere. Gives 20 f^2 triangles and 10 f^2 + 2 vertices; closed, every
// triangle oriented outward. Frequency 2^L is subdivision level L.
// Expects 1 <= frequency <= kMaxSphereFrequency and radius > 0.
template <class Real>
GeneratedMesh<Real> makeIcosphere(double radius, const double center[3], int frequency);

// Frequency whose icosphere has the triangle count nearest to `triangles`
// (20 f^2), clamped to 1 ... kMaxSphereFrequency.
int icosphereFrequencyForTriangles(long long triangles);

// Frequency of subdivision level L (2^L); -1 when L is negative or the
// frequency would exceed kMaxSphereFrequency.
int icosphereFrequencyForLevel(int level);

// Torus around the z axis through `center`: tube of radius minorRadius whose
// centre line is a circle of radius majorRadius. majorSegments x minorSegments
// quadrilaterals, each split into two triangles, outward oriented; closed, of
// genus one. Expects 0 < minorRadius < majorRadius and segment counts >= 3.
template <class Real>
GeneratedMesh<Real> makeTorus(double majorRadius, double minorRadius, const double center[3],
                              int majorSegments, int minorSegments);

// Segment counts of a torus with about `triangles` triangles whose
// quadrilaterals are roughly square: majorSegments / minorSegments is about
// majorRadius / minorRadius, both at least 3.
void torusSegmentsForTriangles(long long triangles, double majorRadius, double minorRadius,
                               int& majorSegments, int& minorSegments);

// Open square height field of side `size` centred in `center` (in its x-y
// plane) with resolution x resolution cells, two triangles each, normals
// towards +z. The height is a sum of three fixed sine waves of the given
// amplitude, so the mesh has one boundary loop. Expects resolution >= 1.
template <class Real>
GeneratedMesh<Real> makeBumpyPatch(double size, const double center[3], int resolution,
                                   double amplitude);

// An open bumpy square whose rim is flat, placed so that the rim can be put
// exactly where a test needs it. Before the turn the square spans `size` in x
// and y around `center`; its rim (the square's sides, and the sides and bottom
// of the slot when there is one) lies in the plane z = center[2], every height
// vanishing there exactly. The heights are a sum of three fixed waves, damped
// to zero towards the rim and scaled on each side of the rim plane on its own,
// so that the highest point lies exactly `amplitude` above the rim plane and
// the lowest exactly depthRatio * amplitude below it: with depthRatio 1 the rim
// plane is the middle plane of the bounding box. The slot, slotCells cells
// wide, is cut from the middle of the +y side down to the centre line y =
// center[1], so that part of the rim runs along the box's middle in y,
// through its centre. The mesh is then turned about `center` by turn[0]
// radians about x, turn[1] about y and turn[2] about z, in that order.
struct FlatRimPatchShape {
    double size = 1;
    double center[3] = {0, 0, 0};
    int resolution = 16;  // cells per side
    double amplitude = 0.1;
    double depthRatio = 1;
    int slotCells = 0;
    double turn[3] = {0, 0, 0};
};

// Whether makeFlatRimPatch accepts the shape: resolution >= 4, size and
// amplitude > 0, depthRatio > 0, and a slot (slotCells > 0) only with an even
// resolution, an even slotCells and slotCells <= resolution - 2; all numbers finite.
bool isValidFlatRimPatch(const FlatRimPatchShape& shape);

// The mesh of an accepted shape: grid vertices of the kept cells only (in
// grid order, y rows, x fastest), two triangles per kept cell with normals
// towards +z before the turn; one boundary loop.
template <class Real>
GeneratedMesh<Real> makeFlatRimPatch(const FlatRimPatchShape& shape);

// The demo mesh: an icosphere whose radius at each point is scaled by
// 1 + amplitude * b(direction), b a sum of 24 smooth bumps of either sign at
// directions drawn from `seed` and |b| <= 1, so the surface stays star-shaped
// around the centre, closed and outward oriented. Expects 0 <= amplitude < 1.
template <class Real>
GeneratedMesh<Real> makeDemoMesh(double radius, const double center[3], int frequency,
                                 double amplitude, uint64_t seed);

// Writes the mesh as a PLY file in the given encoding (1 ascii, 2 binary
// big-endian, 3 binary little-endian) with the comment lines, its coordinates
// as "float" or "double" after Real. Returns 1 when written, 0 when the file
// cannot be created (or, after an error to the sink, cannot take the data).
template <class Real>
int writeGeneratedMesh(const char* fileName, const GeneratedMesh<Real>& mesh, int fileType,
                       const std::vector<std::string>& comments, mcflow::MessageSink& sink);
