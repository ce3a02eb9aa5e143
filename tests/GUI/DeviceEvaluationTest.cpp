// Vertex evaluation on the CPU and on the emulated device, without a display:
// GL's buffer objects are replaced by host memory.
#ifndef MCFLOW_REAL_DEVICE

#include "GUI/VertexEvaluation.h"

#include <gtest/gtest.h>

#include <cxxabi.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/DeviceEmulator.h"
#include "platform/DeviceTimer.h"
#include "tests/DeathTest.h"

namespace {

// The only name under which the tests store a buffer. The names 0, 12345 and this one plus 1 have
// no storage, so the death tests use them as invalid handles.
constexpr unsigned vertexBufferName = 11;

// Host memory standing in for GL's buffer objects.
class HostBufferStorage : public emu::BufferObjectStorage {
public:
    // Buffer name to contents. A name is valid as soon as it has an entry here, even one of zero
    // length.
    std::map<unsigned, std::vector<float4>> buffers;
    // What unmap reports. Setting an error here makes a frame fail at the unmap while the copy and
    // the map before it still succeed.
    emu::Error unmapStatus = emu::Success;

    // Looks the name up without inserting it, so asking about an unknown buffer does not make it
    // valid for the next call.
    emu::Error check(unsigned buffer) override {
        return buffers.count(buffer) ? emu::Success : emu::ErrorInvalidResourceHandle;
    }
    // Hands out the vector's own memory, not a copy, so what a kernel writes can be read straight
    // from the map afterwards. The address holds until the vector is resized. The name must exist,
    // as at() throws otherwise; an empty buffer gives a null address and 0 bytes.
    emu::Error map(unsigned buffer, void** address, size_t* bytes) override {
        std::vector<float4>& store = buffers.at(buffer);
        *address = store.empty() ? nullptr : store.data();
        *bytes = store.size() * sizeof(float4);
        return emu::Success;
    }
    emu::Error unmap(unsigned) override { return unmapStatus; }
};

// One-dimensional B-spline weights of a point at offset t in [0, 1] of its
// cell, with the index of the first node they belong to: degree 1 on the cell
// corners (primal), degree 2 on the centres around the point's cell (dual).
// Both reproduce linear functions, so node positions as coefficients give back
// the point itself.
template <class Real>
struct AxisWeights {
    // Lies in [0, nodes - number of weights], so firstNode plus any weight's index is still a node
    // of the lattice.
    int firstNode;
    std::vector<Real> weights;
};

// Example with coordinate 2.3 and 5 nodes: degree 1 gives t = 0.3 and weights 0.7, 0.3 on nodes 2
// and 3, so 1.4 + 0.9 = 2.3. Degree 2 gives centre 2, t = 0.8 and weights 0.02, 0.66, 0.32 on
// nodes 1 to 3, so 0.02 + 1.32 + 0.96 = 2.3.
template <class Real>
AxisWeights<Real> axisWeights(double coordinate, int nodes) {
    // Eight functions per vertex are 2 x 2 x 2 corners, hence two weights per axis; the other
    // configuration has 27 and takes three.
    if (EvaluationKernels<Real>::functionsPerVertex == 8) {
        // The clamp keeps cell + 1 inside the lattice: coordinate 4 of 5 nodes falls in cell 3
        // with t = 1 and puts its whole weight on node 4.
        const int cell = std::min(std::max(int(std::floor(coordinate)), 0), nodes - 2);
        const Real t = Real(coordinate - cell);
        return {cell, {1 - t, t}};
    }
    // The centre needs a neighbour on both sides, hence the range 1 to nodes - 2. Coordinate 3.5
    // rounds to 4, is clamped to 3 and gets t = 1, so nodes 3 and 4 share the weight equally.
    const int centre = std::min(std::max(int(std::lround(coordinate)), 1), nodes - 2);
    const Real t = Real(coordinate - centre + 0.5);
    return {centre - 1, {(1 - t) * (1 - t) / 2, -t * t + t + Real(0.5), t * t / 2}};
}

// A lattice of nodes (coefficients) with spacing 1, vertices at random points
// inside it, and the evaluation matrix of their B-spline weights. The
// coefficients live in the buffers of `partCount` parts of different sizes; the
// solution vector starts out as garbage, so every path must read the parts.
template <class Real>
struct EvaluationProblem {
    static constexpr int N = EvaluationKernels<Real>::functionsPerVertex;
    // Nodes per axis under one vertex, so that K * K * K == N: 2 for 8 functions, 3 for 27.
    static constexpr int K = N == 8 ? 2 : 3;
    static constexpr int nodesPerAxis = 5;

    SparseMatrix<Real, int> matrix;
    // Owns the memory that the buffer pointers in sources.parts refer to, so it must not be
    // changed after construction.
    std::vector<std::vector<Point4<Real>>> partBuffers;
    Vector<Point4<Real>> solution;
    // The true positions, kept in double, against which the results of both paths are measured.
    std::vector<std::array<double, 3>> vertices;
    // Points at matrix, solution and partBuffers of this same object. A copied or moved problem
    // would still refer to the members of the old one, so the tests build it in place.
    EvaluationSources<Real> sources;

