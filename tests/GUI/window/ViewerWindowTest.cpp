// The viewer in a real window on a private X server: shaders, drawing, the
// frame-rate title, the display keys and the projection after a resize.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/GUI/window/PrivateXServer.h"

namespace {

using Clock = std::chrono::steady_clock;

void sleepMilliseconds(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Output of a shell command (its stderr is dropped).
std::string commandOutput(const std::string& command) {
    std::string output;
    FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe) return output;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    pclose(pipe);
    return output;
}

std::string fileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Picture {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;

    int count(bool (*test)(const unsigned char* pixel)) const {
        int n = 0;
        for (size_t i = 0; i + 2 < rgb.size(); i += 3) n += test(&rgb[i]) ? 1 : 0;
        return n;
    }
    // Mean position of the pixels that pass `test`.
    void centroid(bool (*test)(const unsigned char* pixel), double& x, double& y) const {
        double sumX = 0, sumY = 0, n = 0;
        for (int row = 0; row < height; ++row)
            for (int column = 0; column < width; ++column)
                if (test(at(column, row))) {
                    sumX += column;
                    sumY += row;
                    ++n;
                }
        x = n > 0 ? sumX / n : -1;
        y = n > 0 ? sumY / n : -1;
    }
    const unsigned char* at(int x, int y) const { return &rgb[3 * (size_t(y) * width + x)]; }
};

bool isBackground(const unsigned char* p) { return p[0] == 180 && p[1] == 180 && p[2] == 180; }
bool isBlack(const unsigned char* p) { return p[0] < 40 && p[1] < 40 && p[2] < 40; }
// The surface is tinted red: the driver's positions carry w = 1.
bool isRedTinted(const unsigned char* p) { return p[0] > p[1] + 40 && p[0] > p[2] + 40; }

// The viewer driver on the private display; its report lines go to a file.
class Driver {
public:
    bool start(int frameDelayMilliseconds, const std::string& directory) {
        outPath_ = directory + "/driver.out";
        errPath_ = directory + "/driver.err";
        pid_ = fork();
        if (pid_ == 0) {
            const int out = open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, 1);
            dup2(err, 2);
            const std::string delay = std::to_string(frameDelayMilliseconds);
            execl(VIEWER_DRIVER_EXE, VIEWER_DRIVER_EXE, delay.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        const std::string line = waitForLine("window 0x[0-9a-f]+");
        if (line.empty()) return false;
        window_ = line.substr(7);
        // Without a window manager the window sits just off the screen's
        // top-left corner, and a screenshot would lose its first row and column.
        commandOutput("xdotool windowmove " + window_ + " 20 20");
        return true;
    }
    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    ~Driver() { stop(); }

    // The first report line (after `skip` earlier matches) matching `pattern`
    // in full, waiting up to `seconds`; empty when none came.
    std::string waitForLine(const std::string& pattern, int skip = 0, double seconds = 10.0) const {
        const std::regex re(pattern);
        const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
        do {
            std::istringstream lines(fileText(outPath_));
            std::string line;
            int seen = 0;
            while (std::getline(lines, line))
                if (std::regex_match(line, re) && seen++ == skip) return line;
            sleepMilliseconds(20);
        } while (Clock::now() < deadline);
        return std::string();
    }
    int countLines(const std::string& pattern) const {
        const std::regex re(pattern);
        std::istringstream lines(fileText(outPath_));
        std::string line;
        int n = 0;
        while (std::getline(lines, line)) n += std::regex_match(line, re) ? 1 : 0;
        return n;
    }

    std::string errors() const { return fileText(errPath_); }
    std::string title() const {
        const std::string text = commandOutput("xprop -id " + window_ + " WM_NAME");
        const size_t open = text.find('"'), close = text.rfind('"');
        return open == std::string::npos || close <= open ? std::string() : text.substr(open + 1, close - open - 1);
    }
    void key(const std::string& keysym) const { commandOutput("xdotool key --window " + window_ + " " + keysym); }
    // A drag with the left button from window position (x, y) by (dx, dy).
    void leftDrag(int x, int y, int dx, int dy) const {
        const std::string from = std::to_string(x) + " " + std::to_string(y);
        const std::string to = std::to_string(x + dx) + " " + std::to_string(y + dy);
        commandOutput("xdotool mousemove --window " + window_ + " " + from + " mousedown 1 mousemove --window " +
                      window_ + " " + to + " mouseup 1");
    }
    void resize(int width, int height) const {
        commandOutput("xdotool windowsize " + window_ + " " + std::to_string(width) + " " + std::to_string(height));
    }
    Picture screenshot() const {
        Picture picture;
        const std::string ppm = commandOutput("import -window " + window_ + " -depth 8 ppm:-");
        std::istringstream in(ppm);
        std::string magic;
        int maxValue = 0;
        in >> magic >> picture.width >> picture.height >> maxValue;
        in.get();
        if (magic != "P6" || maxValue != 255) return Picture();
        picture.rgb.resize(size_t(picture.width) * picture.height * 3);
        in.read(reinterpret_cast<char*>(picture.rgb.data()), std::streamsize(picture.rgb.size()));
        return picture;
    }
    const std::string& window() const { return window_; }

private:
    pid_t pid_ = -1;
    std::string outPath_, errPath_, window_;
};

class ViewerWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = new PrivateXServer;
        serverStarted_ = server_->start();
        if (serverStarted_) setenv("DISPLAY", server_->name().c_str(), 1);
        setenv("OMP_WAIT_POLICY", "passive", 1);
    }
    static void TearDownTestSuite() {
        server_->stop();
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(serverStarted_) << "could not start Xvfb";
        char pattern[] = "/tmp/viewer_window_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory_ = pattern;
    }
    void TearDown() override {
        driver_.stop();
        commandOutput("rm -rf " + directory_);
    }
    void startDriver(int frameDelayMilliseconds) {
        ASSERT_TRUE(driver_.start(frameDelayMilliseconds, directory_)) << driver_.errors();
    }
    // The picture once the frame of the (skip + 1)-th report `stateLine` is on the screen.
    Picture pictureOf(const std::string& stateLine, int skip = 0) {
        EXPECT_FALSE(driver_.waitForLine(stateLine, skip).empty()) << "no report " << stateLine;
        sleepMilliseconds(100);
        return driver_.screenshot();
    }

