/*
 * Feeds a frame counter with chosen clock times and checks when it rewrites a window title and
 * with what rate. Nineteen calls leave the title alone; the twentieth writes the memory figures
 * and 20 frames divided by the seconds since the last renewal, then restarts the count. No real
 * time has to pass.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "GUI/FrameRateTitle.h"
#include "platform/Device.h"

namespace {

// Reads the memory figures at the moment of the call, so they must not change between the renewal
// and the comparison.
std::string expectedTitle(double fps) {
    const emu::MemoryMegabytes memory = emu::deviceMemoryMegabytes();
    char text[128];
    std::snprintf(text, sizeof text, "%u/%u mb, %.2f fps", memory.used, memory.total, fps);
    return text;
}

}  // namespace

TEST(FrameRateTitle, RenewsEveryTwentiethFrameFromTheElapsedTime) {
    FrameRateTitle counter;
    char title[128] = "Mean-Curvature Flow";
    for (int frame = 1; frame < 20; ++frame) EXPECT_FALSE(counter.countFrame(1000.0, title, sizeof title));
    EXPECT_STREQ(title, "Mean-Curvature Flow");
    // Measured against a previous renewal at time 0, the first rate is about nothing.
    ASSERT_TRUE(counter.countFrame(1.0e6, title, sizeof title));
    EXPECT_EQ(std::string(title), expectedTitle(0.0));
    EXPECT_EQ(counter.frameCount, 0);
    EXPECT_GT(counter.lastUpdateTime, 0.0);

    const double renewed = counter.lastUpdateTime;
    for (int frame = 1; frame < 20; ++frame) EXPECT_FALSE(counter.countFrame(renewed + 0.1, title, sizeof title));
    // 20 frames in 0.5 seconds give 40.
    ASSERT_TRUE(counter.countFrame(renewed + 0.5, title, sizeof title));
    EXPECT_EQ(std::string(title), expectedTitle(40.0));
}

TEST(FrameRateTitle, RenewalWithoutElapsedTimeShowsZeroRate) {
    FrameRateTitle counter;
    // Equal times would mean dividing by zero.
    counter.lastUpdateTime = 5.0;
    char title[128];
    for (int frame = 1; frame < 20; ++frame) counter.countFrame(5.0, title, sizeof title);
    ASSERT_TRUE(counter.countFrame(5.0, title, sizeof title));
    EXPECT_EQ(std::string(title), expectedTitle(0.0));
}
