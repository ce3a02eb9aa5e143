/*
 * Checks the viewer's camera geometry, first on a bare Camera and then through the key handlers
 * and the projection. The handlers take only a key and act on the shared viewerState, so the
 * fixture puts that state back to a known start before each test, and loops over keys repeat the
 * reset for each case. Expected positions are worked out by hand from the starting camera: eye
 * (0.5, 0.5, 2), centre (0.5, 0.5, 0.5), up +y and right +x. Two helpers compare vectors and check
 * what must hold after a camera operation.
 */
#include <gtest/gtest.h>

#include <GL/freeglut.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "GUI/Camera.h"
#include "GUI/Projection.h"
#include "GUI/ViewerInput.h"
#include "GUI/ViewerState.h"

namespace {

// The pivot for turns. It equals both the point a new Camera looks at and the model centre set by
// the fixture, so turns about it keep the eye 1.5 away.
const float kCentre[3] = {0.5f, 0.5f, 0.5f};

float length(const float v[3]) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// Compares component by component, so a failure shows which axis is off. A tolerance of 0 demands
// exact equality; the tests use it for vectors that an operation must leave untouched or that come
// out exactly in float.
void expectNear3(const float actual[3], float x, float y, float z, float tolerance, const std::string& what) {
    EXPECT_NEAR(actual[0], x, tolerance) << what;
    EXPECT_NEAR(actual[1], y, tolerance) << what;
    EXPECT_NEAR(actual[2], z, tolerance) << what;
}

// What must hold after an operation: up and right have unit length, right is perpendicular to the
// line from eye to centre, and both points are finite. The text in after names the operation in
// the failure message.
void expectInvariants(const Camera& camera, const std::string& after) {
    EXPECT_NEAR(length(camera.up), 1.0f, 1e-5f) << after;
    EXPECT_NEAR(length(camera.right), 1.0f, 1e-5f) << after;
    const float d[3] = {camera.centre[0] - camera.eye[0], camera.centre[1] - camera.eye[1],
                        camera.centre[2] - camera.eye[2]};
    const float dLength = length(d);
    // With the eye exactly on the centre there is no direction to compare and the division would
    // be by zero, so the angle is skipped. A NaN length also fails this condition; the finiteness
    // loop below catches that case.
    if (dLength > 0.0f) {
        const float cosine =
            (d[0] * camera.right[0] + d[1] * camera.right[1] + d[2] * camera.right[2]) / dLength;
        EXPECT_NEAR(cosine, 0.0f, 1e-5f) << after;
    }
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(std::isfinite(camera.eye[i]) && std::isfinite(camera.centre[i])) << after;
    }
}

// The viewer as the window leaves it: model in the unit cube, camera at its start.
class ViewerFixture : public ::testing::Test {
protected:
    // Also called by hand inside the tests' loops, so that each key starts from the same camera
    // and rounding from the key before does not carry over.
    void SetUp() override {
        viewerState = ViewerState();
        viewerState.modelRadius = 1.0f;
        for (float& c : viewerState.modelCentre) c = 0.5f;
    }
    Camera& camera() { return viewerState.camera; }
};

}  // namespace

TEST(Camera, InvariantsHoldAfterEveryOperation) {
    struct Step {
        const char* name;
        std::function<void(Camera&)> apply;
    };
    const std::vector<Step> steps = {
        {"rotateAboutUp", [](Camera& c) { c.rotateAboutUp(kCentre, 0.7f); }},
        {"rotateAboutRight", [](Camera& c) { c.rotateAboutRight(kCentre, -1.1f); }},
        {"roll", [](Camera& c) { c.roll(0.4f); }},
        {"moveForward", [](Camera& c) { c.moveForward(0.3f); }},
        {"moveRight", [](Camera& c) { c.moveRight(-0.2f); }},
        {"moveUp", [](Camera& c) { c.moveUp(0.15f); }},
        {"rotateAboutUp off centre", [](Camera& c) {
             // The pivot is not the point looked at here, yet right must still end up
             // perpendicular to the new line from eye to centre.
             const float p[3] = {0.1f, -0.3f, 0.9f};
             c.rotateAboutUp(p, 2.3f);
         }},
        {"rotateAboutRight off centre", [](Camera& c) {
             const float p[3] = {1.0f, 0.2f, 0.0f};
             c.rotateAboutRight(p, 0.9f);
         }},
        {"moveForward through the centre", [](Camera& c) { c.moveForward(4.0f); }},
        {"roll back", [](Camera& c) { c.roll(-2.0f); }},
    };
    // One camera goes through all 20 rounds of 12 steps without a reset, so rounding errors that
    // build up over 240 operations must stay within the tolerances of expectInvariants.
    Camera camera;
    for (int round = 0; round < 20; ++round)
        for (const Step& step : steps) {
            step.apply(camera);
            expectInvariants(camera, std::string(step.name) + " in round " + std::to_string(round));
        }
}

