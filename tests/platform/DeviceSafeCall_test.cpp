/*
 * Checks how a device or timer status is handled on both outcomes: success returns to the caller,
 * while failure ends the process with exit code 255 after one line naming the file and line it was
 * given.
 */
#include "platform/Device.h"

#include <gtest/gtest.h>

#include "tests/DeathTest.h"

namespace {

TEST(DeviceSafeCall, SuccessGoesOn) {
    emu::deviceSafeCall(emu::Success, "viewer.cpp", 1);
    emu::timerSafeCall(true, "viewer.cpp", 1);
}

TEST(DeviceSafeCallDeathTest, FailureEndsWithFileLineAndErrorText) {
    // The text is a regular expression, so literal dots and parentheses are escaped.
    const std::string expected = std::string("^viewer\\.cpp\\(439\\) : cudaSafeCall\\(\\) Runtime API error : ") +
                                 emu::getErrorString(emu::ErrorMemoryAllocation) + "\\.\n$";
    MCFLOW_EXPECT_EXIT(emu::deviceSafeCall(emu::ErrorMemoryAllocation, "viewer.cpp", 439),
                       ::testing::ExitedWithCode(255), expected);
}

TEST(DeviceSafeCallDeathTest, TimerFailureEndsWithTheUtilityLine) {
    MCFLOW_EXPECT_EXIT(emu::timerSafeCall(false, "viewer.cpp", 425), ::testing::ExitedWithCode(255),
                       "^viewer\\.cpp\\(425\\) : CUTIL CUDA error\\.\n$");
}

}  // namespace
