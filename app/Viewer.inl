// The viewer's control bodies: the frame, the keys and the start of the window.

#include <GL/glew.h>
#include <GL/freeglut.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <thread>

#include "app/BatchProgress.h"
#include "app/DisplayProbe.h"
#include "app/FlowEvents.h"
#include "app/MeshOutput.h"
#include "app/Options.h"
#include "app/StatisticsFile.h"
#include "base/Slice.h"
#include "mesh/PlyFile.h"
#include "base/ThreadCount.h"
#include "GUI/FrameRateTitle.h"
#include "GUI/SceneDrawing.h"
#include "GUI/ShaderProgram.h"
#include "GUI/VertexEvaluation.h"
#include "GUI/ViewerInput.h"
#include "GUI/ViewerState.h"
#include "GUI/ViewerWindow.h"

namespace viewer_detail {

// Names read after "File Name: " and counts after "Steps: ", with room for
// the line break and the terminator.
constexpr size_t fileNameLineBytes = 255 + 2;
constexpr size_t stepsLineBytes = 511 + 2;

// What the frame's evaluation reads and the device arrays it fills, made
// once the window exists.
template <class Octree>
struct FrameEvaluation {
    EvaluationSources<typename ProgramState<Octree>::Real> sources;
    DeviceEvaluation device;
};

template <class Octree>
FrameEvaluation<Octree>& frameEvaluation()
{
    static FrameEvaluation<Octree>* evaluation = new FrameEvaluation<Octree>();
    return *evaluation;
}

// The working mesh as the viewer draws it, positions in float.
template <class Octree>
void setViewerMesh(const FlowSystem<Octree>& system)
{
    const auto& vertices = system.workingVertices();
    viewerState.triangles = system.workingTriangles();
    viewerState.boundaryEdges = system.heldBoundaryEdges();
    viewerState.displayPositions.resize(vertices.size());
    for (size_t v = 0; v < vertices.size(); v++)
        for (int axis = 0; axis < 3; axis++) viewerState.displayPositions[v][size_t(axis)] = float(vertices[v][axis]);
}

// The finest solution as the evaluation reads it: x itself (the solver
// relaxes it in place), in one slice per thread of the flow, which the copy
// for the device takes in parallel.
template <class Octree>
void prepareEvaluationSources(ProgramState<Octree>& state)
{
    using Real = typename ProgramState<Octree>::Real;
    EvaluationSources<Real>& sources = frameEvaluation<Octree>().sources;
    const int parts = atLeastOneThread(state.system.solver().solverThreads);
    Vector<Point4<Real>>& x = state.system.finestSolution();
    sources.evaluationMatrix = &state.system.evaluationMatrix();
    sources.solution = &x;
    sources.parts.clear();
    for (int p = 0; p < parts; p++) {
        const Slice<int> slice = sliceOf(p, int(x.dim), parts);
        sources.parts.push_back(CoefficientPart<Real>{slice.begin, slice.end - slice.begin, x.data + slice.begin});
    }
}

template <class Octree>
void writeMeshOnKey()
{
    std::printf("File Name: ");
    std::fflush(stdout);
    char fileName[fileNameLineBytes];
    if (readConsoleLine(fileName, sizeof fileName)) {
        // Typed at a prompt, a name gets the extension it most likely lacks;
        // the failure has been named with its reason.
        if (fileName[0] == '\0')
            std::fprintf(stderr, "No file name given: no mesh written\n");
        else
            (void)write_current_mesh<Octree>(ply_file_name(fileName).c_str());
    }
    paused = true;
}

inline void queueStepsOnKey()
{
    std::printf("Steps: ");
    std::fflush(stdout);
    char line[stepsLineBytes];
    if (!readConsoleLine(line, sizeof line)) return;
    const int steps = std::atoi(line);
    if (steps < 0) {
        paused = false;
        return;
    }
    try {
        if (!queueFits(steps)) throw std::bad_alloc();
        eventQueue.insert(eventQueue.end(), size_t(steps), makeFlowEvent(StepEvent));
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "Not enough memory to queue %d flow steps\n", steps);
        return;
    }
    paused = true;
}

template <class Octree>
void idleFrame()
{
    displayFrame<Octree>();
}

}  // namespace viewer_detail

template <class Octree>
void displayFrame()
{
    viewer_detail::FrameEvaluation<Octree>& evaluation = viewer_detail::frameEvaluation<Octree>();
    if (!eventQueue.empty())
        handleFrontEvent<Octree>();
    else if (!paused)
        runFlowStep<Octree>();

    if (cpuEvaluation.isSet)
        evaluateOnCpu(evaluation.sources, viewerState);
    else
        evaluateOnDevice(evaluation.sources, evaluation.device, viewerState.vertexBuffer, fullVerbose.isSet);

    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    drawScene(viewerState);
    updateFrameRateTitle();
    glutSwapBuffers();
}

template <class Octree>
void onKey(unsigned char key, int, int)
{
    switch (key) {
    case 27:
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        std::fflush(stdout);
        std::exit(0);
    case ' ':
        paused = !paused;
        break;
    case '+':
        runFlowStep<Octree>();
        break;
    case 'O':
        viewer_detail::writeMeshOnKey<Octree>();
        break;
    default:
        handleViewerKey(key);
        break;
    }
}

template <class Octree>
void onSpecialKey(int key, int, int)
{
    if (key == GLUT_KEY_F12)
        viewer_detail::queueStepsOnKey();
    else
        handleViewerSpecialKey(key);
    glutPostRedisplay();
}

template <class Octree>
void startViewer(int* argc, char** argv)
{
    ProgramState<Octree>& state = programState<Octree>();
    if (out.isSet) {
        queueBatchOrExit();
        if (!displayAvailable(*argc, argv)) runWithoutWindow<Octree>();
    }
    viewer_detail::setViewerMesh(state.system);

    ViewerCallbacks callbacks;
    callbacks.display = displayFrame<Octree>;
    callbacks.idle = viewer_detail::idleFrame<Octree>;
    callbacks.keyboard = onKey<Octree>;
    callbacks.specialKey = onSpecialKey<Octree>;
    openViewerWindow(argc, argv, callbacks);

    viewer_detail::prepareEvaluationSources(state);
    viewer_detail::FrameEvaluation<Octree>& evaluation = viewer_detail::frameEvaluation<Octree>();
    uploadEvaluationData(evaluation.sources, viewerState, evaluation.device);
    buildShaderProgram();
    glutMainLoop();
    // The window system's loop returns only when a window is closed by hand.
    exitAfterLastEvent();
}