TEST(Camera, TurnAboutUpMovesEyeOnCircleAroundCentre) {
    Camera camera;
    // An eighth of pi. The eye should reach x = 0.5 + 1.5 * 0.3827 = 1.074 and z = 0.5 + 1.5 *
    // 0.9239 = 1.886, with its height unchanged.
    const float angle = 0.3926991f;
    camera.rotateAboutUp(kCentre, angle);
    // Right-handed about +y: the offset (0, 0, 1.5) turns towards +x.
    expectNear3(camera.eye, 0.5f + 1.5f * std::sin(angle), 0.5f, 0.5f + 1.5f * std::cos(angle), 1e-6f, "eye");
    expectNear3(camera.centre, 0.5f, 0.5f, 0.5f, 1e-6f, "centre");
    expectNear3(camera.up, 0.0f, 1.0f, 0.0f, 1e-6f, "up");
    expectNear3(camera.right, std::cos(angle), 0.0f, -std::sin(angle), 1e-6f, "right");
}

TEST(Camera, RollTurnsUpAboutViewingDirectionOnly) {
    Camera camera;
    const float angle = 0.5f;
    camera.roll(angle);
    // The viewing direction is -z; right-handed about -z takes +y towards +x.
    expectNear3(camera.up, std::sin(angle), std::cos(angle), 0.0f, 1e-6f, "up");
    expectNear3(camera.right, std::cos(angle), -std::sin(angle), 0.0f, 1e-6f, "right");
    // Exact comparison: a roll must not write even a rounding error into the eye or the centre.
    expectNear3(camera.eye, 0.5f, 0.5f, 2.0f, 0.0f, "eye");
    expectNear3(camera.centre, 0.5f, 0.5f, 0.5f, 0.0f, "centre");
}

TEST(Camera, EyeOnTheCentreKeepsItsViewingDirection) {
    Camera camera;
    camera.moveForward(1.5f);  // exactly onto the centre
    expectNear3(camera.eye, 0.5f, 0.5f, 0.5f, 0.0f, "eye on the centre");
    camera.roll(0.2f);
    camera.rotateAboutUp(kCentre, 0.1f);
    camera.rotateAboutRight(kCentre, 0.1f);
    camera.roll(-0.2f);
    expectInvariants(camera, "turns with the eye on the centre");
    // After 1.5 forward the eye lies on the centre and their difference gives no direction. Moving
    // back by 0.5 reaches z = 1.0 only if the camera still knows that it was looking along -z.
    Camera straight;
    straight.moveForward(1.5f);
    straight.moveForward(-0.5f);
    expectNear3(straight.eye, 0.5f, 0.5f, 1.0f, 1e-6f, "backing out along the old direction");
    expectInvariants(straight, "backing out");
}

