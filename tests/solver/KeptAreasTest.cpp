// The area elements a step of the second-order scheme keeps per sample and
// extrapolates for its mass: what the assembly keeps is what the areas are
// measured to be, a surface that does not move extrapolates to its own
// system, an extrapolation that is not positive takes the current area, and the
// authalic mass, which measures no surface, ignores them.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "tests/ConsoleSink.h"
#include "tests/solver/SphereFlowFixture.h"

namespace {

using sphereflow::FlowChain;
using sphereflow::valueOf;

// The bytes of every level's values and diagonal and of the finest right-hand side.
template <class Real>
std::vector<unsigned char> systemBytes(const FlowChain<Real>& chain) {
    std::vector<unsigned char> bytes;
    auto append = [&](const void* data, size_t size) {
        const unsigned char* begin = static_cast<const unsigned char*>(data);
        bytes.insert(bytes.end(), begin, begin + size);
    };
    for (int l = 0; l < chain.solver.levelCount(); ++l) {
        const SparseMatrix<Real, int>& A = chain.solver.systemMatrices[size_t(l)];
        for (int d = 0; d < A.rows; ++d)
            for (int p = 0; p < A.rowSizes[d]; ++p) {
                const Real value = valueOf(A[d][p]);
                append(&value, sizeof(value));
            }
        const Vector<Real>& diagonal = chain.solver.diagonals[size_t(l)];
        append(diagonal.data, diagonal.dim * sizeof(Real));
    }
    const Vector<Point4<Real>>& b = chain.solver.rightHandSides[size_t(chain.solver.finestLevel())];
    append(b.data, b.dim * sizeof(Point4<Real>));
    return bytes;
}

template <class Real>
class KeptAreasTest : public ::testing::Test {
protected:
    void SetUp() override {
        sphereflow::ChainOptions options;
        options.depth = 5;
        ASSERT_TRUE(sphereflow::setUpOnSphere(chain, 8, options));
        ASSERT_GE(chain.solver.levelCount(), 2);
        // Coefficients off the identity, so that the areas differ from sample to sample.
        Vector<Point4<Real>>& x = chain.solution();
        for (size_t i = 0; i < x.dim; ++i)
            x[i] = x[i] + Point4<Real>(Real(2e-3 * std::sin(double(i))), Real(1e-3 * double(i % 5)), 0, 0);
    }

    const LevelRecord<Real>& finestRecord() const {
        return chain.solver.levelRecords[size_t(chain.solver.finestLevel())];
    }

    // The step's system in one pass, with weights 50, 1, 50, 0 (or no mass
    // at all), and the kept areas of `combinations` when given.
    ElementSystemOutcome assemble(mcflow::FlowMode mode, const TwoStepCombinations<Real>* combinations,
                                  double mass = 50.0) {
        const ElementSystemOutcome outcome =
            assembleFinestLevelFromSamples(chain.trackingData, chain.colouring, chain.solution(), chain.solver,
                                           chain.rightHandSide(), mass, 1.0, mass, 0.0, mode, 3, consoleSink(),
                                           combinations);
        if (outcome == ElementSystemOutcome::Integrated) {
            EXPECT_TRUE(buildCoarserLevelMatrices(chain.solver, 3, consoleSink()));
        }
        return outcome;
    }

    std::vector<double> measuredAreas() {
        std::vector<double> areas;
        EXPECT_TRUE(measureSampleAreas(chain.trackingData, finestRecord(), chain.solution(), areas, 2, consoleSink()));
        return areas;
    }

    static TwoStepCombinations<Real> extrapolating(std::vector<double>& areas, double current, double previous) {
        TwoStepCombinations<Real> combinations;
        combinations.sampleAreas = areas.data();
        combinations.sampleAreaCount = areas.size();
        combinations.extrapolateAreas = true;
        combinations.areaCurrent = current;
        combinations.areaPrevious = previous;
        return combinations;
    }

