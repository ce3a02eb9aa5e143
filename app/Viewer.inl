// Interactive and batch control bodies.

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

// The finest solution as the evaluation reads it: x itself (the solver
// relaxes it in place), in one slice per thread of the flow, which the copy
// for the device takes in parallel.
template <class Octree>
void prepareEvaluationSources(ProgramState<Octree>& state)
{
    using Real = typename ProgramState<Octree>::Real;
    EvaluationSources<Real>& sources = state.evaluationSources;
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
void runFlowStep()
{
    FlowSystem<Octree>& system = programState<Octree>().system;
    const StepOutcome outcome = system.step(stepSink());
    if (outcome == StepOutcome::NotFinite) stopFlowAfterFailedStep();
    if (outcome == StepOutcome::SurfaceBrokeDown) endAfterBrokenSurface();
    if (outcome != StepOutcome::Taken) return;
    afterBatchStep();
    // The library has said why on standard error; the run goes on.
    if (!system.statistics().back().sound()) unsoundStepTaken = true;
    if (statisticsFile().isOpen()) statisticsFile().write(system.statistics().back());
}

template <class Octree>
void idleFrame()
{
    displayFrame<Octree>();
}

}  // namespace viewer_detail

template <class Octree>
void handleFrontEvent()
{
    // Taken off first: a failed step empties the queue behind it.
    const FlowEvent event = eventQueue.front();
    eventQueue.pop_front();
    switch (event.type) {
    case StepEvent:
        viewer_detail::runFlowStep<Octree>();
        break;
    case WriteMeshEvent:
        // A failure has been named with its reason.
        if (write_current_mesh<Octree>(event.fileName))
            std::printf("Output mesh: %s\n", event.fileName);
        else
            meshOutputFailed = true;
        std::fflush(stdout);
        break;
    case ExitEvent:
        exitAfterLastEvent();
    default:
        std::fprintf(stderr, "Unknown event type: %d\n", event.type);
        break;
    }
}

template <class Octree>
void displayFrame()
{
    ProgramState<Octree>& state = programState<Octree>();
    if (!eventQueue.empty())
        handleFrontEvent<Octree>();
    else if (!paused)
        viewer_detail::runFlowStep<Octree>();

    if (cpuEvaluation.isSet)
        evaluateOnCpu(state.evaluationSources, viewerState);
    else
        evaluateOnDevice(state.evaluationSources, state.device, viewerState.vertexBuffer, fullVerbose.isSet);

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
        viewer_detail::runFlowStep<Octree>();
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
void runWithoutWindow()
{
    for (;;) {
        if (!eventQueue.empty())
            handleFrontEvent<Octree>();
        else if (!paused)
            viewer_detail::runFlowStep<Octree>();
        else
            // No key can arrive without a window: a queue without its exit
            // event would wait for ever.
            exitAfterLastEvent();
    }
}

template <class Octree>
void startViewer(int* argc, char** argv)
{
    ProgramState<Octree>& state = programState<Octree>();
    if (out.isSet) {
        BatchPlan plan;
        plan.extension = batchOutputExtension();
        if (!readBatchPlan(out.values[0], out.values[1], out.values[2], plan) || !fillBatchQueue(plan, eventQueue))
            std::exit(EXIT_FAILURE);
        if (progress.isSet) startBatchProgress(plan.steps + 1);
        if (!displayAvailable(*argc, argv)) runWithoutWindow<Octree>();
    }

    ViewerCallbacks callbacks;
    callbacks.display = displayFrame<Octree>;
    callbacks.idle = viewer_detail::idleFrame<Octree>;
    callbacks.keyboard = onKey<Octree>;
    callbacks.specialKey = onSpecialKey<Octree>;
    openViewerWindow(argc, argv, callbacks);

    viewer_detail::prepareEvaluationSources(state);
    uploadEvaluationData(state.evaluationSources, viewerState, state.device);
    buildShaderProgram();
    glutMainLoop();
    // The window system's loop returns only when a window is closed by hand.
    exitAfterLastEvent();
}
