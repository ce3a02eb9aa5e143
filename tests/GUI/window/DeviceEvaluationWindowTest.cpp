// The evaluation paths on real GL buffer objects, in a window on a private X
// server: the device set-up creates and registers the buffers, the emulated
// device maps the vertex buffer through GL, and both paths leave the same
// positions in it.
#ifndef MCFLOW_REAL_DEVICE

#include <GL/glew.h>
#include <GL/freeglut.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "GUI/VertexEvaluation.h"
#include "tests/DeathTest.h"
#include "tests/GUI/window/PrivateXServer.h"

namespace {

// The primal configuration on a 4 x 4 x 4 lattice of coefficients at integer
// points, with vertices at random points and their trilinear weights, which
// give the points back.
struct LatticeProblem {
    static constexpr int nodes = 4;
    SparseMatrix<float, int> matrix;
    std::vector<Point4<float>> coefficients;
    Vector<Point4<float>> solution;
    std::vector<std::array<float, 3>> points;
    EvaluationSources<float> sources;

    explicit LatticeProblem(int vertices) : solution(nodes * nodes * nodes) {
        for (int i = 0; i < nodes * nodes * nodes; ++i)
            coefficients.push_back(Point4<float>(float(i % nodes), float(i / nodes % nodes), float(i / nodes / nodes), 3));
        std::mt19937 random(5);
        std::uniform_real_distribution<float> inside(0.0f, nodes - 1.0f);
        matrix.resize(vertices);
        for (int v = 0; v < vertices; ++v) {
            const std::array<float, 3> p = {inside(random), inside(random), inside(random)};
            points.push_back(p);
            int cell[3];
            float t[3];
            for (int axis = 0; axis < 3; ++axis) {
                cell[axis] = std::min(int(p[axis]), nodes - 2);
                t[axis] = p[axis] - float(cell[axis]);
            }
            matrix.setRowSize(v, 8);
            for (int i = 0; i < 2; ++i)
                for (int j = 0; j < 2; ++j)
                    for (int k = 0; k < 2; ++k) {
                        const float w = (i ? t[0] : 1 - t[0]) * (j ? t[1] : 1 - t[1]) * (k ? t[2] : 1 - t[2]);
                        const int node = cell[0] + i + nodes * (cell[1] + j + nodes * (cell[2] + k));
                        matrix[v][4 * i + 2 * j + k] = MatrixEntry<float, int>(node, w);
                    }
        }
        sources.evaluationMatrix = &matrix;
        sources.parts.push_back({0, 20, coefficients.data()});
        sources.parts.push_back({20, nodes * nodes * nodes - 20, coefficients.data() + 20});
        sources.solution = &solution;
    }
};

std::vector<float4> bufferContents(unsigned buffer, size_t count) {
    std::vector<float4> contents(count);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glGetBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(count * sizeof(float4)), contents.data());
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    return contents;
}

// Runs in a child process (GLUT keeps its window until exit): returns 0 when
// every check holds, and names the first that fails on stderr otherwise.
int evaluateInWindow(const std::string& display) {
    setenv("DISPLAY", display.c_str(), 1);
    int argc = 1;
    char name[] = "device-evaluation";
    char* argv[] = {name, nullptr};
    glutInit(&argc, argv);
    glutInitDisplayMode(GLUT_DOUBLE | GLUT_RGB | GLUT_DEPTH);
    glutInitWindowSize(64, 64);
    glutCreateWindow("device evaluation");
    if (glewInit() != GLEW_OK) return std::fprintf(stderr, "no GL entry points\n"), 2;

    const int vertices = 70;
    LatticeProblem problem(vertices);
    ViewerState viewer;
    viewer.displayPositions.assign(vertices, {0.0f, 0.0f, 0.0f});
    viewer.triangles = {MeshTriangle(0, 1, 2), MeshTriangle(2, 3, 4)};
    DeviceEvaluation device;
    uploadEvaluationData(problem.sources, viewer, device);
    if (viewer.indexBuffer == 0 || viewer.vertexBuffer == 0) return std::fprintf(stderr, "buffers missing\n"), 3;

    evaluateOnDevice(problem.sources, device, viewer.vertexBuffer, false);
    const std::vector<float4> onDevice = bufferContents(viewer.vertexBuffer, vertices);
    for (const std::array<float, 3>& position : viewer.displayPositions)
        if (position != std::array<float, 3>{0.0f, 0.0f, 0.0f})
            return std::fprintf(stderr, "device path changed the display positions\n"), 4;

    evaluateOnCpu(problem.sources, viewer);
    const std::vector<float4> onCpu = bufferContents(viewer.vertexBuffer, vertices);
    for (int v = 0; v < vertices; ++v) {
        const float4 d = onDevice[v], c = onCpu[v];
        const std::array<float, 3>& p = problem.points[v];
        const float error = std::max({std::fabs(d.x - c.x), std::fabs(d.y - c.y), std::fabs(d.z - c.z),
                                      std::fabs(c.x - p[0]), std::fabs(c.y - p[1]), std::fabs(c.z - p[2])});
        if (error > 2e-5f) return std::fprintf(stderr, "vertex %d differs by %g\n", v, error), 5;
        if (d.w != 0.0f || c.w != 1.0f) return std::fprintf(stderr, "vertex %d w %g / %g\n", v, d.w, c.w), 6;
    }
    return 0;
}

TEST(DeviceEvaluationWindow, BothPathsFillTheGLVertexBufferAlikeExceptW) {
    PrivateXServer display;
    ASSERT_TRUE(display.start("640x480x24")) << "Xvfb did not start";
    MCFLOW_EXPECT_EXIT(std::exit(evaluateInWindow(display.name())), ::testing::ExitedWithCode(0), "");
}

}  // namespace

#endif  // MCFLOW_REAL_DEVICE
