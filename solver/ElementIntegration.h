#pragma once
// The integration of one finest element's system over its samples, the inner
// work of integrateElementSystem (FlowAssembly.h): per sample the element's
// function values and frame gradients, the metric of the current surface
// and the sample's mass weight, and the gradients measured in that metric;
// then, over all samples, the mass and stiffness of every pair of local
// functions, and from them the element block and the element right-hand side.
//
// Everything is computed in double. Per-sample values lie in rows of
// samples; per-function values in tables of groups of four samples (the four
// samples of every function together, function after function). The
// element's sample count is padded to a multiple of four (eight in the
// AVX-512 build) with samples of weight 0 and a zero frame, which contribute
// exactly 0. Each pair sum adds the samples of one of four lanes in sample
// order and then the four lane sums in a fixed order, so the result depends
// neither on the thread count nor on the vector width the processor offers:
// on x86-64 the kernel is also built for AVX2 and for AVX-512 and picked at
// run time, and the AVX-512 build adds two functions' lanes per instruction
// in the same order. (Products and sums are never fused, which would round
// differently.)

#include "octree/TrackingData.h"
#include "solver/ElementMatrix.h"
#include "solver/FlowMode.h"
#include "solver/SolverConfiguration.h"
#include "linalg/Point4.h"

// N points of one element, in local function order K^2 i + K j + k.
template <class Real>
struct ElementPoints {
    static constexpr int functionsPerElement = SolverConfiguration<Real>::functionsPerElement;

    Point4<Real> points[functionsPerElement];

    Point4<Real>& operator[](int a) { return points[a]; }
    const Point4<Real>& operator[](int a) const { return points[a]; }
};

// The tracking data and finest element matrix of the configuration of Real.
template <class Real>
using TrackingDataOf = TrackingData<Real, SolverConfiguration<Real>::primal>;
template <class Real>
using ElementMatrixOf = ElementMatrix<Real, SolverConfiguration<Real>::primal>;

namespace flowassembly {

// The four weights of a step: the element block is matrixMass M +
// matrixStiffness L, the right-hand side (rightHandSideMass M +
// rightHandSideStiffness L) times the source.
struct StepWeights {
    double matrixMass, matrixStiffness, rightHandSideMass, rightHandSideStiffness;
};

// What a thread saw at the first sample whose metric determinant is not a
// number; reported once all threads have joined, in element order.
struct NanDeterminant {
    bool found = false;
    double determinant = 0;
    double t1[3] = {0, 0, 0};
    double t2[3] = {0, 0, 0};
};

// The area elements a scheme with memory keeps per sample (BDF2's mass is
// measured on the area extrapolated in time, Bdf2Step): `areas` points at the
// element's first sample (fan triangle f, rule point q at f rulePoints + q).
// With `extrapolate`, the plain and conformal mass weights measure
// max(current a_n + previous a_kept, 0) w, a_kept read from `areas` (a
// sample whose extrapolated area is not positive, where the area shrinks by
// more than the extrapolation allows in one step, loses its mass there, as a
// degenerate sample of the current surface does); either way `areas` is then
// overwritten with a_n = sqrt(det g) of the current surface (0 where det g is
// not positive) for the next step.
struct KeptAreas {
    double* areas = nullptr;
    bool extrapolate = false;
    double current = 1, previous = 0;
};

// The fan triangles of one element: trackingData.fanTriangles[first .. first +
// count - 1], whose rule points are its samples.
struct ElementFans {
    int first = 0;
    int count = 0;
};

// Per-thread scratch of the element integration, sized once for the
// element with the most samples.
template <class Real>
class ElementIntegrationScratch {
public:
    static constexpr int N = SolverConfiguration<Real>::functionsPerElement;

    explicit ElementIntegrationScratch(int maxSamples);
    ~ElementIntegrationScratch();
    ElementIntegrationScratch(const ElementIntegrationScratch&) = delete;
    ElementIntegrationScratch& operator=(const ElementIntegrationScratch&) = delete;

