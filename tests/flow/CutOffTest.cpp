// Why the cut-off has a limit: a finest cell whose mesh area is at most the
// cut-off (in cell faces) carries no element, so only the functions an active
// neighbour needs exist around it, and a vertex in it is evaluated partly
// from functions that do not exist. The share of its weight they would carry
// is lost; evaluated from the identity coefficients the vertex then lies off
// the mesh by that share of its distance from the cube's origin.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "flow/FlowSettings.h"
#include "flow/FlowSystem.h"
#include "mesh/MeshPreprocessing.h"
#include "octree/MeshOctree.h"
#include "solver/EvaluationMatrix.h"
#include "tools/MeshGenerator.h"
#include "tests/ConsoleSink.h"

namespace {

const double origin[3] = {0.0, 0.0, 0.0};

// The largest share of a vertex's evaluation weight that falls on functions
// the octree does not have.
template <class Octree>
double largestLostWeight(const GeneratedMesh<typename ConfigurationOf<Octree>::Real>& generated, int depth,
                         double cutOffValue)
{
    using Real = typename ConfigurationOf<Octree>::Real;
    GeneratedMesh<Real> mesh = generated;
    const Real centre[3] = {Real(0.5), Real(0.5), Real(0.5)};
    MeshNormalization<Real> normalization;
    if (!normalize_mesh(mesh.vertices, centre, Real(1), normalization, consoleSink())) return -1;
    auto octree = std::make_unique<Octree>();
    if (!octree->buildTree(mesh.vertices, mesh.triangles, depth, cutOffValue, false, 2, consoleSink())) return -1;
    SparseMatrix<Real, int> evaluation;
    if (!buildEvaluationMatrix(*octree, mesh.vertices, evaluation, consoleSink())) return -1;
    double largest = 0;
    for (int row = 0; row < evaluation.rows; row++) {
        double lost = 0;
        for (int k = 0; k < evaluation.rowSizes[row]; k++)
            if (evaluation[row][k].column < 0) lost += std::fabs(double(evaluation[row][k].value));
        largest = std::max(largest, lost);
    }
    return largest;
}

template <class Octree>
void expectLostWeights(const char* shapeName, const GeneratedMesh<typename ConfigurationOf<Octree>::Real>& mesh)
{
    for (int depth : {5, 7}) {
        SCOPED_TRACE(std::string(shapeName) + " at depth " + std::to_string(depth));
        // Within a few roundings of a single-precision position at the largest accepted cut-off.
        EXPECT_LE(largestLostWeight<Octree>(mesh, depth, double(mcflow::largestCutOff)), 1e-6);
        EXPECT_LE(largestLostWeight<Octree>(mesh, depth, 1e-8), 1e-6);
        // Half a cell face loses ten roundings and more, a whole one a sizeable share of some vertex's weight.
        EXPECT_GT(largestLostWeight<Octree>(mesh, depth, 0.5), 1e-5);
        EXPECT_GT(largestLostWeight<Octree>(mesh, depth, 1.0), 0.05);
    }
}

TEST(CutOff, UpToTheLargestAcceptedNoVertexLosesWeightToMissingFunctions) {
    expectLostWeights<PrimalOctree>("sphere", makeIcosphere<float>(1.0, origin, 16));
    expectLostWeights<PrimalOctree>("torus", makeTorus<float>(1.0, 0.3, origin, 80, 30));
    expectLostWeights<PrimalOctree>("bumpy sphere", makeDemoMesh<float>(1.0, origin, 16, 0.2, 1));
    expectLostWeights<DualOctree>("sphere", makeIcosphere<double>(1.0, origin, 16));
    expectLostWeights<DualOctree>("bumpy sphere", makeDemoMesh<double>(1.0, origin, 16, 0.2, 1));
}

}  // namespace
