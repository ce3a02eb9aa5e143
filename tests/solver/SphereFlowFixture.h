#pragma once
// The flow chain of SphereFlowChain.h set up inside a running test: on a
// sphere written to a scratch file of that test alone.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tests/solver/SphereFlowChain.h"

namespace sphereflow {

// A file in the test temporary folder of this test alone: ctest runs the
// tests of one program side by side, each in a process of its own.
inline std::string scratchPath(const std::string& tag) {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name() + "_" +
                       std::to_string(long(getpid())) + "_" + tag;
    for (char& c : name)
        if (c == '/') c = '_';
    return ::testing::TempDir() + name;
}

// Sets the chain up on an icosphere of the given frequency written to a
// scratch file of the running test.
template <class Real>
::testing::AssertionResult setUpOnSphere(FlowChain<Real>& chain, int frequency, const ChainOptions& options) {
    const std::string file = scratchPath("sphere.ply");
    if (!writeSphere(file, frequency)) return ::testing::AssertionFailure() << "cannot write " << file;
    const bool setUp = chain.setUp(file, options);
    std::remove(file.c_str());
    if (!setUp) return ::testing::AssertionFailure() << "set-up failed in " << chain.failure;
    return ::testing::AssertionSuccess();
}

// The value of a packed entry by copy: a reference to it would be misaligned.
template <class Real>
Real valueOf(const MatrixEntry<Real, int>& entry) {
    const Real value = entry.value;
    return value;
}

}  // namespace sphereflow