    // False when the scratch could not be allocated.
    bool valid() const { return memory != nullptr; }

    int capacity;  // samples, a multiple of the widest build's lanes
    double* memory;
    // Per sample: cell position (3 rows), weight, the K one-dimensional values
    // along each axis (3 K rows, dual only), frame T1 and T2 (3 rows each).
    double* positions;
    double* weights;
    double* axisValues;
    double* frames;
    // Per sample: determinant, tangents t1 and t2 (3 rows each), mass weight and
    // the Cholesky factor (l00, l10, l11) of the symmetric factor that measures
    // the frame gradients.
    double* determinants;
    double* tangents;
    double* massWeights;
    double* transforms;
    // Per sample: the area element the mass measures, when it is not the
    // current one (the kept areas extrapolated, KeptAreas).
    double* massAreas;
    // In tables of groups of four samples (rows counted up to an even number,
    // an extra row zero), the mass's factors over `padded` samples: for the
    // dual functions the products of two values along x times the mass weight
    // (axisPairs) and the products of the pairs along y and z (crossPairs); for
    // the primal ones each function's values and values times the mass weight.
    // Per local function, frame gradients over 2 padded, the T1 components of
    // all samples followed by the T2 components, which turn into the
    // gradients times the Cholesky factor's transpose in place.
    double* axisPairs;
    double* crossPairs;
    double* values;
    double* weightedValues;
    double* gradients;
};

// Integrates the element whose fan triangles are trackingData.fanTriangles[first
// .. first + count - 1] (count > 0) on the surface of `geometry` (w does not
// enter), writes its block and its right-hand side (weights times `source`)
// and returns true. Per sample of reference area w and metric g of the
// current surface: plain mass sqrt(det g) w and stiffness sqrt(det g) w g^-1;
// conformal mass sqrt(det g) w and stiffness w I; authalic mass w and
// stiffness w adj(g) = w det(g) g^-1, which the assembly scales to w g^-1
// where the surface has been scaled evenly (FlowAssembly.h). Raises
// `degenerate` when the metric determinant of a sample is not positive (plain
// and authalic modes; only plain drops such a sample). Returns false, writing
// nothing, at the first sample whose determinant is not a number in plain or
// authalic mode, with that determinant and its tangents in `nan`. With
// `kept`, the element's sample areas are kept and, when it says so, the plain
// and conformal mass weights measure their extrapolation (KeptAreas), while
// the stiffness and the tests of det g stay those of the current surface (the
// authalic mass, w, does not depend on a surface).
template <class Real>
bool integrateElement(const TrackingDataOf<Real>& trackingData, ElementFans fans,
                      const ElementPoints<Real>& geometry, const ElementPoints<Real>& source, const StepWeights& weights,
                      mcflow::FlowMode mode, ElementIntegrationScratch<Real>& scratch,
                      MatrixIntegrals<Real, SolverConfiguration<Real>::primal>& block,
                      ElementPoints<Real>& rightHandSide, bool& degenerate, NanDeterminant& nan,
                      const KeptAreas* kept = nullptr);

// The current area of the element's samples (the sum of sqrt(det g) w over
// them, det g measured on `geometry`, what the plain flow's mass weighs them
// with; 0 for a determinant that is not positive, NaN for one that is not a
// number) and their reference area (the sum of the weights w), each added in
// sample order: the same bits in every build of the kernel. With
// `sampleAreas`, each sample's sqrt(det g) (what KeptAreas keeps) is written
// there too.
struct ElementAreas {
    double current = 0;
    double reference = 0;
};
template <class Real>
ElementAreas measureElement(const TrackingDataOf<Real>& trackingData, ElementFans fans,
                            const ElementPoints<Real>& geometry, ElementIntegrationScratch<Real>& scratch,
                            double* sampleAreas = nullptr);

}  // namespace flowassembly

#include "solver/ElementIntegration.inl"
