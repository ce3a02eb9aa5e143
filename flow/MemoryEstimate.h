#pragma once
// The memory a run needs, estimated before its big allocations from its size
// (and fitted to measured peaks), so that a request that cannot fit is refused
// with figures instead of ending in exhaustion.

#include <string>

#include "base/MessageSink.h"
#include "flow/FlowSettings.h"
#include "flow/SettingNames.h"

// The threading options as the set-up clamps them: at least one thread, and
// one thread with the partition depth lowered to the depth when the partition
// would lie below the finest depth.
struct ThreadingOptions {
    int threads;
    int parallelDepth;
};
ThreadingOptions clampedThreading(int threads, int parallelDepth, int depth);

// The size of a run as far as its memory goes: the working triangles (after
// subdivision), the finest-depth elements and the mesh pieces cut by the
// finest cells.
struct RunSize {
    double triangles = 0;
    double elements = 0;
    double pieces = 0;
};

// Peak memory of a whole run (set-up and flow) in megabytes, linear in the
// run's size: base + triangles * perTriangle + elements * perElement + pieces * perPiece.
struct MemoryModel {
    double baseMB;
    double perTriangleMB;
    double perElementMB;
    double perPieceMB;
};

// Every constant of the memory estimate, fitted to measured peaks (resident
// set of batch runs of one step, spheres, a torus, a bumpy sphere, noisy
// spheres and an open patch of 5 k to 1.3 M triangles at depths 5 to 9, with
// and without subdivision; the least-squares fit is within 5.5 % of those of
// smooth surfaces and within 12 % of every one, and the models are scaled to
// lie at or below every measured peak).
struct MemoryCalibration {
    MemoryModel primal;
    MemoryModel dual;
    // Finest elements of a surface per unit of its area measured in finest
    // cell faces: a plane crosses 1 (axis-aligned) to sqrt(3) cells per face area.
    double elementsPerArea;
    // The depth (at most) at which the occupied cells are counted from the
    // mesh; deeper, a surface occupies four times as many cells per level.
    int countDepth;
    // Finest elements per occupied cell counted at countDepth and scaled to
    // the depth: 1.06, the largest ratio of built to counted elements of
    // smooth surfaces (the sphere's; 1.07 to 1.12 for the others, so the
    // estimate before the octree stays below the peak).
    double elementsPerCountedCell;
    // Pieces: every triangle, every element, and the cuts of triangles by
    // cell faces, about piecesPerCut * sqrt(triangles * elements).
    double piecesPerCut;
    // Finest functions per finest element, for what a step keeps per
    // function: 1.99 to 2.01 primal, 2.99 to 3.02 dual on closed surfaces at
    // depths 5 to 8; an open one has a few more along its border (up to 6 %
    // on a patch at depth 5), which the estimate leaves out as it stays at or
    // below the peak.
    double primalFunctionsPerElement;
    double dualFunctionsPerElement;
    // Fan triangles (a piece of k corners is cut into k - 2) per piece, for
    // the area element per sample that a step keeps.
    double fanTrianglesPerPiece;
};
extern const MemoryCalibration memoryCalibration;

// The estimated peak of a run of this size in the configuration.
double estimatedPeakMB(const MemoryModel& model, const RunSize& size);

// The model of a run of the time scheme in the configuration: the fitted one
// (backward Euler steps) for euler; for bdf2 each element carries, beyond it,
// its share of the vector of the finest coefficients the scheme keeps between
// steps, x_{n-1} (a coefficient is 16 bytes primal, 32 dual; the step's
// source is formed as the assembly reads them), and, with keepsSampleAreas
// (the plain and conformal modes), each piece its share of the area element
// the scheme keeps per sample (8 bytes a sample; 3 samples a fan triangle
// primal, 12 dual).
MemoryModel schemeMemoryModel(const MemoryModel& fitted, mcflow::TimeScheme scheme, bool dual,
                              bool keepsSampleAreas = true);

// The size of a run at `depth` before its octree exists, from the working
// triangle count, the mesh's area in normalized units (largest extent 1) and
// the cells its triangles occupy at countedDepth (at most the depth): the
// smaller of the area's and the count's figure, so that neither a crumpled
// surface (much area in few cells) nor a small part far from the rest (one
// counted cell, little area) inflates it.
RunSize estimatedRunSize(double triangles, double area, double countedCells, int countedDepth, int depth);

// The size of a run from its built octree.
RunSize measuredRunSize(double triangles, double elements, double pieces);

// Whether a run of this size fits: the memory its estimated peak still needs
// (beyond `inUseMB`) is at most `availableMB` (a negative figure is unknown
// and fits). Otherwise writes a message with both figures and what to lower,
// the option whose part of the estimate is larger first, to the sink's errors.
// The settings are named as `names` says.
bool estimatedMemoryFits(const MemoryModel& model, const RunSize& size, double inUseMB, double availableMB, int depth,
                         int subdivisions, bool dual, const mcflow::SettingNames& names, mcflow::MessageSink& sink);

