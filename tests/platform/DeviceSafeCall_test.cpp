#include "platform/Device.h"

#include <gtest/gtest.h>

namespace {

TEST(DeviceSafeCall, SuccessGoesOn) {
    emu::deviceSafeCall(emu::Success, "viewer.cpp", 1);
    emu::timerSafeCall(true, "viewer.cpp", 1);
}

TEST(DeviceSafeCallDeathTest, FailureEndsWithFileLineAndErrorText) {
    const std::string expected = std::string("^viewer\\.cpp\\(439\\) : cudaSafeCall\\(\\) Runtime API error : ") +
                                 emu::getErrorString(emu::ErrorMemoryAllocation) + "\\.\n$";
    EXPECT_EXIT(emu::deviceSafeCall(emu::ErrorMemoryAllocation, "viewer.cpp", 439), ::testing::ExitedWithCode(255),
                expected);
}

TEST(DeviceSafeCallDeathTest, TimerFailureEndsWithTheUtilityLine) {
    EXPECT_EXIT(emu::timerSafeCall(false, "viewer.cpp", 425), ::testing::ExitedWithCode(255),
                "^viewer\\.cpp\\(425\\) : CUTIL CUDA error\\.\n$");
}

}  // namespace