    static PrivateXServer* server_;
    static bool serverStarted_;
    std::string directory_;
    Driver driver_;
};

PrivateXServer* ViewerWindow::server_ = nullptr;
bool ViewerWindow::serverStarted_ = false;

const char* const kStartState = "state boundary=1 triangles=1 edges=0 culling=back";

}  // namespace

TEST_F(ViewerWindow, ShadersBuildAndTheMeshIsDrawnOverTheBackground) {
    startDriver(5);
    EXPECT_FALSE(driver_.waitForLine("shader program linked 1").empty());
    const Picture picture = pictureOf(kStartState);
    ASSERT_EQ(picture.width, 800);
    ASSERT_EQ(picture.height, 600);
    EXPECT_TRUE(isBackground(picture.at(5, 5)));
    EXPECT_TRUE(isBackground(picture.at(795, 595)));
    // The patch spans 0.6 of the unit cube seen from 1.5 away: a few hundred
    // pixels square in the middle, shaded by the program's red tint.
    EXPECT_TRUE(isRedTinted(picture.at(400, 300)));
    EXPECT_GT(picture.count(isRedTinted), 40000);
    EXPECT_GT(picture.count(isBackground), 200000);
    EXPECT_EQ(driver_.errors().find("Error in"), std::string::npos) << driver_.errors();
    EXPECT_EQ(driver_.errors().find("ERROR"), std::string::npos) << driver_.errors();
}

TEST_F(ViewerWindow, TitleTurnsIntoMemoryAndFrameRateEveryTwentyFrames) {
    startDriver(60);  // 20 frames take more than a second
    EXPECT_EQ(driver_.title(), "Mean-Curvature Flow");
    const std::regex form("[0-9]+/[0-9]+ mb, [0-9]+\\.[0-9]{2} fps");
    std::vector<std::string> titles;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (titles.size() < 2 && Clock::now() < deadline) {
        const std::string title = driver_.title();
        if (title != "Mean-Curvature Flow" && (titles.empty() || titles.back() != title)) titles.push_back(title);
        sleepMilliseconds(50);
    }
    ASSERT_EQ(titles.size(), 2u);
    for (const std::string& title : titles) EXPECT_TRUE(std::regex_match(title, form)) << title;
    // The first rate is measured from time 0; the next one over 20 frames of
    // at least 60 ms, so at most about 16 per second.
    EXPECT_NE(titles[0].find(" 0.00 fps"), std::string::npos) << titles[0];
    const double fps = std::atof(titles[1].substr(titles[1].find(", ") + 2).c_str());
    EXPECT_GT(fps, 1.0) << titles[1];
    EXPECT_LT(fps, 17.0) << titles[1];
}

