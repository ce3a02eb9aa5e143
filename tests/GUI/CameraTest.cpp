/*
 * Checks how camera moves and turns change the eye, centre, up and right vectors, and how the
 * projection follows from the viewer's camera and model. One test drives a single camera through a
 * long sequence and checks general invariants after each step; the others start from a fresh
 * camera and compare with values worked out by hand. The projection tests run on the shared
 * fixture, which resets the viewer before each one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "GUI/Camera.h"
#include "GUI/Perspective.h"
#include "GUI/ViewerState.h"
#include "tests/GUI/CameraChecks.h"

using namespace camera_checks;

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
    // One camera serves all rounds and is not reset, so rounding errors add up over 20 x 10 = 200
    // steps and an operation that lets the vectors drift fails in a later round.
    Camera camera;
    for (int round = 0; round < 20; ++round)
        for (const Step& step : steps) {
            step.apply(camera);
            expectInvariants(camera, std::string(step.name) + " in round " + std::to_string(round));
        }
}

TEST(Camera, TurnAboutUpMovesEyeOnCircleAroundCentre) {
    Camera camera;
    // An eighth of pi: the eye, 1.5 from the centre, should land near (1.074, 0.5, 1.886).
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
    // Zero tolerance demands exact equality: a roll may not disturb the eye or centre even by
    // rounding.
    expectNear3(camera.eye, 0.5f, 0.5f, 2.0f, 0.0f, "eye");
    expectNear3(camera.centre, 0.5f, 0.5f, 0.5f, 0.0f, "centre");
}

TEST(Camera, EyeOnTheCentreKeepsItsViewingDirection) {
    Camera camera;
    // From z = 2.0 to 0.5, both exact in binary, so the check below needs no tolerance. Centre
    // minus eye is now zero and no longer gives a viewing direction.
    camera.moveForward(1.5f);  // exactly onto the centre
    expectNear3(camera.eye, 0.5f, 0.5f, 0.5f, 0.0f, "eye on the centre");
    camera.roll(0.2f);
    camera.rotateAboutUp(kCentre, 0.1f);
    camera.rotateAboutRight(kCentre, 0.1f);
    camera.roll(-0.2f);
    expectInvariants(camera, "turns with the eye on the centre");
    Camera straight;
    straight.moveForward(1.5f);
    straight.moveForward(-0.5f);
    // Backing out by 0.5 must raise z from 0.5 to 1.0, which works only if the direction outlives
    // the zero offset.
    expectNear3(straight.eye, 0.5f, 0.5f, 1.0f, 1e-6f, "backing out along the old direction");
    expectInvariants(straight, "backing out");
}

TEST_F(ViewerFixture, InitialProjectionSpansTheModelFromTheEye) {
    const Perspective p = perspectiveFor(viewerState, 800, 600);
    EXPECT_FLOAT_EQ(p.fieldOfView, 45.0f);
    EXPECT_FLOAT_EQ(p.aspect, 800.0f / 600.0f);
    // The eye is 1.5 from the model's centre and the radius is 1, so the far plane is at 1.5 + 1 =
    // 2.5 and the near plane at a tenth of that. One unit closer, the same rule gives 0.5 + 1 =
    // 1.5 and 0.15.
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
