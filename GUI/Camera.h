#pragma once
// The look-at camera the user turns, pans and dollies. After every operation
// `up` and `right` have unit length and `right` is perpendicular to the
// viewing direction centre - eye. Plain geometry: loadCameraView
// (Projection.h) makes it GL's view.

struct Camera {
    float fieldOfView = 45.0f;             // vertical, degrees
    float eye[3] = {0.5f, 0.5f, 2.0f};
    float centre[3] = {0.5f, 0.5f, 0.5f};  // the point looked at
    float up[3] = {0.0f, 1.0f, 0.0f};
    float right[3] = {1.0f, 0.0f, 0.0f};   // normalize((centre - eye) x up)

    // Turns eye and centre by `angle` radians about the line through `point`
    // along `up`, then re-derives `right`.
    void rotateAboutUp(const float point[3], float angle);

    // Turns eye and centre by `angle` radians about the line through `point`
    // along `right`, then re-derives `up`.
    void rotateAboutRight(const float point[3], float angle);

    // Turns `up` by `angle` radians about the viewing direction; eye and
    // centre stay.
    void roll(float angle);

    // Moves the eye by `distance` towards the centre, which stays put (the eye
    // may pass through it).
    void moveForward(float distance);

    // Moves eye and centre together by `distance` along `right`.
    void moveRight(float distance);

    // Moves eye and centre together by `distance` along `up`.
    void moveUp(float distance);
};
