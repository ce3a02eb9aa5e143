#pragma once
// The set-up pipeline: from the options and the input mesh to the
// process-wide state of one configuration (app/ProcessState.h), in a fixed
// order: mesh reading and normalization, boundary edges and subdivision, the
// octree discretization, the multigrid hierarchy, tracking data, the vertex
// evaluation matrix, identity coefficients and boundary locks (the held set
// is read off the evaluation rows of the boundary vertices). The octree is
// a local and is gone when the set-up returns.

#include <string>

#include "app/ProcessState.h"
#include "app/StepSize.h"

// Builds the state of the configuration of `Octree` from the options, printing
// the set-up report. Returns false, after a message on standard error naming
// the cause, when the input cannot be read or discretized (a missing or
// non-PLY file, a mesh without triangles, a mesh the octree refuses, a step
// size in file units that is 0 or infinite in normalized units).
template <class Octree>
bool setUpSystem();

// The threading options as the set-up clamps them: at least one thread, and
// one thread with the partition depth lowered to the depth when the partition
// would lie below the finest depth.
struct ThreadingOptions {
    int threads;
    int parallelDepth;
};
ThreadingOptions clampedThreading(int threads, int parallelDepth, int depth);

// A negative step size is a step in the input file's units: the step in the
// normalized units of a mesh whose largest extent was `scale`. A positive one
// is returned as it is.
template <class Real>
float normalizedStepSize(float stepSize, Real scale);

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
    // Finest elements per occupied cell counted at countDepth and scaled to the depth.
    double elementsPerCountedCell;
    // Pieces: every triangle, every element, and the cuts of triangles by
    // cell faces, about piecesPerCut * sqrt(triangles * elements).
    double piecesPerCut;
};
extern const MemoryCalibration memoryCalibration;

// The estimated peak of a run of this size in the configuration.
double estimatedPeakMB(const MemoryModel& model, const RunSize& size);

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
// the option whose part of the estimate is larger first.
bool estimatedMemoryFits(const MemoryModel& model, const RunSize& size, double inUseMB, double availableMB, int depth,
                         int subdivisions, bool dual);

#include "app/SetUp.inl"

extern template bool setUpSystem<PrimalOctree>();
extern template bool setUpSystem<DualOctree>();
