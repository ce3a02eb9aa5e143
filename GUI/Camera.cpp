#include "GUI/Camera.h"

#include <cmath>

namespace {

void cross(const float a[3], const float b[3], float out[3]) {
    const float x = a[1] * b[2] - a[2] * b[1];
    const float y = a[2] * b[0] - a[0] * b[2];
    const float z = a[0] * b[1] - a[1] * b[0];
    out[0] = x;
    out[1] = y;
    out[2] = z;
}

float dot(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Scales v to unit length; a zero (or non-finite) vector has no direction and
// is left as it is, reporting false so the caller keeps its previous vector.
bool normalizeInPlace(float v[3]) {
    const float length = std::sqrt(dot(v, v));
    if (!(length > 0.0f) || !std::isfinite(length)) return false;
    v[0] /= length;
    v[1] /= length;
    v[2] /= length;
    return true;
}

// v <- R v for the right-handed rotation by `angle` about unit axis a.
void rotateVector(const float a[3], float angle, float v[3]) {
    const float c = std::cos(angle), s = std::sin(angle);
    float axv[3];
    cross(a, v, axv);
    const float along = dot(a, v) * (1.0f - c);
    for (int i = 0; i < 3; ++i) v[i] = v[i] * c + axv[i] * s + a[i] * along;
}

// p + R(q - p), in place on q.
void rotatePointAbout(const float p[3], const float a[3], float angle, float q[3]) {
    float offset[3] = {q[0] - p[0], q[1] - p[1], q[2] - p[2]};
    rotateVector(a, angle, offset);
    for (int i = 0; i < 3; ++i) q[i] = p[i] + offset[i];
}

void copy(const float from[3], float to[3]) {
    to[0] = from[0];
    to[1] = from[1];
    to[2] = from[2];
}

// While the eye sits exactly on the centre, centre - eye has no direction;
// up x right is the viewing direction the camera had, since right is
// normalize(direction x up) with up perpendicular to the direction.
void viewingDirection(const Camera& camera, float direction[3]) {
    for (int i = 0; i < 3; ++i) direction[i] = camera.centre[i] - camera.eye[i];
    if (normalizeInPlace(direction)) return;
    cross(camera.up, camera.right, direction);
    normalizeInPlace(direction);
}

// Turns eye and centre by `angle` about the unit axis through `point` and
// gives the new viewing direction; when eye and centre coincide, that is the
// old viewing direction turned the same way.
void turnEyeAndCentre(Camera& camera, const float point[3], const float axis[3], float angle,
                      float direction[3]) {
    float turnedDirection[3];
    viewingDirection(camera, turnedDirection);
    rotateVector(axis, angle, turnedDirection);
    rotatePointAbout(point, axis, angle, camera.eye);
    rotatePointAbout(point, axis, angle, camera.centre);
    for (int i = 0; i < 3; ++i) direction[i] = camera.centre[i] - camera.eye[i];
    if (!normalizeInPlace(direction)) copy(turnedDirection, direction);
}

}  // namespace

void Camera::rotateAboutUp(const float point[3], float angle) {
    const float axis[3] = {up[0], up[1], up[2]};
    float direction[3];
    turnEyeAndCentre(*this, point, axis, angle, direction);
    float newRight[3];
    cross(direction, up, newRight);
    if (normalizeInPlace(newRight)) copy(newRight, right);
}

void Camera::rotateAboutRight(const float point[3], float angle) {
    const float axis[3] = {right[0], right[1], right[2]};
    float direction[3];
    turnEyeAndCentre(*this, point, axis, angle, direction);
    float newUp[3];
    cross(right, direction, newUp);
    if (normalizeInPlace(newUp)) copy(newUp, up);
}

void Camera::roll(float angle) {
    float direction[3];
    viewingDirection(*this, direction);
    rotateVector(direction, angle, up);
    float newRight[3];
    cross(direction, up, newRight);
    if (normalizeInPlace(newRight)) copy(newRight, right);
    normalizeInPlace(up);
}

void Camera::moveForward(float distance) {
    float direction[3];
    viewingDirection(*this, direction);
    for (int i = 0; i < 3; ++i) eye[i] += distance * direction[i];
}

void Camera::moveRight(float distance) {
    normalizeInPlace(right);
    for (int i = 0; i < 3; ++i) {
        eye[i] += distance * right[i];
        centre[i] += distance * right[i];
    }
}

void Camera::moveUp(float distance) {
    normalizeInPlace(up);
    for (int i = 0; i < 3; ++i) {
        eye[i] += distance * up[i];
        centre[i] += distance * up[i];
    }
}