TEST_F(ViewerFixture, SixteenCoarseTurnsReturnToTheStart) {
    // Each capital turns by 0.3926991, and 16 of those make 6.283186, a full circle. The tolerance
    // is wider than for a single turn because the rounding of 16 turns adds up.
    for (unsigned char key : {'A', 'Z', 'Q', 'W', 'S', 'X'}) {
        SetUp();
        const Camera start = camera();
        for (int i = 0; i < 16; ++i) {
            ASSERT_TRUE(handleViewerKey(key));
            expectInvariants(camera(), std::string("key ") + char(key));
        }
        const std::string what = std::string("after 16 x ") + char(key);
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
    // The numeric keys are the ASCII control codes of the letters, the capital's code less 64: Q
    // is 81 - 64 = 17 and W is 87 - 64 = 23.
    const Case cases[] = {{'q', 0.025f},         {'w', -0.025f}, {'Q', 0.3926991f},
                          {'W', -0.3926991f},    {17, 0.02617994f}, {23, -0.02617994f}};
    for (const Case& c : cases) {
        SetUp();
        ASSERT_TRUE(handleViewerKey(c.key));
        const float a = c.angleAboutUp;
        expectNear3(camera().eye, 0.5f + 1.5f * std::sin(a), 0.5f, 0.5f + 1.5f * std::cos(a), 1e-6f,
                    "key " + std::to_string(c.key));
    }
    // About right (+x): the offset (0, 0, 1.5) turns towards -y for a positive angle.
    const Case aboutRight[] = {{'a', 0.025f}, {'z', -0.025f}, {'A', 0.3926991f},
                               {'Z', -0.3926991f}, {1, 0.02617994f}, {26, -0.02617994f}};
    // The angle field holds the turn about right in this table, and the roll angle in the next
    // one.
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
        // A roll leaves the eye in place, so the turn has to be read from up instead.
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
    // The edge mode starts at 0 and wraps after 2; the fourth press shows that the cycle goes on
    // after wrapping.
    for (int expected : {1, 2, 0, 1}) {
        EXPECT_TRUE(handleViewerKey('e'));
        EXPECT_EQ(viewerState.edgeMode, expected);
    }
    const Camera start = camera();
    // Kept as int so that a failure prints the key's number rather than a character.
    for (int unused : {int('m'), int('+'), int(' '), int('O'), 27, 0}) EXPECT_FALSE(handleViewerKey((unsigned char)unused)) << unused;
    expectNear3(camera().eye, start.eye[0], start.eye[1], start.eye[2], 0.0f, "unused keys");
}

TEST(FaceCulling, CyclesBackFrontOff) {
    EXPECT_EQ(nextFaceCulling(FaceCulling::Back), FaceCulling::Front);
    EXPECT_EQ(nextFaceCulling(FaceCulling::Front), FaceCulling::Off);
    EXPECT_EQ(nextFaceCulling(FaceCulling::Off), FaceCulling::Back);
}

TEST_F(ViewerFixture, SpecialKeysPanAndDollyByAThirtiethOfTheRadius) {
    viewerState.modelRadius = 3.0f;  // steps of 0.1
    struct Case {
        int key;
        float eye[3];
        bool centreMoves;
    };
    const Case cases[] = {
        {GLUT_KEY_LEFT, {0.6f, 0.5f, 2.0f}, true},     {GLUT_KEY_RIGHT, {0.4f, 0.5f, 2.0f}, true},
        {GLUT_KEY_UP, {0.5f, 0.4f, 2.0f}, true},       {GLUT_KEY_DOWN, {0.5f, 0.6f, 2.0f}, true},
        {GLUT_KEY_PAGE_UP, {0.5f, 0.5f, 1.9f}, false}, {GLUT_KEY_PAGE_DOWN, {0.5f, 0.5f, 2.1f}, false},
    };
    for (const Case& c : cases) {
        // Resets the camera alone, because SetUp would also put the radius back to 1 and change
        // the step from 3 / 30 = 0.1.
        viewerState.camera = Camera();
        ASSERT_TRUE(handleViewerSpecialKey(c.key)) << c.key;
        expectNear3(camera().eye, c.eye[0], c.eye[1], c.eye[2], 1e-6f, "special key " + std::to_string(c.key));
        // Panning shifts the centre along with the eye, which keeps the viewing direction; the
        // page keys move only the eye, so its distance to the centre changes.
        if (c.centreMoves)
            expectNear3(camera().centre, c.eye[0], c.eye[1], 0.5f, 1e-6f, "centre follows");
        else
            expectNear3(camera().centre, 0.5f, 0.5f, 0.5f, 0.0f, "centre stays");
    }
    viewerState.camera = Camera();
    EXPECT_FALSE(handleViewerSpecialKey(GLUT_KEY_F12));
    EXPECT_FALSE(handleViewerSpecialKey(GLUT_KEY_HOME));
    expectNear3(camera().eye, 0.5f, 0.5f, 2.0f, 0.0f, "unused special keys");
}

TEST_F(ViewerFixture, InitialProjectionSpansTheModelFromTheEye) {
    const Perspective p = perspectiveFor(viewerState, 800, 600);
    EXPECT_FLOAT_EQ(p.fieldOfView, 45.0f);
    EXPECT_FLOAT_EQ(p.aspect, 800.0f / 600.0f);
    // The far plane is the eye's distance to the centre plus the radius, 1.5 + 1 = 2.5, and the
    // near plane a tenth of that. Below, the eye is 0.5 away and thus inside the radius; the same
    // sums give 1.5 and 0.15, so the near plane stays positive.
    EXPECT_FLOAT_EQ(p.zNear, 0.25f);
    EXPECT_FLOAT_EQ(p.zFar, 2.5f);
    camera().moveForward(1.0f);
    const Perspective closer = perspectiveFor(viewerState, 400, 400);
    EXPECT_FLOAT_EQ(closer.aspect, 1.0f);
    EXPECT_FLOAT_EQ(closer.zNear, 0.15f);
    EXPECT_FLOAT_EQ(closer.zFar, 1.5f);
}

TEST_F(ViewerFixture, ZeroSizedWindowHasFiniteAspect) {
    // A zero side counts as one pixel, giving 640 / 1 here and 1 / 480 below.
    EXPECT_FLOAT_EQ(perspectiveFor(viewerState, 640, 0).aspect, 640.0f);
    EXPECT_FLOAT_EQ(perspectiveFor(viewerState, 0, 480).aspect, 1.0f / 480.0f);
}
