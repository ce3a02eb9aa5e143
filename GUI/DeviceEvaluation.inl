// Device-path evaluation bodies.

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "GUI/DeviceEvaluationKernels.h"
#include "base/Timing.h"

namespace device_evaluation_detail {

// The failure messages name this file, the viewer's device code.
inline void safeCall(emu::Error status, DeviceFailureLine line) { emu::deviceSafeCall(status, __FILE__, int(line)); }
inline void timerCall(bool succeeded, DeviceFailureLine line) { emu::timerSafeCall(succeeded, __FILE__, int(line)); }

// Threads of the per-part and per-vertex loops: one per part of the solution.
template <class Real>
int partThreads(const EvaluationSources<Real>& sources) {
    return std::max(1, int(sources.parts.size()));
}

template <class Real>
unsigned totalCoefficients(const EvaluationSources<Real>& sources) {
    size_t total = 0;
    for (const CoefficientPart<Real>& part : sources.parts) total += size_t(std::max(part.count, 0));
    return unsigned(total);
}

}  // namespace device_evaluation_detail

template <class Real>
void packDeviceEntries(const SparseMatrix<Real, int>& matrix, unsigned coefficientCount, int threads,
                       std::vector<float>& weights, std::vector<unsigned>& indices) {
    constexpr int N = EvaluationKernels<Real>::functionsPerVertex;
    const long rows = std::max(matrix.rows, 0);
    weights.assign(size_t(rows) * N, 0.0f);
    indices.assign(size_t(rows) * N, coefficientCount);
#pragma omp parallel for schedule(static) num_threads(std::max(1, threads))
    for (long v = 0; v < rows; ++v) {
        const int size = std::min(matrix.rowSizes[v], N);
        const MatrixEntry<Real, int>* row = matrix.rowEntries[v];
        for (int k = 0; k < size; ++k) {
            const int column = row[k].column;
            if (column < 0 || unsigned(column) >= coefficientCount) continue;
            weights[size_t(v) * N + k] = float(row[k].value);
            indices[size_t(v) * N + k] = unsigned(column);
        }
    }
}

template <class Real>
void uploadEvaluationArrays(const EvaluationSources<Real>& sources, DeviceEvaluation& device) {
    using device_evaluation_detail::safeCall;
    const SparseMatrix<Real, int>& matrix = *sources.evaluationMatrix;
    const unsigned coefficients = device_evaluation_detail::totalCoefficients(sources);
    device.vertexCount = unsigned(std::max(matrix.rows, 0));
    device.coefficientCount = coefficients;

    std::vector<float> weights;
    std::vector<unsigned> indices;
    packDeviceEntries(matrix, coefficients, device_evaluation_detail::partThreads(sources), weights, indices);

    safeCall(emu::deviceMalloc(reinterpret_cast<void**>(&device.deviceWeights), weights.size() * sizeof(float)),
             WeightAllocationLine);
    safeCall(emu::memcpy(device.deviceWeights, weights.data(), weights.size() * sizeof(float), emu::MemcpyHostToDevice),
             WeightCopyLine);
    safeCall(emu::deviceMalloc(reinterpret_cast<void**>(&device.deviceIndices), indices.size() * sizeof(unsigned)),
             IndexAllocationLine);
    safeCall(emu::memcpy(device.deviceIndices, indices.data(), indices.size() * sizeof(unsigned),
                         emu::MemcpyHostToDevice),
             IndexCopyLine);

    device.coefficientBytes = sizeof(float4) * size_t(coefficients);
    // Without page-locked memory the copies are slower but still correct, so
    // ordinary memory stands in rather than leaving the frame nothing to pack into.
    device.pinnedIsPageLocked =
        emu::mallocHost(reinterpret_cast<void**>(&device.pinnedCoefficients), device.coefficientBytes) == emu::Success;
    if (!device.pinnedIsPageLocked) device.pinnedCoefficients = static_cast<float4*>(std::malloc(device.coefficientBytes));

    // One more point than the coefficients: the zero point that entries
    // without a coefficient index. The per-frame copy never overwrites it.
    const float4 zero = make_float4(0.0f, 0.0f, 0.0f, 0.0f);
    safeCall(emu::deviceMalloc(reinterpret_cast<void**>(&device.deviceCoefficients),
                               device.coefficientBytes + sizeof(float4)),
             CoefficientAllocationLine);
    safeCall(emu::memcpy(device.deviceCoefficients + coefficients, &zero, sizeof(float4), emu::MemcpyHostToDevice),
             CoefficientAllocationLine);
}

template <class Real>
void evaluateOnDevice(const EvaluationSources<Real>& sources, DeviceEvaluation& device, unsigned vertexBuffer,
                      bool fullVerbose) {
    using device_evaluation_detail::safeCall;
    const double start = fullVerbose ? currentTime() : 0.0;

    const int partCount = int(sources.parts.size());
    std::vector<size_t> offsets(size_t(partCount) + 1, 0);
    for (int p = 0; p < partCount; ++p) offsets[p + 1] = offsets[p] + size_t(std::max(sources.parts[p].count, 0));
    float4* pinned = device.pinnedCoefficients;
    // The upload sized the buffers for T points; parts that grew since then
    // are cut there rather than written past the end.
    const size_t capacity = device.coefficientCount;
#pragma omp parallel for schedule(static) num_threads(device_evaluation_detail::partThreads(sources))
    for (int p = 0; p < partCount; ++p) {
        const CoefficientPart<Real>& part = sources.parts[p];
        const size_t end = std::min(offsets[p + 1], capacity);
        for (size_t i = offsets[p]; i < end; ++i) {
            const Point4<Real>& point = part.buffer[i - offsets[p]];
            pinned[i] = make_float4(float(point.x), float(point.y), float(point.z), 0.0f);
        }
    }

    safeCall(emu::memcpy(device.deviceCoefficients, pinned, device.coefficientBytes, emu::MemcpyHostToDevice),
             CoefficientCopyLine);
    float4* positions = nullptr;
    safeCall(emu::glMapBufferObject(reinterpret_cast<void**>(&positions), vertexBuffer), VertexBufferMapLine);
    launchEvaluation<Real>(positions, device.deviceIndices, device.deviceWeights, device.deviceCoefficients,
                           device.vertexCount, device.coefficientCount);
    safeCall(emu::glUnmapBufferObject(vertexBuffer), VertexBufferUnmapLine);

    if (fullVerbose) std::printf("VBO updated in %fs \n", currentTime() - start);
}

template <class Real>
emu::Error launchEvaluation(float4* pos, unsigned* eIndices, float* eValues, float4* cValues, unsigned num,
                            unsigned eNum) {
    constexpr unsigned blockSize = 64;
    // One block more than needed when num is a multiple of 64; its threads do nothing.
    const emu::Error configured = emu::configureCall(emu::Dim3{num / blockSize + 1, 1, 1}, emu::Dim3{blockSize, 1, 1});
    if (configured != emu::Success) return configured;
    emu::setupArgument(&pos, sizeof(pos), 0);
    emu::setupArgument(&eIndices, sizeof(eIndices), 8);
    emu::setupArgument(&eValues, sizeof(eValues), 16);
    emu::setupArgument(&cValues, sizeof(cValues), 24);
    emu::setupArgument(&num, sizeof(num), 32);
    emu::setupArgument(&eNum, sizeof(eNum), 36);
    return emu::launch(EvaluationKernels<Real>::firstForm());
}
