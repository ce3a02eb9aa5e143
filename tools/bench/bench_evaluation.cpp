// Per-frame cost of the vertex evaluation: the CPU path (gather and positions;
// the GL vertex-buffer rebuild it ends with is left out, as there is no display)
// and the device path on the emulated device (pack, copy, map, kernel, unmap),
// for about 100 k and 1 M vertices in both configurations.
//
// Usage: bench_evaluation [frames] [threads]   (defaults 10 and the processor count)

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "GUI/VertexEvaluation.h"
#include "base/Timing.h"
#include "platform/DeviceEmulator.h"

namespace {

// The vertex buffer in host memory.
class HostBufferStorage : public emu::BufferObjectStorage {
public:
    // Sized once, before the buffer is registered, and not resized afterwards, because map hands
    // out a pointer into it.
    std::vector<float4> store;
    // Handle 1 is the one valid buffer here, matching the literal 1 that benchmark registers,
    // evaluates into and unregisters.
    emu::Error check(unsigned buffer) override { return buffer == 1 ? emu::Success : emu::ErrorInvalidResourceHandle; }
    // Hands out the vector's own memory with its size in bytes, so what the kernel writes can be
    // read from store without a copy back.
    emu::Error map(unsigned, void** address, size_t* bytes) override {
        *address = store.data();
        *bytes = store.size() * sizeof(float4);
        return emu::Success;
    }
    emu::Error unmap(unsigned) override { return emu::Success; }
};

// Vertices at random points of a lattice of coefficients with spacing 1 and
// their tensor-product B-spline weights (degree 1 on 8 corners, or degree 2
// on 27 centres).
template <class Real>
void buildProblem(int vertices, int nodesPerAxis, int parts, SparseMatrix<Real, int>& matrix,
                  std::vector<std::vector<Point4<Real>>>& buffers, Vector<Point4<Real>>& solution,
                  EvaluationSources<Real>& sources) {
    constexpr int N = EvaluationKernels<Real>::functionsPerVertex;
    // Functions per axis, so that K * K * K equals N: 2 for 8 corners, 3 for 27 centres.
    constexpr int K = N == 8 ? 2 : 3;
    const int T = nodesPerAxis * nodesPerAxis * nodesPerAxis;
    // Only sized here; the coefficient values go into the part buffers below.
    solution.resize(size_t(T));
    buffers.assign(size_t(parts), {});
    int first = 0;
    for (int p = 0; p < parts; ++p) {
        // The last part takes the remainder: 1000 nodes in 16 parts give fifteen parts of 62 and a
        // last one of 70.
        const int count = p + 1 < parts ? T / parts : T - first;
        for (int i = first; i < first + count; ++i) {
            const int a = i % nodesPerAxis, b = i / nodesPerAxis % nodesPerAxis, c = i / nodesPerAxis / nodesPerAxis;
            // Each coefficient is its own lattice position with weight 1. The spline weights sum
            // to 1 and reproduce linear functions, so the weighted sum is the vertex's random
            // point, up to rounding.
            buffers[p].push_back(Point4<Real>(Real(a), Real(b), Real(c), Real(1)));
        }
        // The pointer is taken after the part's last push_back, which could still have moved the
        // data; buffers must outlive sources.
        sources.parts.push_back({first, count, buffers[p].data()});
        first += count;
    }
    matrix.resize(vertices);
    // The fixed seed gives the same vertices on every run.
    std::mt19937 random(7);
    // Staying half a spacing inside the outermost interior nodes keeps every function a vertex
    // uses on the lattice.
    std::uniform_real_distribution<double> inside(0.5, nodesPerAxis - 1.5);
    for (int v = 0; v < vertices; ++v) {
        int firstNode[3];
        Real weights[3][3];
        for (int axis = 0; axis < 3; ++axis) {
            const double coordinate = inside(random);
            if (K == 2) {
                const int cell = std::min(int(coordinate), nodesPerAxis - 2);
                const Real t = Real(coordinate - cell);
                firstNode[axis] = cell;
                weights[axis][0] = 1 - t;
                weights[axis][1] = t;
            } else {
                // The clamp keeps centre - 1 and centre + 1 in the lattice. Coordinate 3.2 gives
                // centre 3 and t = 0.7, hence weights 0.045, 0.71 and 0.245 on nodes 2, 3 and 4:
                // they sum to 1 and average back to 3.2.
                const int centre = std::min(std::max(int(std::lround(coordinate)), 1), nodesPerAxis - 2);
                const Real t = Real(coordinate - centre + 0.5);
                firstNode[axis] = centre - 1;
                weights[axis][0] = (1 - t) * (1 - t) / 2;
                weights[axis][1] = -t * t + t + Real(0.5);
                weights[axis][2] = t * t / 2;
            }
        }
        matrix.setRowSize(v, N);
        for (int i = 0; i < K; ++i)
            for (int j = 0; j < K; ++j)
                for (int k = 0; k < K; ++k) {
                    // Inverts the split of i into a, b and c above: axis 0 runs fastest. As k
                    // varies innermost, a row's columns are not in ascending order.
                    const int node = firstNode[0] + i + nodesPerAxis * (firstNode[1] + j + nodesPerAxis * (firstNode[2] + k));
                    matrix[v][K * K * i + K * j + k] =
                        MatrixEntry<Real, int>(node, weights[0][i] * weights[1][j] * weights[2][k]);
                }
    }
    matrix.makeContiguous();
    sources.evaluationMatrix = &matrix;
    sources.solution = &solution;
}

// Builds one problem, times both paths on it and compares their last frames.
template <class Real>
void benchmark(const char* configuration, int vertices, int frames, int threads) {
    SparseMatrix<Real, int> matrix;
    std::vector<std::vector<Point4<Real>>> buffers;
    Vector<Point4<Real>> solution;
    EvaluationSources<Real> sources;
    // About four vertices per coefficient: 100000 vertices give 29 nodes per axis, or 24389
    // coefficients. At least 4 nodes leave room for three functions per axis.
    const int nodesPerAxis = std::max(4, int(std::cbrt(double(vertices) / 4)));
    buildProblem(vertices, nodesPerAxis, threads, matrix, buffers, solution, sources);

    std::vector<std::array<float, 3>> positions(static_cast<size_t>(vertices));
    double start = currentTime();
    for (int frame = 0; frame < frames; ++frame) {
        gatherCoefficients(sources);
        evaluatePositions(sources, positions);
    }
    const double cpu = (currentTime() - start) / frames;

    HostBufferStorage storage;
    storage.store.resize(static_cast<size_t>(vertices));
    // The storage is a local object, so the previous one is kept and put back before returning.
    emu::BufferObjectStorage* previous = emu::setBufferObjectStorage(&storage);
    DeviceEvaluation device;
    registerBufferWithDevice(1, VertexBufferRegistrationLine);
    start = currentTime();
    // Timed apart from the frames, since it happens once per problem.
    uploadEvaluationArrays(sources, device);
    const double upload = currentTime() - start;
    evaluateOnDevice(sources, device, 1, false);  // first touch of the device arrays
    start = currentTime();
    for (int frame = 0; frame < frames; ++frame) evaluateOnDevice(sources, device, 1, false);
    const double gpu = (currentTime() - start) / frames;

    // Largest absolute difference in a single coordinate; the fourth component is not compared.
    double largest = 0;
    for (int v = 0; v < vertices; ++v) {
        largest = std::max(largest, double(std::fabs(storage.store[v].x - positions[v][0])));
        largest = std::max(largest, double(std::fabs(storage.store[v].y - positions[v][1])));
        largest = std::max(largest, double(std::fabs(storage.store[v].z - positions[v][2])));
    }
    std::printf("%-6s %8d vertices %8zu coefficients: cpu %8.2f ms/frame, emulated device %8.2f ms/frame "
                "(upload %7.2f ms), largest cpu/device difference %.2g\n",
                configuration, vertices, solution.dim, 1e3 * cpu, 1e3 * gpu, 1e3 * upload, largest);

    releaseEvaluationArrays(device);
    // Unregistered while the storage that knows handle 1 is still installed.
    emu::glUnregisterBufferObject(1);
    emu::setBufferObjectStorage(previous);
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    // Text that is not a number reads as 0 and is raised to 1.
    const int threads = argc > 2 ? std::max(1, std::atoi(argv[2])) : omp_get_num_procs();
    std::printf("%d processors, %d solution parts (threads), %d frames each; emulated device runs %d host threads\n",
                omp_get_num_procs(), threads, frames, emu::defaultEmulatedDevice().multiProcessorCount);
    for (int vertices : {100000, 1000000}) {
        benchmark<float>("primal", vertices, frames, threads);
        benchmark<double>("dual", vertices, frames, threads);
    }
    return 0;
}
