// A sphere under the plain implicit flow for hundreds of steps at several
// octree depths in both configurations, with the program's default solver
// (one nested cycle of two sweeps): every `every` steps the error of the mean
// radius against the closed form R(t)^2 = R0^2 - 4t and the spread of the
// vertex radii (largest minus smallest over the mean), then the seconds per
// step and the process's peak memory. Normalized coordinates (R0 about 1/2).
// Peak memory is the process's, so run one configuration per process when
// comparing memory (the script beside this file does).
//
//   bench_sphere_flow [first depth (6)] [last depth (8)] [threads (4)] [steps (400)] [every (50)]
//                     [frequency (32: 20,480 triangles)] [configurations: both | primal | dual]

#include <omp.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/Timing.h"
#include "tests/solver/SphereFlowChain.h"

namespace {

// The process's peak resident memory so far.
double peakResidentMB() {
    struct rusage usage;
    return getrusage(RUSAGE_SELF, &usage) == 0 ? double(usage.ru_maxrss) / 1024.0 : 0.0;
}

struct Run {
    int depth, threads, steps, every, frequency;
};

template <class Real>
void runDepth(const Run& run) {
    const int N = SolverConfiguration<Real>::functionsPerElement;
    const char* name = N == 8 ? "primal" : "dual";
    const std::string file = "/tmp/bench_sphere_flow_" + std::to_string(N) + "_" + std::to_string(run.depth) + "_" +
                             std::to_string(long(getpid())) + ".ply";
    if (!sphereflow::writeSphere(file, run.frequency)) {
        std::printf("cannot write %s\n", file.c_str());
        return;
    }
    sphereflow::ChainOptions options = sphereflow::ChainOptions::ofTheProgram(run.depth);
    options.threads = run.threads;
    sphereflow::FlowChain<Real> chain;
    const double t0 = currentTime();
    const bool setUp = chain.setUp(file, options);
    std::remove(file.c_str());
    if (!setUp) {
        std::printf("set-up failed in %s\n", chain.failure.c_str());
        return;
    }
    const double setUpTime = currentTime() - t0;
    std::printf("%-6s depth %d  dofs %8d  elements %8d  samples %10zu  set-up %6.2f s\n", name, run.depth,
                chain.finestFunctions, chain.finestElements, chain.trackingData.sampleCount(), setUpTime);

    const double tau = 1e-4;
    const double R0 = chain.meanRadius();
    double stepTime = 0;
    for (int step = 1; step <= run.steps; ++step) {
        const double t1 = currentTime();
        if (!chain.step(Real(tau), mcflow::FlowMode::Plain)) {
            std::printf("step %d failed in %s\n", step, chain.failure.c_str());
            return;
        }
        stepTime += currentTime() - t1;
        if (step % run.every != 0 && step != run.steps) continue;
        const double law = std::sqrt(R0 * R0 - 4 * tau * step);
        const double R = chain.meanRadius();
        std::printf("%-6s depth %d  step %4d  R %.6f  law %.6f  error %+.4f%%  spread %.4f%%\n", name, run.depth, step,
                    R, law, 100 * (R - law) / law, 100 * chain.radiusSpread());
        std::fflush(stdout);
    }
    std::printf("%-6s depth %d  %.3f s/step  peak %.0f MB\n", name, run.depth, stepTime / run.steps,
                peakResidentMB());
    std::fflush(stdout);
}

int argument(int argc, char** argv, int i, int fallback) { return argc > i ? std::atoi(argv[i]) : fallback; }

}  // namespace

int main(int argc, char** argv) {
    const int firstDepth = argument(argc, argv, 1, 6);
    const int lastDepth = argument(argc, argv, 2, 8);
    Run run;
    run.threads = argument(argc, argv, 3, 4);
    run.steps = argument(argc, argv, 4, 400);
    run.every = argument(argc, argv, 5, 50);
    run.frequency = argument(argc, argv, 6, 32);
    const char* configurations = argc > 7 ? argv[7] : "both";
    if (run.every < 1) run.every = 1;
    std::printf("sphere flow: %d triangles, %d steps of 1e-4, %d threads, %d processors\n",
                20 * run.frequency * run.frequency, run.steps, run.threads, omp_get_num_procs());
    for (int depth = firstDepth; depth <= lastDepth; ++depth) {
        run.depth = depth;
        if (std::strcmp(configurations, "dual") != 0) runDepth<float>(run);
        if (std::strcmp(configurations, "primal") != 0) runDepth<double>(run);
    }
    return 0;
}
