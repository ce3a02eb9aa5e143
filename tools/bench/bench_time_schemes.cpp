// Backward Euler against the second-order scheme (BDF2), through the library's
// flow, in five tables:
//   law    the 81,920-triangle sphere at depth 7 over 400 steps of tau = 1e-4:
//          the mean radius against R(t)^2 = R0^2 - 4t every 100 steps;
//   order  the same sphere at a fixed time for tau halved again and again:
//          the error of the mean radius against a reference of the same
//          discretization (BDF2 at a far smaller tau), so that only the time
//          step's error is left, and its ratio to the next smaller tau's (2
//          for a first-order scheme, 4 for a second-order one);
//   torus  a torus (R = 1, r = 0.4, 20,480 triangles) at depth 7 at the time
//          of step 100 of tau = 1e-4, as its tube closes: area and volume in
//          both configurations against a reference in the dual one (BDF2
//          with tau / 16, checked against tau / 8);
//   cost   seconds per step of both schemes, alternated, on the sphere above
//          and the 832 k-triangle demo mesh at depth 8;
//   pinch  200 steps of tau = 1e-3 on the demo mesh (81,920 triangles, depth
//          7), three modes in both configurations: whether every step is
//          finite, the "Degenerate samples" warnings and the unsound steps.
// Times are in normalized units (the mesh fitted into the unit cube).
//
//   bench_time_schemes [threads (8)] [tables: all | law,order,torus,cost,pinch] [pinch rows: plain-dual, ...]

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/Timing.h"
#include "flow/Flow.h"
#include "tools/MeshGenerator.h"

