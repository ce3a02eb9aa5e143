#include "flow/MemoryEstimate.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/ThreadCount.h"
#include "octree/TriangleQuadrature.h"

namespace {

// The least-squares fit overshoots the measured primal peaks by at most 7 %
// (spheres with radial noise), and the dual ones of smooth surfaces by at most
// 7 %, but that of a sphere with radial noise of 5 % of the radius (several
// cells deep: the elements fill a thick shell and share more of their nodes,
// so each costs less) by up to 24 %: scaled down by that, the estimate is at
// or below every measured peak, so that a run that fits is not refused.
constexpr double primalAtOrBelowMeasured = 1 / 1.08;
constexpr double dualAtOrBelowMeasured = 1 / 1.24;

}  // namespace

// Peaks measured with `--out <base> 0 1` (one flow step, the resident-set peak
// of the whole run) on 3 threads, fitted by least squares of the relative
// error (tools/bench/memory_calibration.sh measures, memory_calibration.py
// fits); recalibrate whenever the memory of a stage changes.
// Measured after the fit: the vertices as given, in double, which the
// positions handed out start from (24 bytes a vertex, about two triangles a
// vertex; 15 and 8 bytes a triangle measured in the primal and the dual on
// the 832 k demo mesh).
constexpr double givenVerticesPrimalMB = 15e-6;
constexpr double givenVerticesDualMB = 8e-6;

const MemoryCalibration memoryCalibration = {
    /* primal */
    {8.5 * primalAtOrBelowMeasured, 145.1e-6 * primalAtOrBelowMeasured + givenVerticesPrimalMB,
     1165.5e-6 * primalAtOrBelowMeasured, 58.0e-6 * primalAtOrBelowMeasured},
    /* dual */
    // Its pieces cost nothing the triangles and elements do not already
    // account for: the fit, kept at or above zero, gives them none.
    {11.0 * dualAtOrBelowMeasured, 411.1e-6 * dualAtOrBelowMeasured + givenVerticesDualMB,
     6791.2e-6 * dualAtOrBelowMeasured, 0.0},
    /* elementsPerArea */ 1.5,
    /* countDepth */ 6,
    /* elementsPerCountedCell */ 1.06,
    /* piecesPerCut */ 2.8,
    /* primalFunctionsPerElement */ 2.0,
    /* dualFunctionsPerElement */ 3.0,
    // 1.71 to 1.98 on the spheres, torus, bumpy sphere and patch at depths 5
    // and 7 (more at the greater depth, where more pieces are cut): the
    // smallest, so that the estimate stays at or below the peak.
    /* fanTrianglesPerPiece */ 1.7,
};

ThreadingOptions clampedThreading(int threads, int parallelDepth, int depth)
{
    ThreadingOptions clamped{atLeastOneThread(threads), parallelDepth};
    // A partition below the finest depth has no level to split: one thread.
    if (depth < parallelDepth) {
        clamped.parallelDepth = depth;
        clamped.threads = 1;
    }
    return clamped;
}

double estimatedPeakMB(const MemoryModel& model, const RunSize& size)
{
    return model.baseMB + size.triangles * model.perTriangleMB + size.elements * model.perElementMB +
           size.pieces * model.perPieceMB;
}

MemoryModel schemeMemoryModel(const MemoryModel& fitted, mcflow::TimeScheme scheme, bool dual, bool keepsSampleAreas)
{
    MemoryModel model = fitted;
    if (scheme != mcflow::TimeScheme::Bdf2) return model;
    constexpr double keptVectors = 1;
    const double coefficientBytes = dual ? 4 * sizeof(double) : 4 * sizeof(float);
    const double functionsPerElement =
        dual ? memoryCalibration.dualFunctionsPerElement : memoryCalibration.primalFunctionsPerElement;
    model.perElementMB += keptVectors * coefficientBytes * functionsPerElement * 1e-6;
    const double samplesPerFanTriangle = dual ? TriangleQuadrature<0>::pointCount : TriangleQuadrature<1>::pointCount;
    if (keepsSampleAreas)
        model.perPieceMB += memoryCalibration.fanTrianglesPerPiece * samplesPerFanTriangle * sizeof(double) * 1e-6;
    return model;
}

RunSize measuredRunSize(double triangles, double elements, double pieces)
{
    RunSize size;
    size.triangles = triangles;
    size.elements = elements;
    size.pieces = pieces;
    return size;
}

RunSize estimatedRunSize(double triangles, double area, double countedCells, int countedDepth, int depth)
{
    const MemoryCalibration& c = memoryCalibration;
    const double fromCount = c.elementsPerCountedCell * std::ldexp(countedCells, 2 * (depth - countedDepth));
    const double fromArea = c.elementsPerArea * std::ldexp(area, 2 * depth);
    const double elements = std::min(fromCount, fromArea);
    return measuredRunSize(triangles, elements, triangles + elements + c.piecesPerCut * std::sqrt(triangles * elements));
}

bool estimatedMemoryFits(const MemoryModel& model, const RunSize& size, double inUseMB, double availableMB, int depth,
                         int subdivisions, bool dual, const mcflow::SettingNames& names, mcflow::MessageSink& sink)
{
    const double neededMB = std::max(0.0, estimatedPeakMB(model, size) - inUseMB);
    if (availableMB < 0 || neededMB <= availableMB) return true;
    // The triangles' part: their own and that of the pieces beyond one per element.
    const double trianglesMB =
        size.triangles * model.perTriangleMB + std::max(0.0, size.pieces - size.elements) * model.perPieceMB;
    const double elementsMB = size.elements * (model.perElementMB + model.perPieceMB);
    const std::string lowerDepth = std::string(names.depth) + " (one level less needs about a quarter of the elements)";
    const std::string lowerSubdivision = std::string(names.subdivisions) + " (one pass less: a quarter of the triangles)";
    std::string lower = lowerDepth;
    if (subdivisions > 0)
        lower = trianglesMB > elementsMB ? lowerSubdivision + " or " + lowerDepth : lowerDepth + " or " + lowerSubdivision;
    if (dual)
        lower += ", or leave out " + mcflow::flagSetting(names, names.dual) +
                 " (the primal configuration needs several times less)";
    reportError(sink,
                 "[Error] Not enough memory: the run at depth %d on %.0f triangles (about %.0f elements) needs about "
                 "%.0f MB more, but %.0f MB are available; lower %s\n",
                 depth, size.triangles, size.elements, neededMB, availableMB, lower.c_str());
    return false;
}