    explicit EvaluationProblem(int vertexCount, int partCount = 3) {
        const int T = nodesPerAxis * nodesPerAxis * nodesPerAxis;
        solution.resize(size_t(T));
        for (size_t i = 0; i < solution.dim; ++i) solution[i] = Point4<Real>(-7, -7, -7, -7);
        int first = 0;
        for (int p = 0; p < partCount; ++p) {
            // The sizes differ so that a wrong part offset shows. With 125 nodes and 3 parts they
            // are 41 - 1 = 40, then 41, and the last part takes the remaining 44.
            const int count = p + 1 < partCount ? (T / partCount) + p - 1 : T - first;
            partBuffers.emplace_back();
            for (int i = first; i < first + count; ++i) partBuffers.back().push_back(nodePoint(i));
            sources.parts.push_back({first, count, nullptr});
            first += count;
        }
        // The pointers are taken once all parts are filled, when no push_back can move their
        // memory any more.
        for (int p = 0; p < partCount; ++p) sources.parts[p].buffer = partBuffers[p].data();

        // The seed depends on the vertex count alone, so a failing case comes back with the same
        // points on the next run.
        std::mt19937 random(12345u + unsigned(vertexCount));
        // Half a spacing away from the lattice's faces, every point lies where
        // its weights are all non-negative (the dual centre cell holds it).
        std::uniform_real_distribution<double> inside(0.5, nodesPerAxis - 1.5);
        matrix.resize(vertexCount);
        for (int v = 0; v < vertexCount; ++v) {
            // Braces fix the order of the three draws as x, y, z; as function arguments their
            // order would be unspecified.
            const std::array<double, 3> p = {inside(random), inside(random), inside(random)};
            vertices.push_back(p);
            const AxisWeights<Real> wx = axisWeights<Real>(p[0], nodesPerAxis);
            const AxisWeights<Real> wy = axisWeights<Real>(p[1], nodesPerAxis);
            const AxisWeights<Real> wz = axisWeights<Real>(p[2], nodesPerAxis);
            matrix.setRowSize(v, N);
            for (int i = 0; i < K; ++i)
                for (int j = 0; j < K; ++j)
                    for (int k = 0; k < K; ++k) {
                        // The node numbering runs fastest along x, but the entries of a row run
                        // fastest along z. The two orders are independent because an entry carries
                        // its node as its column.
                        const int node = nodeIndex(wx.firstNode + i, wy.firstNode + j, wz.firstNode + k);
                        // A weight in space is the product of the three axis weights, so the row
                        // sums to one and reproduces the vertex. With K = 3, (i, j, k) = (1, 2, 0)
                        // is entry 9 + 6 + 0 = 15.
                        matrix[v][K * K * i + K * j + k] =
                            MatrixEntry<Real, int>(node, wx.weights[i] * wy.weights[j] * wz.weights[k]);
                    }
        }
        sources.evaluationMatrix = &matrix;
        sources.solution = &solution;
    }

    // Node (3, 2, 1) has index 3 + 5 * (2 + 5 * 1) = 38. nodePoint inverts this, so the two must
    // change together.
    static int nodeIndex(int a, int b, int c) { return a + nodesPerAxis * (b + nodesPerAxis * c); }

    // The node's position, and a w that the positions must never depend on.
    static Point4<Real> nodePoint(int index) {
        // Index 38 gives 38 % 5 = 3, then 7 % 5 = 2, then 7 / 5 = 1, which is node (3, 2, 1)
        // again.
        const int a = index % nodesPerAxis, b = index / nodesPerAxis % nodesPerAxis, c = index / nodesPerAxis / nodesPerAxis;
        // The w differs from node to node and is never zero, so a w that leaks into a result or a
        // coefficient gathered into the wrong place can be told apart.
        return Point4<Real>(Real(a), Real(b), Real(c), Real(0.25 + index));
    }

    std::vector<std::array<float, 3>> cpuPositions() {
        // The vertices stay below 3.5 on each axis, so a position that is left unwritten keeps its
        // 99 and fails the comparison.
        std::vector<std::array<float, 3>> positions(vertices.size(), {99.0f, 99.0f, 99.0f});
        // Gathering has to come first, since solution holds -7 until then. It also leaves solution
        // filled, which CpuPathGathersThePartsIntoTheSolution relies on.
        gatherCoefficients(sources);
        evaluatePositions(sources, positions);
        return positions;
    }
};

// The emulated device with buffers in host memory; every test starts from a
// fresh default device and leaves its allocations released.
class DeviceEvaluationTest : public ::testing::Test {
protected:
    void SetUp() override {
        emu::setEmulatedDevices({emu::defaultEmulatedDevice()});
        // The storage is a member of the fixture, so it has to be taken out again before the
        // fixture is destroyed; the previous one is kept for that.
        previousStorage = emu::setBufferObjectStorage(&storage);
    }
    void TearDown() override {
        // Comes first, while the storage and the device that the test used are still installed.
        reset();
        emu::setBufferObjectStorage(previousStorage);
        emu::setEmulatedDevices({emu::defaultEmulatedDevice()});
    }

