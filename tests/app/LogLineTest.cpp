/*
 * Checks where one formatted log line goes: appended to a file, echoed to standard output, or
 * copied without its trailing newline into a capture buffer. The LogFile tests use a scratch path
 * of their own and compare the complete file or console text, while the LogCapture tests look at
 * the buffers alone. Two kinds of state outlive a call: which failing file was named last, and how
 * many capture buffers are handed out. The order of calls within a test therefore matters, and the
 * pool test resets the count before and after itself.
 */
#include "app/LogLine.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string contentsOf(const std::string& path)
{
    // Binary mode returns the bytes as written. A file that cannot be opened gives an empty
    // string, the same as an empty file.
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

class LogFile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The process id and the test's name keep test processes that run side by side out of each
        // other's files.
        path = ::testing::TempDir() + "mcflow_log_" + std::to_string(long(getpid())) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".txt";
        // logLine appends, so text left under the same name would end up in front of what a test
        // expects.
        std::remove(path.c_str());
    }
    void TearDown() override { std::remove(path.c_str()); }

    std::string path;
};

TEST_F(LogFile, EveryLineReachesTheFileAndLaterRunsAppendBelow) {
    logLine(path.c_str(), false, nullptr, "\t--%s %s\n", "depth", "6");
    // The file is closed after every line, so the line is on disk now.
    EXPECT_EQ(contentsOf(path), "\t--depth 6\n");
    logLine(path.c_str(), false, nullptr, "    Dimension/Elements: %d / %d\n", 125, 64);
    const std::string firstRun = contentsOf(path);

    // A second run opens the same file again and keeps what is there.
    logLine(path.c_str(), false, nullptr, "\t--%s %s\n", "verbose", "");
    EXPECT_EQ(contentsOf(path), firstRun + "\t--verbose \n");
    EXPECT_EQ(firstRun, "\t--depth 6\n    Dimension/Elements: 125 / 64\n");
}

TEST_F(LogFile, NoPathWritesNoFileButStillEchoesAndCaptures) {
    char capture[logCommentBytes];
    ::testing::internal::CaptureStdout();
    // A null path means no file, and the flag turns the echo on. The capture loses the newline
    // that the console keeps.
    logLine(nullptr, true, capture, "line %d\n", 1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "line 1\n");
    EXPECT_STREQ(capture, "line 1");

    ::testing::internal::CaptureStdout();
    echoLine(false, capture, "#             Tree set in: %9.1f (s), %9.1f (MB)\n", 1.25, 3.0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    // 1.25 is exactly halfway in binary and rounds to the even digit, 1.2, which %9.1f pads with
    // six spaces.
    EXPECT_STREQ(capture, "#             Tree set in:       1.2 (s),       3.0 (MB)");
    std::ifstream absent(path);
    EXPECT_FALSE(absent.good());
}

TEST_F(LogFile, UnwritableFileIsReportedAndTheLineStillEchoedAndCaptured) {
    // Appending creates a missing file but not a missing directory, so the open fails whatever
    // rights the test runs with.
    const std::string unwritable = ::testing::TempDir() + "no_such_dir_mcflow/log.txt";
    char capture[logCommentBytes];
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    logLine(unwritable.c_str(), true, capture, "text\n");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "text\n");
    EXPECT_NE(::testing::internal::GetCapturedStderr().find(unwritable), std::string::npos);
    EXPECT_STREQ(capture, "text");
}

