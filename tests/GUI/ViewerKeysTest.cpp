// The viewer's keys: they need the window system's key codes and GL (the
// culling key), so they are built with the viewer only.
#ifdef MCFLOW_WITH_VIEWER

#include <gtest/gtest.h>

#include <GL/freeglut.h>

#include <cmath>
#include <string>

#include "GUI/Camera.h"
#include "GUI/ViewerInput.h"
#include "GUI/ViewerState.h"
#include "tests/GUI/CameraChecks.h"

using namespace camera_checks;

TEST_F(ViewerFixture, SixteenCoarseTurnsReturnToTheStart) {
    // Two senses for each of three axes. The coarse step 0.3926991 is pi / 8, so 16 of them make a
    // full turn.
    for (unsigned char key : {'A', 'Z', 'Q', 'W', 'S', 'X'}) {
        SetUp();
        const Camera start = camera();
        for (int i = 0; i < 16; ++i) {
            ASSERT_TRUE(handleViewerKey(key));
            // Checked after each turn, so a camera that degrades on the way is caught even if it
            // ends near the start.
            expectInvariants(camera(), std::string("key ") + char(key));
        }
        const std::string what = std::string("after 16 x ") + char(key);
        // The tolerance is wider than for a single turn, since the rounding of 16 turns adds up.
        expectNear3(camera().eye, start.eye[0], start.eye[1], start.eye[2], 2e-5f, what + " eye");
        expectNear3(camera().centre, start.centre[0], start.centre[1], start.centre[2], 2e-5f, what + " centre");
        expectNear3(camera().up, start.up[0], start.up[1], start.up[2], 2e-5f, what + " up");
        expectNear3(camera().right, start.right[0], start.right[1], start.right[2], 2e-5f, what + " right");
    }
}

TEST_F(ViewerFixture, RotationKeysTurnByTheirStepInTheirSense) {
    struct Case {
        unsigned char key;
        float angleAboutUp;  // signed angle of a turn about up; 0 when the key turns otherwise
    };
    // Lower case turns by 0.025 and upper case by pi / 8. The codes 17 and 23 are what Ctrl+Q and
    // Ctrl+W send, with a step of 1.5 degrees.
    const Case cases[] = {{'q', 0.025f},         {'w', -0.025f}, {'Q', 0.3926991f},
                          {'W', -0.3926991f},    {17, 0.02617994f}, {23, -0.02617994f}};
    for (const Case& c : cases) {
        SetUp();
        ASSERT_TRUE(handleViewerKey(c.key));
        const float a = c.angleAboutUp;
        // The eye circles the centre at distance 1.5. For Q, x is 0.5 + 1.5 * 0.3827 = 1.074 and z
        // is 0.5 + 1.5 * 0.9239 = 1.886.
        expectNear3(camera().eye, 0.5f + 1.5f * std::sin(a), 0.5f, 0.5f + 1.5f * std::cos(a), 1e-6f,
                    "key " + std::to_string(c.key));
    }
    // About right (+x): the offset (0, 0, 1.5) turns towards -y for a positive angle.
    const Case aboutRight[] = {{'a', 0.025f}, {'z', -0.025f}, {'A', 0.3926991f},
                               {'Z', -0.3926991f}, {1, 0.02617994f}, {26, -0.02617994f}};
    for (const Case& c : aboutRight) {
        SetUp();
        ASSERT_TRUE(handleViewerKey(c.key));
        const float a = c.angleAboutUp;
        expectNear3(camera().eye, 0.5f, 0.5f - 1.5f * std::sin(a), 0.5f + 1.5f * std::cos(a), 1e-6f,
                    "key " + std::to_string(c.key));
    }
    const Case rolls[] = {{'s', 0.025f}, {'x', -0.025f}, {'S', 0.3926991f},
                          {'X', -0.3926991f}, {19, 0.02617994f}, {24, -0.02617994f}};
    for (const Case& c : rolls) {
        SetUp();
        ASSERT_TRUE(handleViewerKey(c.key));
        const float a = c.angleAboutUp;
        // A roll turns about the line of sight, on which the eye itself lies, so the turn shows in
        // up and not in the eye.
        expectNear3(camera().up, std::sin(a), std::cos(a), 0.0f, 1e-6f, "key " + std::to_string(c.key));
    }
}