    // Uploads the problem and prepares a vertex buffer of NaNs, one float4 per vertex.
    template <class Real>
    void upload(EvaluationProblem<Real>& problem) {
        // A vertex the kernel does not write stays NaN, and NaN fails both EXPECT_NEAR and
        // EXPECT_EQ.
        const float nan = std::numeric_limits<float>::quiet_NaN();
        // The buffer needs its entry before it is registered, because the storage rejects names it
        // does not know.
        storage.buffers[vertexBufferName].assign(problem.vertices.size(), make_float4(nan, nan, nan, nan));
        registerBufferWithDevice(vertexBufferName, VertexBufferRegistrationLine);
        uploadEvaluationArrays(problem.sources, device);
    }

    // Forgets the vertex buffer and the uploaded arrays, for the next upload.
    void reset() {
        // TearDown calls this again after tests that have already reset or never uploaded, so both
        // calls must accept having nothing to release.
        emu::glUnregisterBufferObject(vertexBufferName);
        releaseEvaluationArrays(device);
    }

    // A reference to the live buffer, not a snapshot: the next frame or upload changes what it
    // shows.
    const std::vector<float4>& vertexBuffer() { return storage.buffers[vertexBufferName]; }

    HostBufferStorage storage;
    emu::BufferObjectStorage* previousStorage = nullptr;
    // Carries the device addresses and counts from the upload to the frames that use them, and to
    // their release.
    DeviceEvaluation device;
};

// float selects the configuration with 8 functions per vertex, double the one with 27. The base
// class depends on the type, so the tests reach the fixture's members through this->.
template <class Real>
class BothConfigurations : public DeviceEvaluationTest {};
using Reals = ::testing::Types<float, double>;
TYPED_TEST_SUITE(BothConfigurations, Reals);

TYPED_TEST(BothConfigurations, CpuAndDevicePathsReproduceTheVerticesAndDifferOnlyInW) {
    for (int vertexCount : {1, 64, 200}) {
        SCOPED_TRACE(vertexCount);
        EvaluationProblem<TypeParam> problem(vertexCount);
        this->upload(problem);
        // The device goes first, while solution is still garbage, so a correct result cannot come
        // from coefficients gathered by the CPU path.
        evaluateOnDevice(problem.sources, this->device, vertexBufferName, false);
        const std::vector<std::array<float, 3>> cpu = problem.cpuPositions();
        const std::vector<float4>& gpu = this->vertexBuffer();
        for (int v = 0; v < vertexCount; ++v) {
            for (int c = 0; c < 3; ++c) {
                const float onDevice = c == 0 ? gpu[v].x : c == 1 ? gpu[v].y : gpu[v].z;
                // The CPU result is held to the true vertex and the device result to the CPU's, so
                // the device may be off by at most 4e-5 in total.
                EXPECT_NEAR(cpu[v][c], problem.vertices[v][c], 2e-5) << v;
                EXPECT_NEAR(onDevice, cpu[v][c], 2e-5) << v;
            }
            // The coefficients travel with w = 0, so the device writes w = 0.
            EXPECT_EQ(gpu[v].w, 0.0f) << v;
        }
        // Releases this size's arrays before the next pass uploads arrays of another size into the
        // same DeviceEvaluation.
        this->reset();
    }
}

// The number of blocks is vertices / 64 + 1: 63 gives 1, 64 gives 2 and 128 gives 3. The threads
// past the last vertex have no element in the buffer, which is why the kernel is also given the
// vertex count.
TYPED_TEST(BothConfigurations, LaunchCoversTheVerticesWithOneSpareBlockAtMultiplesOf64) {
    struct Case {
        int vertices;
        unsigned blocks;
    };
    for (const Case& c : {Case{1, 1}, Case{63, 1}, Case{64, 2}, Case{65, 2}, Case{128, 3}}) {
        SCOPED_TRACE(c.vertices);
        EvaluationProblem<TypeParam> problem(c.vertices);
        this->upload(problem);
        evaluateOnDevice(problem.sources, this->device, vertexBufferName, false);
        const emu::LaunchRecord launch = emu::lastLaunch();
        EXPECT_EQ(launch.entry, EvaluationKernels<TypeParam>::firstForm());
        EXPECT_EQ(launch.grid.x, c.blocks);
        EXPECT_EQ(launch.grid.y * launch.grid.z, 1u);
        EXPECT_EQ(launch.block.x, 64u);
        EXPECT_EQ(launch.block.y * launch.block.z, 1u);

        // Four pointers, then the vertex and the coefficient count.
        void* pointers[4];
        unsigned counts[2];
        // The arguments are read back from raw bytes: four 8-byte pointers fill offsets 0 to 31,
        // and the two 4-byte counts follow at 32 and 36.
        std::memcpy(pointers, launch.arguments, sizeof(pointers));
        std::memcpy(counts, launch.arguments + 32, sizeof(counts));
        // Mapping returns the host vector's own memory, so the kernel's output pointer must equal
        // its data().
        EXPECT_EQ(pointers[0], this->vertexBuffer().data());
        EXPECT_EQ(pointers[1], this->device.deviceIndices);
        EXPECT_EQ(pointers[2], this->device.deviceWeights);
        EXPECT_EQ(pointers[3], this->device.deviceCoefficients);
        EXPECT_EQ(counts[0], unsigned(c.vertices));
        // The count passed is the 125 real coefficients, although the device array has room for
        // one more.
        EXPECT_EQ(counts[1], unsigned(problem.solution.dim));
        this->reset();
    }
}

TYPED_TEST(BothConfigurations, EntriesWithoutCoefficientAddNothingOnEitherPath) {
    EvaluationProblem<TypeParam> problem(3);
    constexpr int N = EvaluationProblem<TypeParam>::N;
    const int T = int(problem.solution.dim);
    // Vertex 0: every other entry has no coefficient, with a weight that would
    // show if it were used; vertex 1: a column past the last coefficient.
    for (int k = 0; k < N; k += 2) problem.matrix[0][k] = MatrixEntry<TypeParam, int>(-1, TypeParam(1e6));
    // T is 125 while the last node is 124, so this is the smallest column that is out of range.
    problem.matrix[1][N - 1] = MatrixEntry<TypeParam, int>(T, TypeParam(1e6));
    // With entries missing the weights no longer sum to one, so the result is not the vertex. The
    // expected value is the plain weighted sum of what remains, without dividing by the remaining
    // weight.
    std::array<double, 3> expected0 = {0, 0, 0}, expected1 = {0, 0, 0};
    for (int k = 1; k < N; k += 2) {
        const MatrixEntry<TypeParam, int>& entry = problem.matrix[0][k];
        const Point4<TypeParam> node = EvaluationProblem<TypeParam>::nodePoint(entry.column);
        expected0[0] += entry.value * node.x;
        expected0[1] += entry.value * node.y;
        expected0[2] += entry.value * node.z;
    }
    for (int k = 0; k < N - 1; ++k) {
        const MatrixEntry<TypeParam, int>& entry = problem.matrix[1][k];
        const Point4<TypeParam> node = EvaluationProblem<TypeParam>::nodePoint(entry.column);
        expected1[0] += entry.value * node.x;
        expected1[1] += entry.value * node.y;
        expected1[2] += entry.value * node.z;
    }

    std::vector<float> weights;
    std::vector<unsigned> indices;
    // Packing is checked on its own before the upload, so an error in the packed entries can be
    // told from one in the kernel.
    packDeviceEntries(problem.matrix, unsigned(T), 2, weights, indices);
    // A missing coefficient, here column -1, is packed as index T with weight 0. That keeps N
    // entries per vertex, and T is the extra slot behind the real coefficients.
    EXPECT_EQ(indices[0], unsigned(T));
    EXPECT_EQ(weights[0], 0.0f);
    // Rows lie one after the other with N entries each, so the last entry of vertex 1 is at 2N -
    // 1: 15 for N = 8, 53 for N = 27.
    EXPECT_EQ(indices[size_t(N) + N - 1], unsigned(T));

    this->upload(problem);
    evaluateOnDevice(problem.sources, this->device, vertexBufferName, false);
    const std::vector<std::array<float, 3>> cpu = problem.cpuPositions();
    const std::vector<float4>& gpu = this->vertexBuffer();
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(cpu[0][c], expected0[c], 1e-5);
        EXPECT_NEAR(cpu[1][c], expected1[c], 1e-5);
    }
    EXPECT_NEAR(gpu[0].x, expected0[0], 1e-5);
    EXPECT_NEAR(gpu[0].y, expected0[1], 1e-5);
    EXPECT_NEAR(gpu[0].z, expected0[2], 1e-5);
    EXPECT_NEAR(gpu[1].x, expected1[0], 1e-5);
    EXPECT_NEAR(gpu[1].y, expected1[1], 1e-5);
    EXPECT_NEAR(gpu[1].z, expected1[2], 1e-5);
    // Vertex 2 kept its full row and must still come out at its own position, unaffected by the
    // changed rows before it.
    EXPECT_NEAR(gpu[2].x, problem.vertices[2][0], 2e-5);
}