// A file that opens but cannot take the line (a full device): the file is
// named once for a run of lost lines, and the line still reaches the console
// and the capture.
TEST_F(LogFile, LinesLostOnAFullDeviceAreReportedOnceNamingTheFile) {
    char capture[logCommentBytes];
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    logLine("/dev/full", true, capture, "first %d\n", 1);
    logLine("/dev/full", true, capture, "second %d\n", 2);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "first 1\nsecond 2\n");
    // All of standard error is compared, so a second warning for the second lost line would fail
    // here.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[Warning] Could not write to log file: /dev/full (the run goes on without it)\n");
    EXPECT_STREQ(capture, "second 2");

    // Another failing file is named in its turn, and the first one again after it.
    const std::string unwritable = ::testing::TempDir() + "no_such_dir_mcflow/log.txt";
    ::testing::internal::CaptureStderr();
    logLine(unwritable.c_str(), false, nullptr, "x\n");
    // A line that succeeds between two failures adds no message of its own.
    logLine(path.c_str(), false, nullptr, "y\n");
    logLine("/dev/full", false, nullptr, "z\n");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[Warning] Could not open log file for appending: " + unwritable +
                  " (the run goes on without it)\n"
                  "[Warning] Could not write to log file: /dev/full (the run goes on without it)\n");
    EXPECT_EQ(contentsOf(path), "y\n");
}

TEST(LogCapture, RemovesExactlyOneTrailingNewline) {
    struct Case {
        const char* text;
        const char* captured;
    };
    const Case cases[] = {
        {"\n", ""},
        {"", ""},
        {"no newline", "no newline"},
        {"one\n", "one"},
        {"two\n\n", "two\n"},
        {"inner\nline\n", "inner\nline"},
        {"\r\n", "\r"},
    };
    for (const Case& c : cases) {
        char capture[logCommentBytes];
        // The text goes through "%s", so it is data and not a format.
        echoLine(false, capture, "%s", c.text);
        EXPECT_STREQ(capture, c.captured) << "text \"" << c.text << "\"";
    }
}

TEST(LogCapture, LongLinesAreCutTo1023CharactersWithoutOverrun) {
    struct Case {
        size_t length;       // characters before the newline
        bool newline;
        size_t captured;     // characters kept
    };
    const Case cases[] = {
        {1022, true, 1022},  // fits with its newline, which is removed
        {1023, false, 1023},
        {1023, true, 1023},  // the newline is the part cut off
        {1024, true, 1023},
        {5000, false, 1023},
    };
    for (const Case& c : cases) {
        const std::string line = std::string(c.length, 'L') + (c.newline ? "\n" : "");
        // The 256 bytes past the capture's size hold '#', so a write beyond the end shows up.
        std::vector<char> buffer(logCommentBytes + 256, '#');
        logLine(nullptr, false, buffer.data(), "%s", line.c_str());
        EXPECT_EQ(std::string(buffer.data()), std::string(c.captured, 'L')) << c.length;
        for (size_t i = logCommentBytes; i < buffer.size(); i++) ASSERT_EQ(buffer[i], '#') << "overrun at " << i;
    }
}

TEST(LogCapture, CaptureBuffersAreHandedOutUntilAllAreInUse) {
    allocateLogComments();
    std::vector<char*> taken;
    while (char* buffer = nextLogComment()) {
        taken.push_back(buffer);
        // Ends the loop should the pool never return null.
        ASSERT_LE(taken.size(), size_t(logCommentCapacity));
    }
    EXPECT_EQ(taken.size(), size_t(logCommentCapacity));
    EXPECT_EQ(logCommentCount, logCommentCapacity);
    for (size_t i = 0; i < taken.size(); i++) EXPECT_EQ(taken[i], logComments[i]);
    for (size_t i = 1; i < taken.size(); i++) EXPECT_NE(taken[i], taken[i - 1]);

    // Puts text into the first buffer so that the reset below has something to clear.
    echoLine(false, taken[0], "kept\n");
    allocateLogComments();
    EXPECT_EQ(logCommentCount, 0);
    EXPECT_STREQ(logComments[0], "");
    // The reset hands out the same memory again, so a pointer taken before it shares its buffer
    // with the next taker.
    EXPECT_EQ(nextLogComment(), taken[0]);
    // Leaves the count at zero for whatever runs next in this process.
    allocateLogComments();
}

}  // namespace
