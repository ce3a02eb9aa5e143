#include "app/SetUp.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/ThreadCount.h"

namespace {

// The least-squares fit overshoots the measured peaks of smooth surfaces by
// at most 3 %, and that of a sphere with radial noise (2 % of the radius, a
// few cells: more pieces per element) by up to 7 %: scaled down by that, the
// estimate is at or below every measured peak, so that a run that fits is
// not refused.
constexpr double atOrBelowMeasured = 1 / 1.07;

}  // namespace

// Peaks measured with `--out <base> 0 1` (one flow step, the resident-set peak
// of the whole run) on 3 threads, fitted by least squares of the relative
// error; recalibrate whenever the memory of a stage changes.
const MemoryCalibration memoryCalibration = {
    /* primal */
    {7.2 * atOrBelowMeasured, 105.2e-6 * atOrBelowMeasured, 1788.2e-6 * atOrBelowMeasured,
     129.1e-6 * atOrBelowMeasured},
    /* dual */
    {7.8 * atOrBelowMeasured, 225.0e-6 * atOrBelowMeasured, 12387.4e-6 * atOrBelowMeasured,
     516.9e-6 * atOrBelowMeasured},
    /* elementsPerArea */ 1.5,
    /* countDepth */ 6,
    /* elementsPerCountedCell */ 1.0,
    /* piecesPerCut */ 2.8,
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
                         int subdivisions, bool dual)
{
    const double neededMB = std::max(0.0, estimatedPeakMB(model, size) - inUseMB);
    if (availableMB < 0 || neededMB <= availableMB) return true;
    // The triangles' part: their own and that of the pieces beyond one per element.
    const double trianglesMB =
        size.triangles * model.perTriangleMB + std::max(0.0, size.pieces - size.elements) * model.perPieceMB;
    const double elementsMB = size.elements * (model.perElementMB + model.perPieceMB);
    const char* lowerDepth = "--depth (one level less needs about a quarter of the elements)";
    const char* lowerSubdivision = "--subdivide (one pass less: a quarter of the triangles)";
    std::string lower = lowerDepth;
    if (subdivisions > 0)
        lower = trianglesMB > elementsMB ? std::string(lowerSubdivision) + " or " + lowerDepth
                                         : std::string(lowerDepth) + " or " + lowerSubdivision;
    if (dual) lower += ", or leave out --dual (the primal configuration needs several times less)";
    std::fprintf(stderr,
                 "[Error] Not enough memory: the run at depth %d on %.0f triangles (about %.0f elements) needs about "
                 "%.0f MB more, but %.0f MB are available; lower %s\n",
                 depth, size.triangles, size.elements, neededMB, availableMB, lower.c_str());
    return false;
}
