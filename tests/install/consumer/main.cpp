// Flows an octahedron blown up to a sphere through the installed library and
// prints its area before and after: a downstream program's first use.

#include <mcflow/mcflow.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <vector>

int conformalSteps(const std::vector<std::array<double, 3>>& vertices, const std::vector<std::array<int, 3>>& triangles);
int ownClockReadings();

int main()
{
    std::vector<std::array<double, 3>> vertices = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    std::vector<std::array<int, 3>> triangles = {{0, 2, 4}, {2, 1, 4}, {1, 3, 4}, {3, 0, 4},
                                                 {2, 0, 5}, {1, 2, 5}, {3, 1, 5}, {0, 3, 5}};
    mcflow::FlowSettings settings;
    settings.depth = 5;
    settings.subdivisions = 3;
    settings.threads = 2;
    try {
        mcflow::Flow flow(vertices, triangles, settings);
        flow.step(5);
        const mcflow::StepStatistics& last = flow.statistics().back();
        std::printf("steps %d vertices %zu area %.6f volume %.6f\n", flow.stepCount(), flow.vertexCount(), last.area,
                    last.volume);
        std::printf("conformal records %d\n", conformalSteps(vertices, triangles));
        // Steps of a million seconds come only from the program's own clock.
        std::printf("own clock read %d times, steps timed by the %s clock\n", ownClockReadings(),
                    last.setSeconds + last.solveSeconds < 1e6 ? "library's" : "program's");
        return std::isfinite(last.area) && last.area > 0 ? 0 : 1;
    } catch (const mcflow::FlowError& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
