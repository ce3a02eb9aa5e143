// The element kernel is built twice on x86-64: four samples at a time, and
// eight at a time with AVX-512 where the processor has it. Both must give the
// same bits for every element, so that results do not depend on the machine:
// the wide pair sums keep every lane's order of additions, and no product and
// sum may fuse. Elements of one fan triangle (fewer samples than one wide
// group) and of many are both on the sphere, in every mode, on a surface that
// has moved off the identity; so are the element areas the authalic flow's
// stiffness is scaled by.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "tests/ConsoleSink.h"
#include "tests/solver/SphereFlowFixture.h"

namespace {

using sphereflow::FlowChain;

template <class Real>
class ElementKernelTest : public ::testing::Test {
protected:
    void SetUp() override {
        sphereflow::ChainOptions options;
        options.depth = 4;
        ASSERT_TRUE(sphereflow::setUpOnSphere(chain, 5, options));
        FlowSolver<Real>& solver = chain.solver;
        ASSERT_TRUE(gatherElementCoefficients(solver.levelRecords[size_t(solver.finestLevel())], chain.solution(),
                                              chain.coefficientBlocks, 2, consoleSink()));
        // A surface off the identity map, so that the metric is not the flat one.
        for (size_t e = 0; e < chain.coefficientBlocks.size(); ++e)
            for (int a = 0; a < ElementPoints<Real>::functionsPerElement; ++a) {
                Point4<Real>& point = chain.coefficientBlocks[e][a];
                const double wobble = 0.05 * double((e * 7 + size_t(a) * 13) % 11) / 11.0;
                point.x = Real(double(point.x) * (1 + wobble));
                point.y = Real(double(point.y) * (1 - 0.5 * wobble));
            }
    }

    FlowChain<Real> chain;
};

typedef ::testing::Types<float, double> Configurations;
TYPED_TEST_SUITE(ElementKernelTest, Configurations);

TYPED_TEST(ElementKernelTest, WideAndNarrowKernelsGiveTheSameBits) {
    using Real = TypeParam;
    using Block = MatrixIntegrals<Real, SolverConfiguration<Real>::primal>;
#if MCFLOW_HAVE_WIDE_ELEMENT_KERNEL
    if (!flowassembly::wideElementKernelAvailable()) GTEST_SKIP() << "the processor has no AVX-512";
    const TrackingDataOf<Real>& tracking = this->chain.trackingData;
    const int elements = int(tracking.fanOffsets.size()) - 1;
    int maxFans = 0, fewest = 1 << 30;
    for (int e = 0; e < elements; ++e) {
        const int fans = tracking.fanOffsets[size_t(e + 1)] - tracking.fanOffsets[size_t(e)];
        maxFans = std::max(maxFans, fans);
        if (fans > 0) fewest = std::min(fewest, fans);
    }
    ASSERT_EQ(fewest, 1) << "the sphere has an element of a single fan triangle";
    ASSERT_GT(maxFans * TrackingDataOf<Real>::rulePoints, 4 * flowassembly::wideLanes)
        << "and elements of many groups of samples";
    flowassembly::ElementIntegrationScratch<Real> scratch(maxFans * TrackingDataOf<Real>::rulePoints);
    ASSERT_TRUE(scratch.valid());
    const flowassembly::StepWeights weights{1.0, 1e-3, 1.0, -2e-4};
    for (mcflow::FlowMode mode : {mcflow::FlowMode::Plain, mcflow::FlowMode::Conformal, mcflow::FlowMode::Authalic}) {
        int compared = 0;
        for (int e = 0; e < elements; ++e) {
            const int first = tracking.fanOffsets[size_t(e)];
            const int count = tracking.fanOffsets[size_t(e + 1)] - first;
            if (count == 0) continue;
            const ElementPoints<Real>& geometry = this->chain.coefficientBlocks[size_t(e)];
            Block narrow, wide;
            ElementPoints<Real> narrowSide, wideSide;
            bool narrowDegenerate = false, wideDegenerate = false;
            flowassembly::NanDeterminant narrowNan, wideNan;
            ASSERT_TRUE(flowassembly::integrateElementNarrow<Real>(tracking, flowassembly::ElementFans{first, count},
                                                                   geometry, geometry, weights, mode, scratch, narrow,
                                                                   narrowSide, narrowDegenerate, narrowNan));
            ASSERT_TRUE(flowassembly::integrateElementWide<Real>(tracking, flowassembly::ElementFans{first, count},
                                                                 geometry, geometry, weights, mode, scratch, wide,
                                                                 wideSide, wideDegenerate, wideNan));
            ASSERT_EQ(std::memcmp(narrow.values, wide.values, sizeof(narrow.values)), 0)
                << "element " << e << " of " << count << " fan triangles, mode " << int(mode);
            ASSERT_EQ(std::memcmp(&narrowSide, &wideSide, sizeof(narrowSide)), 0) << "element " << e;
            ASSERT_EQ(narrowDegenerate, wideDegenerate);
            ++compared;
        }
        EXPECT_GT(compared, 100);
    }
    // The areas the authalic flow's stiffness is scaled by.
    for (int e = 0; e < elements; ++e) {
        const int first = tracking.fanOffsets[size_t(e)];
        const int count = tracking.fanOffsets[size_t(e + 1)] - first;
        if (count == 0) continue;
        const ElementPoints<Real>& geometry = this->chain.coefficientBlocks[size_t(e)];
        const flowassembly::ElementAreas narrow = flowassembly::measureElementNarrow<Real>(
            tracking, flowassembly::ElementFans{first, count}, geometry, scratch);
        const flowassembly::ElementAreas wide = flowassembly::measureElementWide<Real>(
            tracking, flowassembly::ElementFans{first, count}, geometry, scratch);
        ASSERT_GT(narrow.current, 0) << "element " << e;
        ASSERT_EQ(std::memcmp(&narrow, &wide, sizeof(narrow)), 0) << "element " << e;
    }
#else
    GTEST_SKIP() << "this build has one element kernel";
#endif
}

}  // namespace