TEST_F(ViewerFixture, DisplayKeysToggleAndCycle) {
    EXPECT_TRUE(handleViewerKey('b'));
    EXPECT_FALSE(viewerState.showBoundary);
    EXPECT_TRUE(handleViewerKey('t'));
    EXPECT_FALSE(viewerState.showTriangles);
    EXPECT_TRUE(handleViewerKey('b'));
    EXPECT_TRUE(viewerState.showBoundary);
    // Three modes starting from 0; the fourth press shows that the cycle goes on after wrapping.
    for (int expected : {1, 2, 0, 1}) {
        EXPECT_TRUE(handleViewerKey('e'));
        EXPECT_EQ(viewerState.edgeMode, expected);
    }
    const Camera start = camera();
    // The list mixes characters and numbers, so all are made int to give it one element type. A
    // false return says that the key has no action.
    for (int unused : {int('m'), int('+'), int(' '), int('O'), 27, 0}) EXPECT_FALSE(handleViewerKey((unsigned char)unused)) << unused;
    expectNear3(camera().eye, start.eye[0], start.eye[1], start.eye[2], 0.0f, "unused keys");
}

TEST(FaceCulling, CyclesBackFrontOff) {
    EXPECT_EQ(nextFaceCulling(FaceCulling::Back), FaceCulling::Front);
    EXPECT_EQ(nextFaceCulling(FaceCulling::Front), FaceCulling::Off);
    EXPECT_EQ(nextFaceCulling(FaceCulling::Off), FaceCulling::Back);
}

TEST_F(ViewerFixture, SpecialKeysPanAndDollyByAThirtiethOfTheRadius) {
    // A thirtieth of 3 is 0.1, which gives the positions in the table round numbers.
    viewerState.modelRadius = 3.0f;  // steps of 0.1
    struct Case {
        int key;
        float eye[3];
        // Pans shift eye and centre together; the page keys move the eye alone and so change its
        // distance.
        bool centreMoves;
    };
    // The arrows name the way the model appears to go, so the camera moves the other way: left
    // takes the eye from x = 0.5 to 0.6.
    const Case cases[] = {
        {GLUT_KEY_LEFT, {0.6f, 0.5f, 2.0f}, true},     {GLUT_KEY_RIGHT, {0.4f, 0.5f, 2.0f}, true},
        {GLUT_KEY_UP, {0.5f, 0.4f, 2.0f}, true},       {GLUT_KEY_DOWN, {0.5f, 0.6f, 2.0f}, true},
        {GLUT_KEY_PAGE_UP, {0.5f, 0.5f, 1.9f}, false}, {GLUT_KEY_PAGE_DOWN, {0.5f, 0.5f, 2.1f}, false},
    };
    for (const Case& c : cases) {
        // Resets the camera alone, which keeps modelRadius at 3 for the next key.
        viewerState.camera = Camera();
        ASSERT_TRUE(handleViewerSpecialKey(c.key)) << c.key;
        expectNear3(camera().eye, c.eye[0], c.eye[1], c.eye[2], 1e-6f, "special key " + std::to_string(c.key));
        if (c.centreMoves)
            expectNear3(camera().centre, c.eye[0], c.eye[1], 0.5f, 1e-6f, "centre follows");
        else
            expectNear3(camera().centre, 0.5f, 0.5f, 0.5f, 0.0f, "centre stays");
    }
    viewerState.camera = Camera();
    EXPECT_FALSE(handleViewerSpecialKey(GLUT_KEY_F12));
    EXPECT_FALSE(handleViewerSpecialKey(GLUT_KEY_HOME));
    // A tolerance of zero: keys without an action must leave the eye exactly where it was.
    expectNear3(camera().eye, 0.5f, 0.5f, 2.0f, 0.0f, "unused special keys");
}

#endif  // MCFLOW_WITH_VIEWER
