// A sphere under the plain implicit flow at several octree depths in both
// configurations: set-up, assembly and solve seconds per step, and the
// error of R^2 against the closed form R0^2 - 4t and against the implicit-step
// recurrence R_new = R_old / (1 + 2 tau / R_old^2) (the closed form plus the
// time-discretization error), in normalized coordinates (R0 about 1/2).
// The sphere's frequency doubles with the depth so that its triangles stay
// about two finest cells wide.
//
//   bench_sphere_flow [first depth (6)] [last depth (8)] [threads (4)] [steps (5)] [tau (2e-3)]

#include <omp.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/log/Timing.h"
#include "tests/solver/SphereFlowChain.h"

namespace {

template <class Real>
void runDepth(int depth, int threads, int steps, double tau) {
    const int N = SolverConfiguration<Real>::functionsPerElement;
    const int frequency = 16 << (depth - 6 > 0 ? depth - 6 : 0);
    const std::string file = "/tmp/bench_sphere_flow_" + std::to_string(N) + "_" + std::to_string(depth) + ".ply";
    if (!sphereflow::writeSphere(file, frequency)) {
        std::printf("cannot write %s\n", file.c_str());
        return;
    }
    sphereflow::ChainOptions options;
    options.depth = depth;
    options.threads = threads;
    sphereflow::FlowChain<Real> chain;
    const double t0 = currentTime();
    if (!chain.setUp(file, options)) {
        std::printf("set-up failed in %s\n", chain.failure.c_str());
        return;
    }
    const double setUpTime = currentTime() - t0;
    std::remove(file.c_str());

    const double R0 = chain.meanRadius();
    double assembleTime = 0, solveTime = 0;
    for (int step = 0; step < steps; ++step) {
        const double t1 = currentTime();
        if (!chain.assemble(Real(tau), FlowMode::Plain)) {
            std::printf("assembly failed in %s\n", chain.failure.c_str());
            return;
        }
        const double t2 = currentTime();
        chain.solver.solve();
        assembleTime += t2 - t1;
        solveTime += currentTime() - t2;
    }
    const double R = chain.meanRadius();
    const double closedForm = R0 * R0 - 4 * tau * steps;
    const double recurrence = std::pow(sphereflow::implicitStepRadius(R0, tau, steps), 2);
    std::printf("%-6s depth %d  dofs %8d  elements %8d  set-up %7.2f s  assemble %7.3f s/step  solve %7.3f s/step"
                "  R0^2 %.5f  R^2 %.6f  vs closed form %+.3e (%+.3f%%)  vs implicit steps %+.3e (%+.3f%%)\n",
                N == 8 ? "primal" : "dual", depth, chain.finestFunctions, chain.finestElements, setUpTime,
                assembleTime / steps, solveTime / steps, R0 * R0, R * R, R * R - closedForm,
                100 * (R * R - closedForm) / (R0 * R0), R * R - recurrence, 100 * (R * R - recurrence) / (R0 * R0));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const int firstDepth = argc > 1 ? std::atoi(argv[1]) : 6;
    const int lastDepth = argc > 2 ? std::atoi(argv[2]) : 8;
    const int threads = argc > 3 ? std::atoi(argv[3]) : 4;
    const int steps = argc > 4 ? std::atoi(argv[4]) : 5;
    const double tau = argc > 5 ? std::atof(argv[5]) : 2e-3;
    std::printf("sphere flow: %d steps of tau %g (t = %g), %d threads, %d processors\n", steps, tau, steps * tau,
                threads, omp_get_num_procs());
    for (int depth = firstDepth; depth <= lastDepth; ++depth) {
        runDepth<float>(depth, threads, steps, tau);
        runDepth<double>(depth, threads, steps, tau);
    }
    return 0;
}