TYPED_TEST(BothConfigurations, VertexWithZeroWeightsStaysAtTheOrigin) {
    EvaluationProblem<TypeParam> problem(2);
    // The columns stay valid and just the weights vanish, unlike the entries without a coefficient
    // above.
    for (int k = 0; k < EvaluationProblem<TypeParam>::N; ++k) problem.matrix[1][k].value = 0;
    const std::vector<std::array<float, 3>> cpu = problem.cpuPositions();
    // Exactly zero: neither the 99 of an unwritten position nor the NaN that dividing by a zero
    // weight sum would give.
    EXPECT_EQ(cpu[1], (std::array<float, 3>{0.0f, 0.0f, 0.0f}));
    EXPECT_NEAR(cpu[0][0], problem.vertices[0][0], 2e-5);

    this->upload(problem);
    evaluateOnDevice(problem.sources, this->device, vertexBufferName, false);
    const float4 onDevice = this->vertexBuffer()[1];
    EXPECT_EQ(onDevice.x, 0.0f);
    EXPECT_EQ(onDevice.y, 0.0f);
    EXPECT_EQ(onDevice.z, 0.0f);
}

TEST_F(DeviceEvaluationTest, CpuPathSkipsNegativeAndNaNWeights) {
    EvaluationProblem<float> problem(1);
    // Every weight but the one on node (1, 1, 1) is made unusable.
    const int target = EvaluationProblem<float>::nodeIndex(1, 1, 1);
    for (int k = 0; k < 8; ++k) {
        MatrixEntry<float, int>& entry = problem.matrix[0][k];
        entry.column = k == 0 ? target : entry.column;
        // Entry 0 is usable, odd entries get -1 and the other even ones NaN. A single NaN that was
        // added would turn the whole position into NaN.
        entry.value = k == 0 ? 0.5f : k % 2 ? -1.0f : std::numeric_limits<float>::quiet_NaN();
    }
    const std::vector<std::array<float, 3>> cpu = problem.cpuPositions();
    // 0.5 times node (1, 1, 1). Were the sum divided by the weight used, the result would be 1
    // instead.
    EXPECT_EQ(cpu[0], (std::array<float, 3>{0.5f, 0.5f, 0.5f}));
}

