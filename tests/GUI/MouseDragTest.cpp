/*
 * Checks how mouse drags become camera movements, and how presses, moves and releases are
 * recorded. A drag runs through three steps in a fixed order: the press sets buttons, modifiers
 * and start point, the move sets the deltas, and applyDragAction turns these into a change of the
 * viewer's camera. Window coordinates count y downwards while the recorded state counts it
 * upwards, so vertical signs flip on the way. The last test follows the recorded state alone,
 * without a viewer.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "GUI/MouseState.h"
#include "GUI/MouseDrag.h"
#include "GUI/ViewerState.h"

namespace {

// Used to turn y upwards: window row 100 becomes 600 - 100 = 500.
constexpr int kHeight = 600;

// A viewer as the window leaves it and a drag from (100, 300) by (dx, dy)
// pixels in window-system coordinates (y downwards).
class MouseDrag : public ::testing::Test {
protected:
    // Some tests call this again between drags, so it must reset all state, including buttons
    // still held from the last drag.
    void SetUp() override {
        viewer = ViewerState();
        viewer.modelRadius = 1.0f;
        for (float& c : viewer.modelCentre) c = 0.5f;
        mouse = MouseState();
    }

    void drag(int button, int modifiers, int dx, int dy) {
        // The press comes first because the move's deltas are measured from it. With a single
        // move, the whole drag arrives as one delta.
        recordMouseButton(mouse, button, 0, 100, 300, modifiers, kHeight);
        recordMouseMove(mouse, 100 + dx, 300 + dy, kHeight);
        applyDragAction(mouse, viewer);
    }

    void expectCameraUnchanged(const std::string& what) {
        // A default camera is the reference, and the comparison is exact: an ignored drag must not
        // even cause rounding.
        const Camera start;
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(viewer.camera.eye[i], start.eye[i]) << what;
            EXPECT_EQ(viewer.camera.centre[i], start.centre[i]) << what;
            EXPECT_EQ(viewer.camera.up[i], start.up[i]) << what;
            EXPECT_EQ(viewer.camera.right[i], start.right[i]) << what;
        }
    }

    ViewerState viewer;
    MouseState mouse;
};

}  // namespace

TEST_F(MouseDrag, LeftDragOf250PixelsPansByOneModelRadius) {
    viewer.modelRadius = 2.0f;
    drag(0, 0, 250, 0);
    // The step is 250 / 250 x radius 2, against the drag. Eye and centre shift together, so the
    // viewing direction stays the same.
    EXPECT_NEAR(viewer.camera.eye[0], 0.5f - 2.0f, 1e-6f);
    EXPECT_NEAR(viewer.camera.centre[0], 0.5f - 2.0f, 1e-6f);
    EXPECT_FLOAT_EQ(viewer.camera.eye[1], 0.5f);
    EXPECT_FLOAT_EQ(viewer.camera.eye[2], 2.0f);
}

TEST_F(MouseDrag, LeftDragDownwardsPansTheModelDown) {
    // 250 pixels down the screen is -250 upwards; the camera moves up by a radius.
    drag(0, 0, 0, 250);
    EXPECT_NEAR(viewer.camera.eye[1], 1.5f, 1e-6f);
    EXPECT_NEAR(viewer.camera.centre[1], 1.5f, 1e-6f);
}

TEST_F(MouseDrag, AltDragDolliesWithoutTurning) {
    drag(0, AltModifier, 0, 30);  // 30 pixels down the screen: in by one radius
    EXPECT_NEAR(viewer.camera.eye[2], 1.0f, 1e-6f);
    // The centre stays put, so dollying changes the distance to it: the eye goes from 1.5 to 0.5
    // away.
    EXPECT_EQ(viewer.camera.centre[2], 0.5f);
    const Camera start;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(viewer.camera.up[i], start.up[i]);
        EXPECT_EQ(viewer.camera.right[i], start.right[i]);
    }
}

TEST_F(MouseDrag, MiddleAndShiftLeftDragsTurnAboutTheModelCentre) {
    for (int variant = 0; variant < 2; ++variant) {
        // The second variant needs the start camera again, or the two turns would add up.
        SetUp();
        if (variant == 0)
            drag(1, 0, 10, 0);
        else
            drag(0, ShiftModifier, 10, 0);
        // dx = 10 turns about up by -0.1 rad; the eye stays 1.5 from the centre.
        EXPECT_NEAR(viewer.camera.eye[0], 0.5f + 1.5f * std::sin(-0.1f), 1e-6f) << variant;
        EXPECT_NEAR(viewer.camera.eye[2], 0.5f + 1.5f * std::cos(-0.1f), 1e-6f) << variant;
        EXPECT_FLOAT_EQ(viewer.camera.centre[0], 0.5f) << variant;
    }
}

TEST_F(MouseDrag, DragsWithoutALeftOrMiddleButtonChangeNothing) {
    drag(2, 0, 40, -70);
    expectCameraUnchanged("right button");
    SetUp();
    drag(2, ShiftModifier | AltModifier, 40, -70);
    expectCameraUnchanged("right button with modifiers");
    SetUp();
    // Moves without a press: the deltas change, but no button is down to give them an action.
    recordMouseMove(mouse, 10, 10, kHeight);
    recordMouseMove(mouse, 90, 50, kHeight);
    applyDragAction(mouse, viewer);
    expectCameraUnchanged("no button");
}

TEST(MouseState, PressMoveReleaseBookkeeping) {
    MouseState mouse;
    EXPECT_EQ(mouse.mouseX, -1);
    EXPECT_EQ(mouse.pressY, -1);
    recordMouseButton(mouse, 0, 0, 20, 100, ShiftModifier | CtrlModifier, kHeight);
    EXPECT_EQ(mouse.leftDown, 1);
    EXPECT_EQ(mouse.pressX, 20);
    EXPECT_EQ(mouse.pressY, 500);  // upwards from the bottom
    EXPECT_EQ(mouse.mouseY, 500);
    EXPECT_EQ(mouse.shiftDown, 1);
    EXPECT_EQ(mouse.ctrlDown, 1);
    EXPECT_EQ(mouse.altDown, 0);
    // Row 90 is 510 upwards, so the delta is 510 - 500 = 10: moving up the screen counts as
    // positive.
    recordMouseMove(mouse, 25, 90, kHeight);
    EXPECT_EQ(mouse.deltaX, 5);
    EXPECT_EQ(mouse.deltaY, 10);
    recordMouseButton(mouse, 2, 0, 25, 90, 0, kHeight);
    EXPECT_EQ(mouse.rightDown, 1);
    EXPECT_EQ(mouse.leftDown, 1);
    EXPECT_EQ(mouse.shiftDown, 0);  // modifiers are those of the last press
    EXPECT_EQ(mouse.deltaX, 0);
    recordMouseButton(mouse, 0, 1, 30, 80, AltModifier, kHeight);
    EXPECT_EQ(mouse.leftDown, 0);
    EXPECT_EQ(mouse.rightDown, 1);
    EXPECT_EQ(mouse.altDown, 0);  // a release does not read modifiers
    EXPECT_EQ(mouse.mouseX, 30);
    EXPECT_EQ(mouse.mouseY, 520);
    // A release updates the current position but keeps the point of the last press.
    EXPECT_EQ(mouse.pressX, 25);
    recordMouseButton(mouse, 3, 0, 40, 40, 0, kHeight);  // wheel: no button flag
    EXPECT_EQ(mouse.leftDown + mouse.middleDown, 0);
}
