// The "set" part of a flow step phase by phase on a mesh file: gather,
// integrate, build, scatter, then the solve, every step timed separately, in
// the program's set-up and with its solver settings (plain flow unless a mode
// is named, tau = 1e-4).
// Prints the median seconds of every phase over the steps after the first
// (wall clock, and processor seconds summed over the threads, which other
// load on the machine disturbs less), and the samples and elements the
// integration walks.
//
// Then the assembly a program step runs (the finest level in one pass, the
// coarser levels after it), and the integration alone, `repeats` more times
// on the last geometry: the fastest of them, the figure least disturbed by
// other work on the machine; and the finest pass of a BDF2 step against it.
//
//   bench_flow_assembly <mesh.ply> [primal | dual] [depth (8)] [threads (4)] [steps (6)] [repeats (0)]
//                       [plain | conformal | authalic (plain)]

#include <omp.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/Slice.h"
#include "base/Timing.h"
#include "tests/solver/SphereFlowChain.h"

namespace {

// Processor seconds of all threads of the process so far.
double processorSeconds() {
    timespec now;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + 1e-9 * double(now.tv_nsec);
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t m = values.size() / 2;
    return values.size() % 2 ? values[m] : 0.5 * (values[m - 1] + values[m]);
}

template <class Real>
int run(const std::string& file, int depth, int threads, int steps, int repeats, mcflow::FlowMode mode) {
    const char* name = SolverConfiguration<Real>::primal ? "primal" : "dual";
    sphereflow::ChainOptions options = sphereflow::ChainOptions::ofTheProgram(depth);
    options.threads = threads;
    sphereflow::FlowChain<Real> chain;
    const double t0 = currentTime();
    if (!chain.setUp(file, options)) {
        std::printf("set-up failed in %s\n", chain.failure.c_str());
        return 1;
    }
    std::printf("%s depth %d threads %d: %d elements, %zu samples, set-up %.2f s\n", name, depth, chain.threads,
                chain.finestElements, chain.trackingData.sampleCount(), currentTime() - t0);

    // How evenly `threads` equal element ranges share the samples.
    const std::vector<int>& offsets = chain.trackingData.fanOffsets;
    const long long elements = (long long)offsets.size() - 1;
    double busiest = 0;
    for (int t = 0; t < chain.threads; ++t) {
        const Slice<long long> range = sliceOf(t, elements, chain.threads);
        busiest = std::max(busiest, double(offsets[size_t(range.end)] - offsets[size_t(range.begin)]));
    }
    std::printf("busiest of %d equal element ranges holds %.2f times the mean samples\n", chain.threads,
                busiest * chain.threads / std::max(1.0, double(offsets.back())));

    FlowSolver<Real>& solver = chain.solver;
    const int finest = solver.finestLevel();
    const Real tau = Real(1e-4), inverseStep = Real(1) / tau;
    std::vector<double> phases[5], processor[5];
    const char* phaseNames[5] = {"gather", "integrate", "build", "scatter", "solve"};
    mcflow::StandardStreamsSink sink;
    for (int step = 0; step < steps; ++step) {
        double t[6], c[6];
        t[0] = currentTime();
        c[0] = processorSeconds();
        bool ok = gatherElementCoefficients(solver.levelRecords[size_t(finest)], chain.solution(),
                                            chain.coefficientBlocks, chain.threads, sink);
        t[1] = currentTime();
        c[1] = processorSeconds();
        ok = ok && integrateElementSystem(chain.trackingData, chain.coefficientBlocks, chain.coefficientBlocks,
                                          solver.elementMatrices[size_t(finest)], chain.rightHandSideBlocks,
                                          double(inverseStep), 1.0, double(inverseStep), 0.0, mode,
                                          chain.threads, sink) == ElementSystemOutcome::Integrated;
        t[2] = currentTime();
        c[2] = processorSeconds();
        ok = ok && buildLevelMatrices(solver, chain.threads, sink);
        t[3] = currentTime();
        c[3] = processorSeconds();
        ok = ok && scatterRightHandSide(solver.levelRecords[size_t(finest)], chain.rightHandSideBlocks,
                                        chain.rightHandSide(), chain.threads, sink);
        t[4] = currentTime();
        c[4] = processorSeconds();
        if (!ok) {
            std::printf("step %d refused\n", step);
            return 1;
        }
        solver.solve();
        t[5] = currentTime();
        c[5] = processorSeconds();
        std::printf("step %d:", step);
        for (int p = 0; p < 5; ++p) {
            std::printf(" %s %.4f", phaseNames[p], t[p + 1] - t[p]);
            if (step > 0) phases[p].push_back(t[p + 1] - t[p]);
            if (step > 0) processor[p].push_back(c[p + 1] - c[p]);
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    double set = 0;
    std::printf("median of steps 1..%d:", steps - 1);
    for (int p = 0; p < 5; ++p) {
        const double m = median(phases[p]);
        if (p < 4) set += m;
        std::printf(" %s %.4f", phaseNames[p], m);
    }
    std::printf("  set %.4f\n", set);
    std::printf("processor seconds, median:");
    for (int p = 0; p < 5; ++p) std::printf(" %s %.4f", phaseNames[p], median(processor[p]));
    std::printf("\n");
    // The assembly a program step runs: the finest level in one pass, then the coarser levels.
    if (chain.colouring.coversFinestElements) {
        std::vector<double> finestPass, coarser;
        for (int step = 0; step < steps; ++step) {
            const double t0 = currentTime();
            bool ok = assembleFinestLevelFromSamples(chain.trackingData, chain.colouring, chain.solution(), solver,
                                                     chain.rightHandSide(), double(inverseStep), 1.0,
                                                     double(inverseStep), 0.0, mode, chain.threads,
                                                     sink) == ElementSystemOutcome::Integrated;
            const double t1 = currentTime();
            ok = ok && buildCoarserLevelMatrices(solver, chain.threads, sink);
            const double t2 = currentTime();
            if (!ok) {
                std::printf("one-pass step %d refused\n", step);
                return 1;
            }
            if (step > 0) finestPass.push_back(t1 - t0), coarser.push_back(t2 - t1);
        }
        std::printf("one pass, median of steps 1..%d: finest %.4f coarser %.4f  set %.4f\n", steps - 1,
                    median(finestPass), median(coarser), median(finestPass) + median(coarser));
        // The finest pass of a BDF2 step: the right-hand side's source and
        // the mass's surface formed from the solution and an earlier one
        // (here a copy of it, with the weights of equal steps), against the
        // pass without, alternated, fastest of each.
        const Vector<Point4<Real>> previous = chain.solution();
        std::vector<double> keptAreas;
        measureSampleAreas(chain.trackingData, solver.levelRecords[size_t(finest)], previous, keptAreas,
                           chain.threads, sink);
        TwoStepCombinations<Real> history;
        history.previous = &previous;
        history.sourceCurrent = Real(2), history.sourcePrevious = Real(-0.5);
        history.sampleAreas = keptAreas.data(), history.sampleAreaCount = keptAreas.size();
        history.extrapolateAreas = true, history.areaCurrent = 2, history.areaPrevious = -1;
        double fastestPlain = 1e30, fastestBdf2 = 1e30;
        for (int r = 0; r < std::max(steps, repeats); ++r)
            for (const bool bdf2 : {false, true}) {
                const double t0 = currentTime();
                assembleFinestLevelFromSamples(chain.trackingData, chain.colouring, chain.solution(), solver,
                                               chain.rightHandSide(), double(inverseStep), 1.0, double(inverseStep),
                                               0.0, mode, chain.threads, sink, bdf2 ? &history : nullptr);
                double& fastest = bdf2 ? fastestBdf2 : fastestPlain;
                fastest = std::min(fastest, currentTime() - t0);
            }
        std::printf("finest pass, fastest: %.4f s; of a BDF2 step %.4f s (%.3f)\n", fastestPlain, fastestBdf2,
                    fastestBdf2 / fastestPlain);
    }
    double fastest = 0;
    for (int r = 0; r < repeats; ++r) {
        const double t0 = currentTime();
        integrateElementSystem(chain.trackingData, chain.coefficientBlocks, chain.coefficientBlocks,
                               solver.elementMatrices[size_t(finest)], chain.rightHandSideBlocks, double(inverseStep),
                               1.0, double(inverseStep), 0.0, mode, chain.threads, sink);
        const double seconds = currentTime() - t0;
        if (r == 0 || seconds < fastest) fastest = seconds;
    }
    if (repeats > 0)
        std::printf("integrate alone, fastest of %d: %.4f s, %.2f ns per sample and thread\n", repeats, fastest,
                    1e9 * fastest * chain.threads / double(std::max<size_t>(1, chain.trackingData.sampleCount())));
    return 0;
}

int argument(int argc, char** argv, int i, int fallback) { return argc > i ? std::atoi(argv[i]) : fallback; }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "Usage: %s <mesh.ply> [primal | dual] [depth (8)] [threads (4)] [steps (6)] [repeats (0)] [plain | conformal | authalic]\n",
                     argv[0]);
        return 1;
    }
    const bool dual = argc > 2 && std::strcmp(argv[2], "dual") == 0;
    const int depth = argument(argc, argv, 3, 8);
    const int threads = argument(argc, argv, 4, 4);
    const int steps = std::max(2, argument(argc, argv, 5, 6));
    const int repeats = std::max(0, argument(argc, argv, 6, 0));
    const std::string name = argc > 7 ? argv[7] : "plain";
    const mcflow::FlowMode mode = name == "authalic" ? mcflow::FlowMode::Authalic
                          : name == "conformal" ? mcflow::FlowMode::Conformal
                                                : mcflow::FlowMode::Plain;
    return dual ? run<double>(argv[1], depth, threads, steps, repeats, mode)
                : run<float>(argv[1], depth, threads, steps, repeats, mode);
}
