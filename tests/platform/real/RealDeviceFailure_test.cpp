// The real-device build on a machine without a usable device: every call
// fails with the runtime's own error, and the evaluation set-up ends through
// the failure path (message with file and line, status -1) instead of crashing.
#include "GUI/DeviceEvaluation.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/DeathTest.h"

namespace {

// The runtime's answer to the first call, or Success when a device is usable.
emu::Error deviceStatus() {
    int count = 0;
    const emu::Error status = emu::getDeviceCount(&count);
    return status == emu::Success && count == 0 ? emu::ErrorNoDevice : status;
}

TEST(RealDevice, ErrorTextsAreTheRuntimes) {
    EXPECT_STREQ(emu::getErrorString(emu::Success), "no error");
    EXPECT_STREQ(emu::getErrorString(emu::Error(35)), "CUDA driver version is insufficient for CUDA runtime version");
    EXPECT_STREQ(emu::getErrorString(emu::Error(2)), "out of memory");
}

TEST(RealDevice, WithoutDeviceDeviceZeroIsPickedAndNoMemoryIsReported) {
    if (deviceStatus() == emu::Success) GTEST_SKIP() << "a usable device is present";
    EXPECT_EQ(pickDevice(), 0);
    const emu::MemoryMegabytes memory = emu::deviceMemoryMegabytes();
    EXPECT_EQ(memory.used, 0u);
    EXPECT_EQ(memory.total, 0u);
}

// Uploads four vertices of eight weights each; returns only if that succeeded.
void uploadSmallProblem() {
    SparseMatrix<float, int> matrix;
    matrix.resize(4);
    for (int v = 0; v < 4; ++v) {
        matrix.setRowSize(v, 8);
        for (int k = 0; k < 8; ++k) matrix[v][k] = MatrixEntry<float, int>(k, 0.125f);
    }
    std::vector<Point4<float>> coefficients(8);
    Vector<Point4<float>> solution(8);
    EvaluationSources<float> sources;
    sources.evaluationMatrix = &matrix;
    sources.parts.push_back({0, 8, coefficients.data()});
    sources.solution = &solution;
    DeviceEvaluation device;
    uploadEvaluationArrays(sources, device);
}

TEST(RealDeviceDeathTest, UploadWithoutDeviceEndsAtTheFirstAllocation) {
    const emu::Error status = deviceStatus();
    if (status == emu::Success) GTEST_SKIP() << "a usable device is present";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::printf("device runtime answers: %s\n", emu::getErrorString(status));
    MCFLOW_EXPECT_EXIT(uploadSmallProblem(), ::testing::ExitedWithCode(255),
                       "DeviceEvaluation\\.inl\\(439\\) : cudaSafeCall\\(\\) Runtime API error : [^\n]+\\.\n");
}

// A frame on a device that was never set up: the coefficient copy is the
// first call, and it fails.
void evaluateWithoutSetUp() {
    SparseMatrix<double, int> matrix;
    std::vector<Point4<double>> coefficients(8);
    Vector<Point4<double>> solution(8);
    EvaluationSources<double> sources;
    sources.evaluationMatrix = &matrix;
    sources.parts.push_back({0, 8, coefficients.data()});
    sources.solution = &solution;
    std::vector<float4> pinned(8);
    DeviceEvaluation device;
    device.pinnedCoefficients = pinned.data();
    device.coefficientCount = 8;
    device.coefficientBytes = sizeof(float4) * 8;
    evaluateOnDevice(sources, device, 1, false);
}

TEST(RealDeviceDeathTest, FrameWithoutDeviceEndsAtTheCoefficientCopy) {
    if (deviceStatus() == emu::Success) GTEST_SKIP() << "a usable device is present";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    MCFLOW_EXPECT_EXIT(evaluateWithoutSetUp(), ::testing::ExitedWithCode(255),
                       "DeviceEvaluation\\.inl\\(110\\) : cudaSafeCall\\(\\) Runtime API error : [^\n]+\\.\n");
}

TEST(RealDevice, LaunchWithoutDeviceReportsAnErrorInsteadOfRunning) {
    if (deviceStatus() == emu::Success) GTEST_SKIP() << "a usable device is present";
    EXPECT_NE(launchEvaluation<float>(nullptr, nullptr, nullptr, nullptr, 64, 0), emu::Success);
    EXPECT_NE(launchEvaluation<double>(nullptr, nullptr, nullptr, nullptr, 64, 0), emu::Success);
}

}  // namespace
