// Residual reduction of the multigrid cycles on the flow system itself: a
// sphere set up as the program does it, one implicit step's system assembled,
// then single cycles from the current coefficients, each reporting
// ||b - A x|| after / before and its time.
//
// Usage: bench_multigrid [minDepth=6] [maxDepth=9] [threads=4] [dualMaxDepth=8]

#include <omp.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/Timing.h"
#include "tests/solver/SphereFlowChain.h"

namespace {

// Forms b - A x afresh from the finest level's current solution and right-hand side, so a call
// before and after solve() shows what that solve did. The rows' squared norms are added up in
// double, whichever Real the solver uses.
template <class Real>
double residualNorm(const FlowSolver<Real>& solver) {
    const int T = solver.finestLevel();
    const Vector<Point4<Real>> Ax = applySystemMatrix(solver, solver.solutions[size_t(T)], mcflow::silentSink());
    const Vector<Point4<Real>>& b = solver.rightHandSides[size_t(T)];
    double sum = 0;
    for (size_t k = 0; k < Ax.dim && k < b.dim; k++) sum += double((b[k] - Ax[k]).squareNorm());
    return std::sqrt(sum);
}

// Prints one table line for one configuration. A failed set-up or assembly prints its stage and
// returns, so main goes on with the remaining runs.
template <class Real>
void measure(const std::string& meshFile, int depth, int threads, bool vCycle, int iterations, int cycles) {
    sphereflow::ChainOptions options;
    options.depth = depth;
    options.threads = threads;
    options.vCycle = vCycle;
    // One cycle per solve() lets the loop below time and rate each cycle separately.
    options.cycles = 1;
    options.iterations = iterations;
    sphereflow::FlowChain<Real> chain;
    const double setUpStart = currentTime();
    if (!chain.setUp(meshFile, options)) {
        std::printf("set-up failed at %s\n", chain.failure.c_str());
        return;
    }
    const double setUpTime = currentTime() - setUpStart;
    // The step size must agree with the "tau 1e-4" that main prints in its heading.
    if (!chain.assemble(Real(1e-4), mcflow::FlowMode::Plain)) {
        std::printf("assembly failed at %s\n", chain.failure.c_str());
        return;
    }
    const double initial = residualNorm(chain.solver);
    double bNorm = 0;
    const Vector<Point4<Real>>& b = chain.rightHandSide();
    for (size_t k = 0; k < b.dim; k++) bNorm += double(b[k].squareNorm());
    bNorm = std::sqrt(bNorm);
    // The comparison holds for float only: 0.1 rounded to double differs from 0.1f, so double is
    // labelled dual.
    std::printf("%-6s depth %d %-7s iters %d threads %d dofs %8d set-up %6.2f s |r0| %.3e factors:",
                Real(0.1) == 0.1f ? "primal" : "dual", depth, vCycle ? "V-cycle" : "nested", iterations, threads,
                chain.finestFunctions, setUpTime, initial);
    double previous = initial, product = 1, cycleTime = 0;
    for (int cycle = 0; cycle < cycles; cycle++) {
        const double start = currentTime();
        chain.solver.solve();
        cycleTime += currentTime() - start;
        // Taken after the clock is read, so the residual's matrix product does not count as cycle
        // time.
        const double residual = residualNorm(chain.solver);
        std::printf(" %.3f", previous > 0 ? residual / previous : 0.0);
        product *= previous > 0 ? residual / previous : 0.0;
        previous = residual;
    }
    // The geometric mean of the factors: if five cycles multiply to 1e-5, the mean is 1e-5^(1/5) =
    // 0.1 per cycle.
    std::printf(" | mean %.3f | |r|/|b| %.1e | %.3f s/cycle\n", std::pow(product, 1.0 / cycles), previous / bNorm,
                cycleTime / cycles);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const int minDepth = argc > 1 ? std::atoi(argv[1]) : 6;
    const int maxDepth = argc > 2 ? std::atoi(argv[2]) : 9;
    const int threads = argc > 3 ? std::atoi(argv[3]) : 4;
    const int dualMaxDepth = argc > 4 ? std::atoi(argv[4]) : 8;
    const std::string meshFile = "bench_multigrid_sphere.ply";
    if (!sphereflow::writeSphere(meshFile, 64)) {
        std::fprintf(stderr, "Cannot write %s\n", meshFile.c_str());
        return 1;
    }
    std::printf("processors %d, solver threads %d, relaxation threads %d, sphere of %d triangles, tau 1e-4\n",
                omp_get_num_procs(), threads, threads, 20 * 64 * 64);
    for (int depth = minDepth; depth <= maxDepth; depth++) {
        for (bool vCycle : {true, false}) {
            measure<float>(meshFile, depth, threads, vCycle, 2, 5);
            // With the default arguments depths 6 to 8 run both configurations and depth 9 runs
            // primal only.
            if (depth <= dualMaxDepth) measure<double>(meshFile, depth, threads, vCycle, 2, 5);
        }
    }
    // Each measure() reads the file again, so it can go only after the last run.
    std::remove(meshFile.c_str());
    return 0;
}