TEST_F(DeviceEvaluationTest, CpuPathGathersThePartsIntoTheSolution) {
    EvaluationProblem<double> problem(4, 4);
    // The positions are not needed here; the call is made for the gather inside it, which must
    // overwrite the -7s in solution.
    problem.cpuPositions();
    for (size_t i = 0; i < problem.solution.dim; ++i)
        EXPECT_EQ(problem.solution[i], EvaluationProblem<double>::nodePoint(int(i))) << i;
}

TEST_F(DeviceEvaluationTest, FullVerbosePrintsOneLinePerDeviceFrameAndNothingOnTheCpu) {
    EvaluationProblem<float> problem(10);
    upload(problem);
    ::testing::internal::CaptureStdout();
    for (int frame = 0; frame < 3; ++frame) evaluateOnDevice(problem.sources, device, vertexBufferName, true);
    const std::string verbose = ::testing::internal::GetCapturedStdout();

    ::testing::internal::CaptureStdout();
    // One quiet device frame and one CPU evaluation share this capture, so output from either
    // would show.
    evaluateOnDevice(problem.sources, device, vertexBufferName, false);
    problem.cpuPositions();
    const std::string quiet = ::testing::internal::GetCapturedStdout();

    EXPECT_EQ(quiet, "");
    // "VBO updated in %fs \n" three times: six decimals, then "s \n".
    size_t lines = 0, at = 0;
    // Each pass handles the text up to the next newline and moves at behind it. Text after the
    // last newline would leave at short of the end, which the check after the loop catches.
    for (size_t end; (end = verbose.find('\n', at)) != std::string::npos; at = end + 1, ++lines) {
        const std::string line = verbose.substr(at, end - at);
        const std::string prefix = "VBO updated in ", suffix = "s ";
        // An assertion that stops the test, because on a shorter line the unsigned subtraction for
        // seconds below would wrap around.
        ASSERT_GT(line.size(), prefix.size() + suffix.size()) << line;
        EXPECT_EQ(line.compare(0, prefix.size(), prefix), 0) << line;
        EXPECT_EQ(line.compare(line.size() - suffix.size(), suffix.size(), suffix), 0) << line;
        const std::string seconds = line.substr(prefix.size(), line.size() - prefix.size() - suffix.size());
        const size_t point = seconds.find('.');
        // The point and six decimals: in "0.000123" the size is 8 and the point is at 1, which
        // leaves 7.
        EXPECT_EQ(seconds.size() - point, 7u) << line;
        EXPECT_EQ(seconds.find_first_not_of("0123456789."), std::string::npos) << line;
    }
    EXPECT_EQ(at, verbose.size());
    EXPECT_EQ(lines, 3u);
}