TEST_F(ViewerWindow, DisplayKeysChangeWhatIsDrawn) {
    startDriver(5);
    const Picture start = pictureOf(kStartState);
    const int startBlack = start.count(isBlack);
    ASSERT_GT(startBlack, 0) << "the boundary overlay is black";

    driver_.key("b");
    const Picture noBoundary = pictureOf("state boundary=0 triangles=1 edges=0 culling=back");
    EXPECT_LT(noBoundary.count(isBlack), startBlack / 4);
    EXPECT_GT(noBoundary.count(isRedTinted), 40000);

    driver_.key("e");
    const Picture wireframe = pictureOf("state boundary=0 triangles=1 edges=1 culling=back");
    EXPECT_GT(wireframe.count(isBlack), 2 * startBlack) << "thin wireframe lines are black";

    driver_.key("t");
    const Picture linesOnly = pictureOf("state boundary=0 triangles=0 edges=1 culling=back");
    EXPECT_LT(linesOnly.count(isRedTinted), 100);
    EXPECT_GT(linesOnly.count(isBlack), startBlack);

    // The thick wireframe keeps the lines of the front-most surface, over the
    // depth-only pass or over the surface itself.
    driver_.key("e");
    const Picture thickLinesOnly = pictureOf("state boundary=0 triangles=0 edges=2 culling=back");
    EXPECT_LT(thickLinesOnly.count(isRedTinted), 100);
    EXPECT_GT(thickLinesOnly.count(isBlack), linesOnly.count(isBlack)) << "thick lines cover more than thin ones";
    driver_.key("t");
    const Picture thickWireframe = pictureOf("state boundary=0 triangles=1 edges=2 culling=back");
    EXPECT_GT(thickWireframe.count(isBlack), 2 * startBlack) << "thick lines are drawn over the surface";
    EXPECT_GT(thickWireframe.count(isRedTinted), 10000);

    driver_.key("e");
    driver_.key("b");
    const Picture restored = pictureOf(kStartState, 1);
    EXPECT_GT(restored.count(isRedTinted), 40000);

    // The patch faces the camera: culling front faces hides it, no culling shows it.
    driver_.key("c");
    const Picture frontCulled = pictureOf("state boundary=1 triangles=1 edges=0 culling=front");
    EXPECT_LT(frontCulled.count(isRedTinted), 100);
    EXPECT_GT(frontCulled.count(isBlack), 0) << "the overlay is not culled";
    driver_.key("c");
    const Picture unculled = pictureOf("state boundary=1 triangles=1 edges=0 culling=off");
    EXPECT_GT(unculled.count(isRedTinted), 40000);
    driver_.key("c");
    EXPECT_FALSE(driver_.waitForLine(kStartState, 2).empty()) << "back to culling back faces";
}

TEST_F(ViewerWindow, ResizeRespecifiesTheProjectionFromTheCurrentEye) {
    startDriver(5);
    EXPECT_FALSE(driver_.waitForLine("projection aspect=1.3333 near=0.2500 far=2.5000 viewport=800 600").empty());
    // Dollying in by three steps of 1/30 leaves the planes until the next reshape.
    for (int i = 0; i < 3; ++i) driver_.key("Prior");
    sleepMilliseconds(300);
    EXPECT_EQ(driver_.countLines("projection .*"), 1);
    driver_.resize(500, 250);
    EXPECT_FALSE(driver_.waitForLine("projection aspect=2.0000 near=0.2400 far=2.4000 viewport=500 250").empty())
        << fileText(directory_ + "/driver.out");
    const Picture picture = driver_.screenshot();
    EXPECT_EQ(picture.width, 500);
    EXPECT_EQ(picture.height, 250);
    EXPECT_GT(picture.count(isRedTinted), 10000);
}

TEST_F(ViewerWindow, LeftDragPansThePictureWithThePointer) {
    startDriver(5);
    const Picture before = pictureOf(kStartState);
    // 50 pixels right and down pan the camera by 0.2 radius left and up: at
    // the patch's distance of 1.5 with a 45 degree field over 600 pixels that
    // is 0.2 * 300 / (1.5 tan 22.5 degrees) = 96.6 pixels on the screen.
    driver_.leftDrag(400, 300, 50, 50);
    EXPECT_FALSE(driver_.waitForLine("eye 0.3000 0.7000 2.0000").empty()) << fileText(directory_ + "/driver.out");
    sleepMilliseconds(100);
    const Picture after = driver_.screenshot();
    double x0, y0, x1, y1;
    before.centroid(isRedTinted, x0, y0);
    after.centroid(isRedTinted, x1, y1);
    EXPECT_NEAR(x1 - x0, 96.6, 4.0);
    EXPECT_NEAR(y1 - y0, 96.6, 4.0);
}
