// CPU evaluation and device set-up bodies.

#include <algorithm>

#include "GUI/MeshBuffers.h"
#include "platform/DeviceTimer.h"

template <class Real>
void gatherCoefficients(const EvaluationSources<Real>& sources) {
    Vector<Point4<Real>>& x = *sources.solution;
    const int partCount = int(sources.parts.size());
#pragma omp parallel for schedule(static) num_threads(device_evaluation_detail::partThreads(sources))
    for (int p = 0; p < partCount; ++p) {
        const CoefficientPart<Real>& part = sources.parts[p];
        // A part that is x itself has nothing to bring in.
        if (part.buffer == x.data + part.first) continue;
        const long first = std::max(part.first, 0);
        const long end = std::min(long(part.first) + std::max(part.count, 0), long(x.dim));
        for (long i = first; i < end; ++i) x[size_t(i)] = part.buffer[i - part.first];
    }
}

template <class Real>
void evaluatePositions(const EvaluationSources<Real>& sources, std::vector<std::array<float, 3>>& displayPositions) {
    constexpr int N = EvaluationKernels<Real>::functionsPerVertex;
    const SparseMatrix<Real, int>& matrix = *sources.evaluationMatrix;
    const Vector<Point4<Real>>& x = *sources.solution;
    const long vertices = std::min(long(std::max(matrix.rows, 0)), long(displayPositions.size()));
#pragma omp parallel for schedule(static) num_threads(device_evaluation_detail::partThreads(sources))
    for (long v = 0; v < vertices; ++v) {
        std::array<float, 3>& position = displayPositions[size_t(v)];
        position = {0.0f, 0.0f, 0.0f};
        const MatrixEntry<Real, int>* row = matrix.rowEntries[v];
        const int size = std::min(matrix.rowSizes[v], N);
        for (int k = 0; k < size; ++k) {
            const Real weight = row[k].value;
            const int index = row[k].column;
            if (!(weight > 0) || index < 0 || size_t(index) >= x.dim) continue;
            const Point4<Real>& point = x[size_t(index)];
            position[0] += float(weight * point.x);
            position[1] += float(weight * point.y);
            position[2] += float(weight * point.z);
        }
    }
}

template <class Real>
void evaluateOnCpu(const EvaluationSources<Real>& sources, ViewerState& viewer) {
    gatherCoefficients(sources);
    evaluatePositions(sources, viewer.displayPositions);
    rebuildVertexBuffer(viewer);
}

template <class Real>
void uploadEvaluationData(const EvaluationSources<Real>& sources, ViewerState& viewer, DeviceEvaluation& device) {
    emu::glSetGLDevice(pickDevice());
    device_evaluation_detail::timerCall(emu::createTimer(&device.timer), TimerCreationLine);
    createIndexBuffer(viewer);
    registerBufferWithDevice(viewer.indexBuffer, IndexBufferRegistrationLine);
    rebuildVertexBuffer(viewer);
    registerBufferWithDevice(viewer.vertexBuffer, VertexBufferRegistrationLine);
    uploadEvaluationArrays(sources, device);
    // The kernel writes one float4 per thread into the vertex buffer, which
    // holds one per display position.
    device.vertexCount = std::min(device.vertexCount, unsigned(viewer.displayPositions.size()));
}