TEST_F(DeviceEvaluationTest, UploadChargesWeightsIndicesAndCoefficientsToTheDevice) {
    EvaluationProblem<double> problem(100);
    upload(problem);
    const size_t entries = 100 * 27;
    const size_t coefficients = problem.solution.dim;
    // 16 bytes for each of the 125 coefficients, 2000 in all; the extra slot on the device is not
    // counted here.
    EXPECT_EQ(device.coefficientBytes, 16 * coefficients);
    EXPECT_EQ(device.vertexCount, 100u);
    EXPECT_EQ(device.coefficientCount, coefficients);
    EXPECT_TRUE(device.pinnedIsPageLocked);
    // Weights take 4 bytes each even in the double configuration. The sum is 2700 * 4 for the
    // weights, the same for the indices and 16 * 126 for the coefficients with their extra slot:
    // 23616 bytes.
    EXPECT_EQ(emu::deviceBytesInUse(), entries * 4 + entries * 4 + 16 * (coefficients + 1));
}

TEST(DeviceChoice, FastestDeviceOfTheHighestCapabilityIsPicked) {
    struct DeviceFigures {
        int major, minor, multiprocessors, clock;
    };
    struct Case {
        const char* name;
        std::vector<DeviceFigures> devices;
        int expected;
    };
    // A device's speed is multiprocessors x cores per multiprocessor x clock. In "capability 1 can
    // win" that is 30 x 8 x 1000 = 240000 against 4 x 32 x 1000 = 128000. In "highest major only"
    // the 5.0 device is out despite its size, and 3 x 32 x 1000 beats 2 x 32 x 1000.
    const std::vector<Case> cases = {
        {"single device", {{2, 0, 4, 1000}}, 0},
        {"faster later device", {{1, 3, 4, 1000}, {2, 0, 4, 1000}}, 1},
        {"ties keep the first", {{2, 0, 4, 1000}, {2, 1, 4, 1000}}, 0},
        // Up to capability 2 every device competes: 8 cores x 30 beats 32 x 4.
        {"capability 1 can win", {{2, 0, 4, 1000}, {1, 3, 30, 1000}}, 1},
        // Above 2 only the highest major number competes.
        {"highest major only", {{5, 0, 100, 2000}, {7, 5, 2, 1000}, {7, 0, 3, 1000}}, 2},
        {"emulation devices only", {{9999, 9999, 1, 1}, {0, 0, 0, 0}}, 0},
        {"emulation device competes up to capability 2", {{2, 0, 2, 1000}, {9999, 9999, 64, 3000000}}, 1},
        {"nothing qualifies", {{0, 0, 0, 0}, {0, 0, 0, 0}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<emu::DeviceProperties> devices;
        for (const DeviceFigures& figures : c.devices) {
            emu::DeviceProperties device = emu::defaultEmulatedDevice();
            device.major = figures.major;
            device.minor = figures.minor;
            device.multiProcessorCount = figures.multiprocessors;
            device.clockRate = figures.clock;
            devices.push_back(device);
        }
        emu::setEmulatedDevices(devices);
        EXPECT_EQ(pickDevice(), c.expected);
    }
    emu::setEmulatedDevices({});
    // With no device at all the answer is still 0, so a result of 0 does not prove that a device
    // exists.
    EXPECT_EQ(pickDevice(), 0);
    // This test has no fixture to restore the devices, so it puts the default back itself for the
    // tests that follow.
    emu::setEmulatedDevices({emu::defaultEmulatedDevice()});
}

TEST(DeviceChoice, CoresPerMultiprocessorFollowTheCapability) {
    EXPECT_EQ(coresPerMultiprocessor(1, 3), 8);
    EXPECT_EQ(coresPerMultiprocessor(2, 1), 32);
    EXPECT_EQ(coresPerMultiprocessor(8, 6), 32);
    // 9999 as major number alone still counts as a real device with 32 cores; both numbers must be
    // 9999 for the single core of an emulation device.
    EXPECT_EQ(coresPerMultiprocessor(9999, 1), 32);
    EXPECT_EQ(coresPerMultiprocessor(9999, 9999), 1);
    EXPECT_EQ(coresPerMultiprocessor(0, 0), 1);
}

std::string demangled(const char* name) {
    int status = 0;
    // The returned text is allocated with malloc and belongs to the caller, hence the free below,
    // which also accepts null. A name that cannot be demangled gives an empty string, which
    // matches no signature.
    char* text = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    const std::string result = status == 0 && text ? text : "";
    std::free(text);
    return result;
}

TEST(DeviceModules, KernelsAreRegisteredUnderTheirDeviceSymbols) {
    struct Case {
        const char* symbol;
        const void* entry;
        const char* signature;
    };
    // In a symbol the number is the length of the name after it, 13 for _kernelPrimal, and S0_
    // repeats an earlier type, here float4*. Renaming a kernel or changing its parameters
    // therefore changes its symbol.
    const Case cases[] = {
        {"_Z13_kernelPrimalP6float4PjPfS0_jj", EvaluationKernels<float>::firstForm(),
         "_kernelPrimal(float4*, unsigned int*, float*, float4*, unsigned int, unsigned int)"},
        {"_Z14_kernelPrimal2P6float4PjS1_PfS0_S2_jjj", EvaluationKernels<float>::secondForm(),
         "_kernelPrimal2(float4*, unsigned int*, unsigned int*, float*, float4*, float*, unsigned int, unsigned int, "
         "unsigned int)"},
        {"_Z11_kernelDualP6float4PjPfS0_jj", EvaluationKernels<double>::firstForm(),
         "_kernelDual(float4*, unsigned int*, float*, float4*, unsigned int, unsigned int)"},
        {"_Z12_kernelDual2P6float4PjS1_PfS0_S2_jjj", EvaluationKernels<double>::secondForm(),
         "_kernelDual2(float4*, unsigned int*, unsigned int*, float*, float4*, float*, unsigned int, unsigned int, "
         "unsigned int)"},
    };
    for (const Case& c : cases) {
        // The name must lead to the same entry that the evaluation launches, so the table and the
        // launch cannot drift apart unnoticed.
        EXPECT_EQ(emu::registeredKernel(c.symbol), c.entry) << c.symbol;
        // The symbol is the one the host compiler gives the kernel's declaration.
        EXPECT_EQ(demangled(c.symbol), c.signature);
    }
    EXPECT_GE(emu::registeredModuleCount(), 2);
}

// The second form is registered for completeness; it is run here directly.
TEST(DeviceModules, SecondFormTakesWFromThePerVertexColours) {
    constexpr unsigned vertices = 3;
    std::vector<float4> pos(vertices), points = {make_float4(1, 2, 3, 4), make_float4(10, 20, 30, 40)};
    std::vector<unsigned> entryIndices(vertices * 8), colourIndices = {2, 0, 1};
    std::vector<float> weights(vertices * 8), colours = {0.5f, -0.25f, 0.75f};
    for (unsigned i = 0; i < vertices * 8; ++i) {
        // Even entries use point 0 and odd ones point 1; weights depend on the row, i / 8, so each
        // vertex gets a different scale.
        entryIndices[i] = i % 2;
        weights[i] = 0.125f * float(i / 8 + 1);
    }
    // setupArgument takes the address of an argument's value, so each pointer needs a variable of
    // its own.
    float4* posPointer = pos.data();
    unsigned* entryPointer = entryIndices.data();
    unsigned* colourPointer = colourIndices.data();
    float* weightPointer = weights.data();
    float4* pointPointer = points.data();
    float* colourValues = colours.data();
    const unsigned counts[3] = {vertices, 16, 3};
    // One block of 64 threads serves three vertices, and pos has three elements, so the other 61
    // threads must write nothing.
    ASSERT_EQ(emu::configureCall(emu::Dim3{1, 1, 1}, emu::Dim3{64, 1, 1}), emu::Success);
    emu::setupArgument(&posPointer, 8, 0);
    emu::setupArgument(&entryPointer, 8, 8);
    emu::setupArgument(&colourPointer, 8, 16);
    emu::setupArgument(&weightPointer, 8, 24);
    emu::setupArgument(&pointPointer, 8, 32);
    emu::setupArgument(&colourValues, 8, 40);
    // Six pointers fill offsets 0 to 47; the three counts follow as one block of 12 bytes.
    emu::setupArgument(counts, 12, 48);
    ASSERT_EQ(emu::launch(EvaluationKernels<float>::secondForm()), emu::Success);
    for (unsigned v = 0; v < vertices; ++v) {
        // Four of each point, each with weight (v + 1) / 8.
        const float scale = 0.5f * float(v + 1);
        EXPECT_FLOAT_EQ(pos[v].x, scale * 11);
        EXPECT_FLOAT_EQ(pos[v].y, scale * 22);
        EXPECT_FLOAT_EQ(pos[v].z, scale * 33);
        // Through colourIndices the vertices get 0.75, 0.5 and -0.25; the points' own w of 4 and
        // 40 must not show.
        EXPECT_FLOAT_EQ(pos[v].w, colours[colourIndices[v]]);
    }
}

// Failures of device calls end the process with the line of the failing call.
class DeviceEvaluationDeathTest : public DeviceEvaluationTest {
protected:
    static std::string failure(int line, const char* text) {
        // The result is a regular expression, hence the escaped brackets and full stops. The
        // number is a position in DeviceEvaluation.inl, so moving a checked call there means
        // updating the tests that name it.
        return "DeviceEvaluation\\.inl\\(" + std::to_string(line) + "\\) : cudaSafeCall\\(\\) Runtime API error : " +
               text + "\\.\n";
    }
    void useDeviceMemory(size_t bytes) {
        emu::DeviceProperties small = emu::defaultEmulatedDevice();
        small.totalGlobalMem = bytes;
        emu::setEmulatedDevices({small});
    }
};

TEST_F(DeviceEvaluationDeathTest, UploadEndsAtTheAllocationTheDeviceCannotHold) {
    // In this style the child process runs the test again from its start up to the statement that
    // must exit, so whatever that statement needs has to be set up on the way.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const size_t vertices = 50, entryBytes = vertices * 8 * 4;
    const size_t coefficientBytes = 16 * (5 * 5 * 5 + 1);
    struct Case {
        size_t memory;
        int line;
    };
    // Each size is one byte short of the first, second or third allocation: 1599, 3199 and 5215
    // bytes, with 1600 for each of the two entry arrays and 2016 for the coefficients.
    for (const Case& c : {Case{entryBytes - 1, 439}, Case{2 * entryBytes - 1, 450},
                          Case{2 * entryBytes + coefficientBytes - 1, 456}}) {
        SCOPED_TRACE(c.line);
        // If the upload succeeded, the exit with 0 would not match the expected 255, so a missing
        // failure is reported too.
        MCFLOW_EXPECT_EXIT(
            {
                useDeviceMemory(c.memory);
                EvaluationProblem<float> problem(static_cast<int>(vertices));
                uploadEvaluationArrays(problem.sources, device);
                std::exit(0);
            },
            ::testing::ExitedWithCode(255), failure(c.line, "out of memory"));
    }
    // With room for everything the upload goes through.
    useDeviceMemory(2 * entryBytes + coefficientBytes);
    // This upload runs in the test process itself. The memory limits set above took effect in the
    // child processes alone, which is why the limit is set once more.
    EvaluationProblem<float> problem(static_cast<int>(vertices));
    uploadEvaluationArrays(problem.sources, device);
    EXPECT_EQ(emu::deviceBytesInUse(), 2 * entryBytes + coefficientBytes);
}

TEST_F(DeviceEvaluationDeathTest, FrameEndsAtTheFailingCopyMapOrUnmap) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    MCFLOW_EXPECT_EXIT(
        {
            EvaluationProblem<double> problem(5);
            upload(problem);
            // Coefficients released behind the frame's back: the copy has no target.
            emu::deviceFree(device.deviceCoefficients);
            evaluateOnDevice(problem.sources, device, vertexBufferName, false);
            std::exit(0);
        },
        ::testing::ExitedWithCode(255), failure(110, emu::getErrorString(emu::ErrorInvalidValue)));
    // The name after the registered one has no entry in the storage. The copy before the map still
    // succeeds, so the map is the call that fails.
    MCFLOW_EXPECT_EXIT(
        {
            EvaluationProblem<double> problem(5);
            upload(problem);
            evaluateOnDevice(problem.sources, device, vertexBufferName + 1, false);
            std::exit(0);
        },
        ::testing::ExitedWithCode(255), failure(111, emu::getErrorString(emu::ErrorInvalidResourceHandle)));
    // The status is changed in the child process, so the storage that TearDown works with still
    // reports success.
    MCFLOW_EXPECT_EXIT(
        {
            EvaluationProblem<double> problem(5);
            upload(problem);
            storage.unmapStatus = emu::ErrorUnmapBufferObjectFailed;
            evaluateOnDevice(problem.sources, device, vertexBufferName, false);
            std::exit(0);
        },
        ::testing::ExitedWithCode(255), failure(113, emu::getErrorString(emu::ErrorUnmapBufferObjectFailed)));
}

TEST_F(DeviceEvaluationDeathTest, RegistrationFailureReportsItsBuffersLine) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string text = emu::getErrorString(emu::ErrorInvalidResourceHandle);
    // Both calls fail with the same error; the constant passed along decides which position is
    // reported, and so which kind of buffer is to blame.
    MCFLOW_EXPECT_EXIT(registerBufferWithDevice(0, IndexBufferRegistrationLine), ::testing::ExitedWithCode(255),
                       failure(428, text.c_str()));
    MCFLOW_EXPECT_EXIT(registerBufferWithDevice(12345, VertexBufferRegistrationLine), ::testing::ExitedWithCode(255),
                       failure(430, text.c_str()));
}

// The set-up makes the GL buffers after the timer: it is linked with the viewer only.
#ifdef MCFLOW_WITH_VIEWER
TEST_F(DeviceEvaluationDeathTest, SetUpEndsWhenNoTimerCanBeMade) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The loop takes timers until createTimer returns 0, so the set-up cannot get one. It runs in
    // the child process and leaves the timers of this one alone.
    MCFLOW_EXPECT_EXIT(
        {
            unsigned timer = 0;
            while (emu::createTimer(&timer)) {
            }
            EvaluationProblem<float> problem(5);
            ViewerState viewer;
            // The timer comes before any buffer, so no GL context is needed to get here.
            uploadEvaluationData(problem.sources, viewer, device);
            std::exit(0);
        },
        ::testing::ExitedWithCode(255), "DeviceEvaluation\\.inl\\(425\\) : CUTIL CUDA error\\.\n");
}
#endif  // MCFLOW_WITH_VIEWER

}  // namespace

#endif  // MCFLOW_REAL_DEVICE
