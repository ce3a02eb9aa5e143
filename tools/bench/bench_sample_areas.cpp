// How the parametrization of a flow's surface evolves: a mesh under one flow
// mode for a number of steps, and every `every` steps the spread of the
// samples' area factors sqrt(det g) (the current surface's area element over
// the reference one at each integration sample), each divided by their
// area-weighted mean: the smallest and largest ratio, the root mean square of
// its logarithm, the samples whose determinant is not positive, and the mean
// radius against R(t)^2 = R0^2 - 4t (a sphere's law; meaningless for other
// meshes) with the spread of the vertex radii and the mesh's largest box
// side. This is what tells a flow whose parametrization is held (the ratios
// stay near 1) from one whose samples drift apart.
//
//   bench_sample_areas <mesh.ply | sphere:<frequency>> [mode plain | conformal | authalic (authalic)]
//                      [configuration primal | dual (primal)] [depth (7)] [steps (200)] [every (1)]
//                      [step size (1e-4)] [threads (4)]

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "base/Timing.h"
#include "tests/solver/SphereFlowChain.h"

namespace {

// All fields start at zero, and the ratios and the logarithm stay there when the mean factor is
// not positive.
struct Survey {
    double meanFactor = 0;
    double smallestRatio = 0, largestRatio = 0, logRatioRms = 0;
    long long samples = 0, notPositive = 0;
};

// The samples' area factors of the chain's current surface, from the tracking
// data and the gathered coefficients (as the kernel forms them, in double).
template <class Real>
Survey surveySamples(sphereflow::FlowChain<Real>& chain) {
    constexpr int K = SolverConfiguration<Real>::functionsPerAxis;
    auto& tracking = chain.trackingData;
    // This must precede the loop: it refreshes coefficientBlocks from the current solution, and
    // the loop reads those blocks. Without it the survey would describe the coefficients of an
    // earlier gather.
    gatherElementCoefficients(chain.solver.levelRecords[size_t(chain.solver.finestLevel())], chain.solution(),
                              chain.coefficientBlocks, chain.threads, chain.messages);
    constexpr size_t R = size_t(TrackingDataOf<Real>::rulePoints);
    std::vector<double> factors, weights;
    Survey survey;
    // Element e owns the fan triangles from fanOffsets[e] up to fanOffsets[e + 1], each with R
    // consecutive samples. If R were 3, offsets 2 and 5 would give samples 6 to 14. Writing the
    // bound as e + 1 also copes with an empty offset list.
    for (size_t e = 0; e + 1 < tracking.fanOffsets.size(); ++e)
        for (size_t s = R * size_t(tracking.fanOffsets[e]); s < R * size_t(tracking.fanOffsets[e + 1]); ++s) {
            const IntegrationSample sample = tracking.sample(s);
            // The negated test skips NaN weights as well as zero and negative ones.
            if (!(sample.weight > 0)) continue;
            const TriangleFrame<Real>& frame = tracking.triangleFrames[size_t(sample.triangle)];
            double values[3][K], derivatives[3][K];
            for (int a = 0; a < 3; ++a)
                tracking.axisFunctions.evaluate(double(sample.position[a]), values[a], derivatives[a]);
            double t1[3] = {0, 0, 0}, t2[3] = {0, 0, 0};
            for (int i = 0; i < K; ++i)
                for (int j = 0; j < K; ++j)
                    for (int k = 0; k < K; ++k) {
                        // The basis functions are products of one function per axis, so each
                        // gradient component differentiates one factor and keeps the other two
                        // values.
                        const double gradient[3] = {derivatives[0][i] * values[1][j] * values[2][k],
                                                    values[0][i] * derivatives[1][j] * values[2][k],
                                                    values[0][i] * values[1][j] * derivatives[2][k]};
                        double g1 = 0, g2 = 0;
                        for (int c = 0; c < 3; ++c) {
                            // Projecting the gradient on the frame's two vectors gives the
                            // function's derivatives along the reference triangle.
                            g1 += double(frame.T1[c]) * gradient[c];
                            g2 += double(frame.T2[c]) * gradient[c];
                        }
                        // The block is laid out with the x index slowest and the z index fastest:
                        // for K = 2, (i, j, k) = (1, 0, 1) is entry 4 + 0 + 1 = 5. The order has
                        // to match what gatherElementCoefficients writes.
                        const Point4<Real>& X = chain.coefficientBlocks[e][K * K * i + K * j + k];
                        const double x[3] = {double(X.x), double(X.y), double(X.z)};
                        for (int c = 0; c < 3; ++c) {
                            // Summed over all K^3 functions, t1 and t2 become the current
                            // surface's derivatives along T1 and T2.
                            t1[c] += g1 * x[c];
                            t2[c] += g2 * x[c];
                        }
                    }
            const double g11 = t1[0] * t1[0] + t1[1] * t1[1] + t1[2] * t1[2];
            const double g22 = t2[0] * t2[0] + t2[1] * t2[1] + t2[2] * t2[2];
            const double g12 = t1[0] * t2[0] + t1[1] * t2[1] + t1[2] * t2[2];
            // Equals |t1 x t2|^2, so it vanishes where the tangents are parallel or zero, and it
            // carries no orientation. For t1 = (2, 0, 0) and t2 = (0, 3, 0) it is 4 * 9 - 0 = 36,
            // an area factor of 6.
            const double det = g11 * g22 - g12 * g12;
            ++survey.samples;
            if (!(det > 0)) ++survey.notPositive;
            // A degenerate sample enters as zero instead of being dropped, so its weight still
            // counts in the mean and both vectors keep the same indices.
            factors.push_back(det > 0 ? std::sqrt(det) : 0.0);
            weights.push_back(sample.weight);
        }
    double area = 0, weight = 0;
    for (size_t s = 0; s < factors.size(); ++s) {
        area += factors[s] * weights[s];
        weight += weights[s];
    }
    survey.meanFactor = weight > 0 ? area / weight : 0;
    // Returning here avoids dividing by a zero or NaN mean.
    if (!(survey.meanFactor > 0)) return survey;
    survey.smallestRatio = HUGE_VAL;
    survey.largestRatio = 0;
    double squares = 0, positiveWeight = 0;
    for (size_t s = 0; s < factors.size(); ++s) {
        const double ratio = factors[s] / survey.meanFactor;
        survey.smallestRatio = std::min(survey.smallestRatio, ratio);
        survey.largestRatio = std::max(survey.largestRatio, ratio);
        // The logarithm needs a positive ratio, so zero factors are left out of both the sum and
        // its weight; they show in notPositive and in a smallest ratio of 0. Doubling and halving
        // count alike: equal weights at ratios 2 and 0.5 give an rms of ln 2, about 0.693.
        if (ratio > 0) {
            squares += weights[s] * std::log(ratio) * std::log(ratio);
            positiveWeight += weights[s];
        }
    }
    survey.logRatioRms = positiveWeight > 0 ? std::sqrt(squares / positiveWeight) : 0;
    return survey;
}

// Evaluates the current vertex positions and takes the longest side of their axis-aligned box.
// With no vertices the infinite start values remain and the result is minus infinity.
template <class Real>
double largestBoxSide(const sphereflow::FlowChain<Real>& chain) {
    const std::vector<Point4<Real>> positions = chain.evaluateVertices();
    double low[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, high[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    for (const Point4<Real>& p : positions) {
        const double c[3] = {double(p.x), double(p.y), double(p.z)};
        for (int a = 0; a < 3; ++a) {
            low[a] = std::min(low[a], c[a]);
            high[a] = std::max(high[a], c[a]);
        }
    }
    return std::max({high[0] - low[0], high[1] - low[1], high[2] - low[2]});
}

// The defaults hold for whichever trailing arguments main is not given.
struct Run {
    std::string mesh;
    mcflow::FlowMode mode = mcflow::FlowMode::Authalic;
    int depth = 7, steps = 200, every = 1, threads = 4;
    double tau = 1e-4;
};

// Sets up one chain, then alternates steps and surveys on it. The return value is the process's
// exit status.
template <class Real>
int runFlow(const Run& run) {
    std::string file = run.mesh;
    bool generated = false;
    // Matches the prefix only at position 0; the 7 below skips its seven characters to reach the
    // frequency.
    if (file.rfind("sphere:", 0) == 0) {
        // The process id keeps simultaneous runs from overwriting each other's sphere.
        file = "/tmp/bench_sample_areas_" + std::to_string(long(getpid())) + ".ply";
        if (!sphereflow::writeSphere(file, std::atoi(run.mesh.c_str() + 7))) {
            std::printf("cannot write %s\n", file.c_str());
            return 1;
        }
        generated = true;
    }
    sphereflow::ChainOptions options = sphereflow::ChainOptions::ofTheProgram(run.depth);
    options.threads = run.threads;
    sphereflow::FlowChain<Real> chain;
    const bool setUp = chain.setUp(file, options);
    // Removed before the result is tested, so a failed set-up leaves no file behind either.
    if (generated) std::remove(file.c_str());
    if (!setUp) {
        std::printf("set-up failed in %s\n", chain.failure.c_str());
        return 1;
    }
    // Measured before the first step, since the radius law starts from this value.
    const double R0 = chain.meanRadius();
    std::printf("%6s %9s %10s %10s %10s %8s %11s %10s %10s\n", "step", "law err %", "spread %", "box side",
                "min ratio", "max ratio", "rms log", "det <= 0", "seconds");
    double seconds = 0;
    // Step 0 only surveys the initial surface, so the loop body runs steps + 1 times.
    for (int step = 0; step <= run.steps; ++step) {
        if (step > 0) {
            const double t0 = currentTime();
            if (!chain.step(Real(run.tau), run.mode)) {
                std::printf("step %d failed in %s\n", step, chain.failure.c_str());
                return 1;
            }
            seconds += currentTime() - t0;
        }
        // The last step is reported even when it is no multiple of every: 10 steps with every = 4
        // print 0, 4, 8 and 10.
        if (step % run.every != 0 && step != run.steps) continue;
        const Survey survey = surveySamples(chain);
        const double squared = R0 * R0 - 4 * run.tau * step;
        // From R0 = 0.5 with tau 1e-4, step 200 gives sqrt(0.25 - 0.08), about 0.412. Once the
        // square reaches zero, at step 625 there, the law has no radius and the error column turns
        // to NaN.
        const double law = squared > 0 ? std::sqrt(squared) : std::nan("");
        // The seconds column is the average over all steps so far, with the surveys' own time
        // excluded.
        std::printf("%6d %+9.4f %10.4f %10.4g %10.4g %8.4g %11.4g %10lld %10.4f\n", step,
                    100 * (chain.meanRadius() - law) / law, 100 * chain.radiusSpread(), largestBoxSide(chain),
                    survey.smallestRatio, survey.largestRatio, survey.logRatioRms, survey.notPositive,
                    step > 0 ? seconds / step : 0.0);
        std::fflush(stdout);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::printf(
            "usage: bench_sample_areas <mesh.ply | sphere:<frequency>> [plain | conformal | authalic] [primal | "
            "dual] [depth] [steps] [every] [step size] [threads]\n");
        return 1;
    }
    Run run;
    run.mesh = argv[1];
    if (argc > 2) {
        const std::string mode = argv[2];
        // Any word other than plain or conformal selects authalic.
        run.mode = mode == "plain" ? mcflow::FlowMode::Plain : mode == "conformal" ? mcflow::FlowMode::Conformal : mcflow::FlowMode::Authalic;
    }
    const bool dual = argc > 3 && std::strcmp(argv[3], "dual") == 0;
    if (argc > 4) run.depth = std::atoi(argv[4]);
    if (argc > 5) run.steps = std::atoi(argv[5]);
    // At least 1, because runFlow takes the step modulo this value and atoi yields 0 for text that
    // is not a number.
    if (argc > 6) run.every = std::max(1, std::atoi(argv[6]));
    if (argc > 7) run.tau = std::atof(argv[7]);
    if (argc > 8) run.threads = std::atoi(argv[8]);
    std::printf("%s, %s, %s, depth %d, %d steps of %g, %d threads\n", run.mesh.c_str(),
                run.mode == mcflow::FlowMode::Plain ? "plain" : run.mode == mcflow::FlowMode::Conformal ? "conformal" : "authalic",
                dual ? "dual" : "primal", run.depth, run.steps, run.tau, run.threads);
    // The configuration follows from the scalar type: double runs the dual one, float the primal
    // one.
    return dual ? runFlow<double>(run) : runFlow<float>(run);
}