    FlowChain<Real> chain;
};

using RealTypes = ::testing::Types<float, double>;
TYPED_TEST_SUITE(KeptAreasTest, RealTypes);

const mcflow::FlowMode massModes[] = {mcflow::FlowMode::Plain, mcflow::FlowMode::Conformal};

// Both passes of the assembly keep, sample by sample, the bytes that the
// measurement of the areas gives, whatever was there before; and keeping
// them leaves the system of the step as it is without.
TYPED_TEST(KeptAreasTest, TheAssemblyKeepsTheAreasItMeasuresAndItsSystemStaysTheSame) {
    using Real = TypeParam;
    const std::vector<double> measured = this->measuredAreas();
    ASSERT_EQ(measured.size(), this->chain.trackingData.sampleCount());
    for (double area : measured) ASSERT_TRUE(area > 0);
    for (mcflow::FlowMode mode : massModes) {
        ASSERT_EQ(this->assemble(mode, nullptr), ElementSystemOutcome::Integrated);
        const std::vector<unsigned char> without = systemBytes(this->chain);
        std::vector<double> kept(measured.size(), -7.0);
        TwoStepCombinations<Real> keeping;
        keeping.sampleAreas = kept.data();
        keeping.sampleAreaCount = kept.size();
        ASSERT_EQ(this->assemble(mode, &keeping), ElementSystemOutcome::Integrated);
        EXPECT_EQ(std::memcmp(kept.data(), measured.data(), measured.size() * sizeof(double)), 0);
        EXPECT_TRUE(systemBytes(this->chain) == without);

        std::vector<double> keptThroughBlocks(measured.size(), -7.0);
        keeping.sampleAreas = keptThroughBlocks.data();
        ASSERT_EQ(integrateElementSystem(this->chain.trackingData, this->finestRecord(), this->chain.solution(),
                                         this->chain.solver.elementMatrices[size_t(this->chain.solver.finestLevel())],
                                         this->chain.rightHandSideBlocks, 50.0, 1.0, 50.0, 0.0, mode, 2,
                                         consoleSink(), &keeping),
                  ElementSystemOutcome::Integrated);
        EXPECT_EQ(std::memcmp(keptThroughBlocks.data(), measured.data(), measured.size() * sizeof(double)), 0);
    }
}

// A surface that has not moved: a_{n-1} = a_n, and 2 a_n - a_n = a_n exactly,
// so the extrapolated mass is the current one, bit for bit.
TYPED_TEST(KeptAreasTest, ASurfaceThatHasNotMovedExtrapolatesToItsOwnSystem) {
    for (mcflow::FlowMode mode : massModes) {
        ASSERT_EQ(this->assemble(mode, nullptr), ElementSystemOutcome::Integrated);
        const std::vector<unsigned char> current = systemBytes(this->chain);
        std::vector<double> kept = this->measuredAreas();
        const auto combinations = this->extrapolating(kept, 2.0, -1.0);
        ASSERT_EQ(this->assemble(mode, &combinations), ElementSystemOutcome::Integrated);
        EXPECT_TRUE(systemBytes(this->chain) == current);
    }
}

// Areas that shrank by more than the extrapolation allows (2 a_n - 3 a_n < 0
// everywhere) keep the current surface's mass, as a backward Euler step's
// system has it: with none, the system of a collapsing surface would be the
// stiffness alone, whose solve fails. The authalic mass measures no surface
// and ignores the kept areas whatever they hold.
TYPED_TEST(KeptAreasTest, AnExtrapolatedAreaThatIsNotPositiveKeepsTheCurrentMassAndTheAuthalicMassIgnoresIt) {
    for (mcflow::FlowMode mode : massModes) {
        ASSERT_EQ(this->assemble(mode, nullptr), ElementSystemOutcome::Integrated);
        const std::vector<unsigned char> currentSurface = systemBytes(this->chain);
        ASSERT_EQ(this->assemble(mode, nullptr, 0.0), ElementSystemOutcome::Integrated);
        const std::vector<unsigned char> stiffnessAlone = systemBytes(this->chain);
        ASSERT_FALSE(currentSurface == stiffnessAlone);
        std::vector<double> kept = this->measuredAreas();
        const auto combinations = this->extrapolating(kept, 2.0, -3.0);
        ASSERT_EQ(this->assemble(mode, &combinations), ElementSystemOutcome::Integrated);
        EXPECT_TRUE(systemBytes(this->chain) == currentSurface);
    }
    ASSERT_EQ(this->assemble(mcflow::FlowMode::Authalic, nullptr), ElementSystemOutcome::Integrated);
    const std::vector<unsigned char> authalic = systemBytes(this->chain);
    std::vector<double> kept(this->chain.trackingData.sampleCount(), 1e30);
    const auto combinations = this->extrapolating(kept, 2.0, -1.0);
    ASSERT_EQ(this->assemble(mcflow::FlowMode::Authalic, &combinations), ElementSystemOutcome::Integrated);
    EXPECT_TRUE(systemBytes(this->chain) == authalic);
}

// Fewer kept areas than samples: refused before anything is written.
TYPED_TEST(KeptAreasTest, TooFewKeptAreasAreRefused) {
    std::vector<double> kept(this->chain.trackingData.sampleCount() - 1, 1.0);
    const auto combinations = this->extrapolating(kept, 2.0, -1.0);
    EXPECT_EQ(this->assemble(mcflow::FlowMode::Plain, &combinations), ElementSystemOutcome::Refused);
}

}  // namespace
