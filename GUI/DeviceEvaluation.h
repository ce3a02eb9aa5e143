#pragma once
// Vertex evaluation on the graphics device: the device choice, the one-time
// upload of the evaluation matrix as weights and indices, and the per-frame
// refill of the vertex buffer by the configuration's first-form kernel. Only
// device calls happen here (GL buffer objects are known by name), so the same
// code serves the emulated and the real device.
//
// Every failing device call ends the process with status -1 after printing
// "<this file>(<line>) : cudaSafeCall() Runtime API error : <error text>.\n";
// the lines are those of DeviceFailureLine.

#include <cstddef>
#include <vector>

#include "platform/Device.h"
#include "platform/DeviceVectorTypes.h"
#include "linalg/Point4.h"
#include "linalg/SparseMatrix.h"
#include "linalg/Vector.h"

// The line numbers the failure messages report, one per device call.
enum DeviceFailureLine {
    TimerCreationLine = 425,
    IndexBufferRegistrationLine = 428,
    VertexBufferRegistrationLine = 430,
    WeightAllocationLine = 439,
    WeightCopyLine = 440,
    IndexAllocationLine = 450,
    IndexCopyLine = 451,
    CoefficientAllocationLine = 456,
    CoefficientCopyLine = 110,
    VertexBufferMapLine = 111,
    VertexBufferUnmapLine = 113
};

// One part of the finest ParallelSolution: it owns the `count` coefficients
// from global index `first` on, and the first `count` points of `buffer` are
// their current values.
template <class Real>
struct CoefficientPart {
    int first = 0;
    int count = 0;
    const Point4<Real>* buffer = nullptr;
};

// What an evaluation reads. The parts are in increasing order of their ranges
// and tile the solution vector.
template <class Real>
struct EvaluationSources {
    const SparseMatrix<Real, int>* evaluationMatrix = nullptr;  // one row per working vertex, N entries
    std::vector<CoefficientPart<Real>> parts;                   // the finest ParallelSolution
    Vector<Point4<Real>>* solution = nullptr;                   // the finest solution x
};

// The device-side state, made once by uploadEvaluationArrays.
struct DeviceEvaluation {
    float* deviceWeights = nullptr;        // V*N weights: entry k of row v at v*N + k
    unsigned* deviceIndices = nullptr;     // V*N coefficient indices, same order
    float4* pinnedCoefficients = nullptr;  // T points, page-locked, packed every frame
    float4* deviceCoefficients = nullptr;  // T points, then one (0, 0, 0, 0) for entries without a coefficient
    size_t coefficientBytes = 0;           // 16 T, what travels to the device each frame
    unsigned vertexCount = 0;              // V: threads of a launch
    unsigned coefficientCount = 0;         // T
    bool pinnedIsPageLocked = false;       // false when page-locked memory was refused and malloc stood in
    unsigned timer = 0;                    // the SDK timer made at set-up
};

// Index of the compute device to bind to the GL context: the first of the
// strictly fastest devices (cores per multiprocessor x clock x multiprocessors),
// among devices of the highest compute capability when that is above 2.
// Device 0 when none qualifies.
int pickDevice();

// Cores per multiprocessor assumed for compute capability major.minor.
int coresPerMultiprocessor(int major, int minor);

// Registers GL buffer object `buffer` with the device; on failure ends the
// process reporting `failureLine`.
void registerBufferWithDevice(unsigned buffer, DeviceFailureLine failureLine);

// The evaluation matrix as the kernel reads it: N weights (as float) and N
// indices per row. Entries without a coefficient (column -1, or outside the T
// coefficients) and missing entries of short rows become weight 0 on index T,
// the zero point kept after the coefficients, so they add nothing and never
// read outside the device's coefficient array. Runs on `threads` threads.
template <class Real>
void packDeviceEntries(const SparseMatrix<Real, int>& matrix, unsigned coefficientCount, int threads,
                       std::vector<float>& weights, std::vector<unsigned>& indices);

// Builds and uploads the weights and indices, allocates the page-locked and the
// device coefficients, and fills `device`. T is the sum of the parts' counts.
template <class Real>
void uploadEvaluationArrays(const EvaluationSources<Real>& sources, DeviceEvaluation& device);

// Releases what uploadEvaluationArrays took (the program never does; tests do).
void releaseEvaluationArrays(DeviceEvaluation& device);

// Refills the `vertexCount` float4 of GL buffer `vertexBuffer` (registered)
// from the parts' current coefficients: pack them with w = 0, copy them to the
// device, map the buffer, launch, unmap. With `fullVerbose` prints
// "VBO updated in %fs \n".
template <class Real>
void evaluateOnDevice(const EvaluationSources<Real>& sources, DeviceEvaluation& device, unsigned vertexBuffer,
                      bool fullVerbose);

// Launches the configuration's first-form kernel over `num` threads: a grid of
// num / 64 + 1 blocks of 64 threads, the six arguments in declaration order.
// Returns the launch's status (the frame does not report it).
template <class Real>
emu::Error launchEvaluation(float4* pos, unsigned* eIndices, float* eValues, float4* cValues, unsigned num,
                            unsigned eNum);

#include "GUI/DeviceEvaluation.inl"