namespace {

const double origin[3] = {0, 0, 0};

struct Arrays {
    std::vector<std::array<double, 3>> vertices;
    std::vector<std::array<int, 3>> triangles;
};

Arrays arraysOf(const GeneratedMesh<double>& mesh) {
    Arrays arrays;
    for (const MeshVertex<double>& v : mesh.vertices) arrays.vertices.push_back({v[0], v[1], v[2]});
    for (const MeshTriangle& t : mesh.triangles) arrays.triangles.push_back({t[0], t[1], t[2]});
    return arrays;
}

const char* nameOf(mcflow::TimeScheme scheme) { return scheme == mcflow::TimeScheme::Bdf2 ? "bdf2" : "euler"; }
const char* nameOf(mcflow::FlowMode mode) {
    return mode == mcflow::FlowMode::Conformal ? "conformal" : mode == mcflow::FlowMode::Authalic ? "authalic" : "plain";
}

double meanRadius(const std::vector<std::array<double, 3>>& vertices) {
    double centre[3] = {0, 0, 0};
    for (const auto& v : vertices)
        for (int a = 0; a < 3; a++) centre[a] += v[size_t(a)] / double(vertices.size());
    double sum = 0;
    for (const auto& v : vertices)
        sum += std::sqrt((v[0] - centre[0]) * (v[0] - centre[0]) + (v[1] - centre[1]) * (v[1] - centre[1]) +
                         (v[2] - centre[2]) * (v[2] - centre[2]));
    return sum / double(vertices.size());
}

// The square of the normalization's scale (input = normalized * scale +
// translation): a step of -1 input units is 1 / scale^2 in normalized units.
double squaredScale(const Arrays& mesh, int threads) {
    mcflow::FlowSettings settings;
    settings.depth = 2;
    settings.threads = threads;
    settings.stepSize = -1;
    const mcflow::Flow flow(mesh.vertices, mesh.triangles, settings);
    return 1 / flow.normalizedStepSize();
}

mcflow::FlowSettings settingsOf(int depth, double tau, mcflow::TimeScheme scheme, int threads) {
    mcflow::FlowSettings settings;
    settings.depth = depth;
    settings.stepSize = tau;
    settings.scheme = scheme;
    settings.threads = threads;
    return settings;
}

const std::vector<mcflow::TimeScheme> bothSchemes = {mcflow::TimeScheme::Euler, mcflow::TimeScheme::Bdf2};

Arrays bigSphere() { return arraysOf(makeIcosphere<double>(1.0, origin, 64)); }

void lawTable(int threads) {
    const Arrays sphere = bigSphere();
    const double s2 = squaredScale(sphere, threads);
    const double tau = 1e-4;
    std::printf("\n## Sphere law: 81,920 triangles, depth 7, tau = %g, error of the mean radius against R^2 = R0^2 - 4t\n\n",
                tau);
    std::printf("| scheme | configuration | step 100 | step 200 | step 300 | step 400 |\n|---|---|---|---|---|---|\n");
    for (const bool dual : {false, true})
        for (const mcflow::TimeScheme scheme : bothSchemes) {
            mcflow::FlowSettings settings = settingsOf(7, tau, scheme, threads);
            settings.dual = dual;
            mcflow::Flow flow(sphere.vertices, sphere.triangles, settings);
            const double R0 = meanRadius(flow.positions());
            std::printf("| %s | %s |", nameOf(scheme), dual ? "dual" : "primal");
            for (int k = 100; k <= 400; k += 100) {
                flow.step(100);
                const double law = std::sqrt(R0 * R0 - 4 * tau * k * s2);
                std::printf(" %+.4f %% |", 100 * (meanRadius(flow.positions()) - law) / law);
            }
            std::printf("\n");
            std::fflush(stdout);
        }
}

double radiusAt(const Arrays& mesh, int depth, double tau, int steps, mcflow::TimeScheme scheme, int threads,
                bool dual = false) {
    mcflow::FlowSettings settings = settingsOf(depth, tau, scheme, threads);
    settings.dual = dual;
    mcflow::Flow flow(mesh.vertices, mesh.triangles, settings);
    flow.step(steps);
    return meanRadius(flow.positions());
}

void orderTable(int threads) {
    const Arrays sphere = bigSphere();
    const double s2 = squaredScale(sphere, threads);
    const double T = 0.02;
    const std::vector<double> taus = {1.6e-3, 8e-4, 4e-4, 2e-4, 1e-4};
    for (const bool dual : {false, true}) {
        const double referenceTau = 1.25e-5;
        const double reference =
            radiusAt(sphere, 7, referenceTau, int(std::lround(T / referenceTau)), mcflow::TimeScheme::Bdf2, threads, dual);
        const double R0 = 1.0;
        const double law = std::sqrt(R0 * R0 - 4 * T * s2);
        std::printf("\n## Order, %s: 81,920-triangle sphere, depth 7, mean radius at t = %g against BDF2 with tau = %g "
                    "(the reference is %+.4f %% off the law)\n\n",
                    dual ? "dual" : "primal", T, referenceTau, 100 * (reference - law) / law);
        std::printf("| tau | steps | euler error | euler ratio | bdf2 error | bdf2 ratio |\n|---|---|---|---|---|---|\n");
        std::vector<double> errors[2];
        for (double tau : taus)
            for (int s = 0; s < 2; s++) {
                const double R = radiusAt(sphere, 7, tau, int(std::lround(T / tau)), bothSchemes[size_t(s)], threads, dual);
                errors[s].push_back((R - reference) / reference);
            }
        for (size_t k = 0; k < taus.size(); k++) {
            std::printf("| %g | %ld |", taus[k], std::lround(T / taus[k]));
            for (int s = 0; s < 2; s++) {
                std::printf(" %+.3e |", errors[s][k]);
                if (k + 1 < taus.size())
                    std::printf(" %.2f |", errors[s][k] / errors[s][k + 1]);
                else
                    std::printf(" |");
            }
            std::printf("\n");
        }
        std::fflush(stdout);
    }
}

struct Measures {
    double area = 0, volume = 0;
};

Measures torusAt(const Arrays& torus, double tau, int steps, mcflow::TimeScheme scheme, int threads, bool dual) {
    mcflow::FlowSettings settings = settingsOf(7, tau, scheme, threads);
    settings.dual = dual;
    mcflow::Flow flow(torus.vertices, torus.triangles, settings);
    flow.step(steps);
    return Measures{flow.statistics().back().area, flow.statistics().back().volume};
}

// The reference is the dual configuration's (double): the primal one's float
// coefficients round by about 1e-7 of the shape a step whatever the step's
// size, which over the thousand steps of a small tau near the pinch outweighs
// the time step's error. Both configurations are measured against it; the
// primal one's error includes its different discretization (degree-1
// functions), which the row of BDF2 at tau / 16 in the primal configuration
// shows alone.
void torusTable(int threads) {
    const Arrays torus = arraysOf(makeTorus<double>(1.0, 0.4, origin, 160, 64));
    const double tau = 1e-4;
    const int steps = 100;
    const Measures reference = torusAt(torus, tau / 16, steps * 16, mcflow::TimeScheme::Bdf2, threads, true);
    const Measures check = torusAt(torus, tau / 8, steps * 8, mcflow::TimeScheme::Bdf2, threads, true);
    std::printf("\n## Torus R = 1, r = 0.4, 20,480 triangles, depth 7, at t = %g (step 100 of tau = 1e-4)\n\n"
                "Reference: dual BDF2 with tau = %g (area %.6f, volume %.6f); dual BDF2 with tau = %g differs by "
                "%+.4f %% in area, %+.4f %% in volume.\n\n",
                tau * steps, tau / 16, reference.area, reference.volume, tau / 8,
                100 * (check.area - reference.area) / reference.area,
                100 * (check.volume - reference.volume) / reference.volume);
    std::printf("| configuration | scheme | tau | area error | volume error |\n|---|---|---|---|---|\n");
    for (const bool dual : {true, false})
        for (const mcflow::TimeScheme scheme : bothSchemes)
            for (const int refinement : {1, 2, 4, 16}) {
                if (refinement == 16 && (dual || scheme != mcflow::TimeScheme::Bdf2)) continue;
                const Measures m = torusAt(torus, tau / refinement, steps * refinement, scheme, threads, dual);
                std::printf("| %s | %s | %g | %+.3f %% | %+.3f %% |\n", dual ? "dual" : "primal", nameOf(scheme),
                            tau / refinement, 100 * (m.area - reference.area) / reference.area,
                            100 * (m.volume - reference.volume) / reference.volume);
                std::fflush(stdout);
            }
}

struct StepCost {
    double wall = 0, set = 0, solve = 0;
};

// Seconds per step over `steps` steps after two steps of warm-up.
StepCost stepCost(mcflow::Flow& flow, int steps) {
    flow.step(2);
    const size_t first = flow.statistics().size();
    const double t0 = currentTime();
    flow.step(steps);
    StepCost cost;
    cost.wall = (currentTime() - t0) / steps;
    const std::vector<mcflow::StepStatistics>& statistics = flow.statistics();
    for (size_t k = first; k < statistics.size(); k++) {
        cost.set += statistics[k].setSeconds / steps;
        cost.solve += statistics[k].solveSeconds / steps;
    }
    return cost;
}

void costTable(int threads) {
    struct Case {
        const char* name;
        Arrays mesh;
        int depth;
        bool dual;
        int steps;
    };
    const std::vector<Case> cases = {
        {"sphere 81,920", bigSphere(), 7, false, 100},
        {"sphere 81,920", bigSphere(), 7, true, 40},
        {"demo 832k", arraysOf(makeDemoMesh<double>(1.0, origin, 204, 0.2, 1)), 8, false, 60},
        {"demo 832k", arraysOf(makeDemoMesh<double>(1.0, origin, 204, 0.2, 1)), 8, true, 20},
    };
    std::printf("\n## Cost per step, %d threads (wall time of step(), and its set and solve parts; best of 3 "
                "alternated rounds)\n\n",
                threads);
    std::printf("| mesh | configuration | depth | euler (s) | euler set + solve | bdf2 (s) | bdf2 set + solve | bdf2 / euler |\n"
                "|---|---|---|---|---|---|---|---|\n");
    for (const Case& c : cases) {
        StepCost best[2];
        for (auto& b : best) b.wall = 1e30;
        mcflow::Flow* flows[2];
        std::vector<mcflow::Flow> owned;
        owned.reserve(2);
        for (int s = 0; s < 2; s++) {
            mcflow::FlowSettings settings = settingsOf(c.depth, 1e-4, bothSchemes[size_t(s)], threads);
            settings.dual = c.dual;
            owned.emplace_back(c.mesh.vertices, c.mesh.triangles, settings);
            flows[s] = &owned.back();
        }
        for (int round = 0; round < 3; round++)
            for (int s = 0; s < 2; s++) {
                flows[s]->reset();
                const StepCost cost = stepCost(*flows[s], c.steps);
                if (cost.wall < best[s].wall) best[s] = cost;
            }
        std::printf("| %s | %s | %d | %.4f | %.4f + %.4f | %.4f | %.4f + %.4f | %.3f |\n", c.name,
                    c.dual ? "dual" : "primal", c.depth, best[0].wall, best[0].set, best[0].solve, best[1].wall,
                    best[1].set, best[1].solve, best[1].wall / best[0].wall);
        std::fflush(stdout);
    }
}

// Counts the warnings of degenerate samples and the unsound steps, and keeps
// the steps (`step`, set by the caller, 1 for the first) that warned of
// degenerate samples.
struct CountingSink : mcflow::MessageSink {
    int degenerate = 0, unsound = 0, otherWarnings = 0;
    int step = 0;
    std::vector<int> degenerateSteps;
    void output(const std::string&) override {}
    void warning(const std::string& text) override {
        if (text.find("Degenerate samples") != std::string::npos) {
            degenerate++;
            degenerateSteps.push_back(step);
        } else {
            otherWarnings++;
        }
    }
    void error(const std::string&) override {}
    void unsoundStep(const std::string&) override { unsound++; }
};

// Steps as ranges: "3-7, 9".
std::string rangesOf(const std::vector<int>& steps) {
    std::string text;
    for (size_t k = 0; k < steps.size();) {
        size_t end = k;
        while (end + 1 < steps.size() && steps[end + 1] == steps[end] + 1) end++;
        if (!text.empty()) text += ", ";
        text += std::to_string(steps[k]);
        if (end > k) text += "-" + std::to_string(steps[end]);
        k = end + 1;
    }
    return text.empty() ? "-" : text;
}

void pinchTable(int threads, const std::string& only) {
    const Arrays demo = arraysOf(makeDemoMesh<double>(1.0, origin, 64, 0.2, 1));
    const int steps = 200;
    std::printf("\n## Pinching: demo mesh (81,920 triangles), depth 7, 200 steps of tau = 1e-3\n\n");
    std::printf("| mode | configuration | scheme | steps taken | degenerate-sample warnings | unsound steps | other "
                "warnings | area at the end / start | steps that warned of degenerate samples | first step from a collapsed "
                "surface |\n|---|---|---|---|---|---|---|---|---|---|\n");
    for (const mcflow::FlowMode mode :
         {mcflow::FlowMode::Plain, mcflow::FlowMode::Conformal, mcflow::FlowMode::Authalic})
        for (const bool dual : {false, true})
            for (const mcflow::TimeScheme scheme : bothSchemes) {
                if (!only.empty() && only != std::string(nameOf(mode)) + "-" + (dual ? "dual" : "primal")) continue;
                mcflow::FlowSettings settings = settingsOf(7, 1e-3, scheme, threads);
                settings.mode = mode;
                settings.dual = dual;
                CountingSink sink;
                mcflow::Flow flow(demo.vertices, demo.triangles, settings, &sink);
                int taken = 0;
                try {
                    for (; taken < steps; taken++) {
                        sink.step = taken + 1;
                        flow.step();
                    }
                } catch (const mcflow::FlowError&) {
                }
                const std::vector<mcflow::StepStatistics>& statistics = flow.statistics();
                int collapsed = 0;
                for (const mcflow::StepStatistics& s : statistics)
                    if (s.collapsed && collapsed == 0) collapsed = s.step;
                std::printf("| %s | %s | %s | %d | %d | %d | %d | %.4g | %s | %d |\n", nameOf(mode),
                            dual ? "dual" : "primal", nameOf(scheme), taken, sink.degenerate, sink.unsound,
                            sink.otherWarnings, statistics.back().area / statistics.front().area,
                            rangesOf(sink.degenerateSteps).c_str(), collapsed);
                std::fflush(stdout);
            }
}

}  // namespace

int main(int argc, char** argv) {
    const int threads = argc > 1 ? std::atoi(argv[1]) : 8;
    const std::string tables = argc > 2 ? argv[2] : "all";
    auto wanted = [&](const char* name) { return tables == "all" || tables.find(name) != std::string::npos; };
    try {
        if (wanted("law")) lawTable(threads);
        if (wanted("order")) orderTable(threads);
        if (wanted("torus")) torusTable(threads);
        if (wanted("cost")) costTable(threads);
        if (wanted("pinch")) pinchTable(threads, argc > 3 ? argv[3] : "");
    } catch (const mcflow::FlowError& error) {
        std::printf("%s\n", error.what());
        return 1;
    }
    return 0;
}
