#pragma once
// Checks of the camera's invariants and the viewer as the window leaves it,
// shared by the camera's and the keys' tests.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "GUI/Camera.h"
#include "GUI/ViewerState.h"

namespace camera_checks {

inline const float kCentre[3] = {0.5f, 0.5f, 0.5f};

inline float length(const float v[3]) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

inline void expectNear3(const float actual[3], float x, float y, float z, float tolerance, const std::string& what) {
    EXPECT_NEAR(actual[0], x, tolerance) << what;
    EXPECT_NEAR(actual[1], y, tolerance) << what;
    EXPECT_NEAR(actual[2], z, tolerance) << what;
}

inline void expectInvariants(const Camera& camera, const std::string& after) {
    EXPECT_NEAR(length(camera.up), 1.0f, 1e-5f) << after;
    EXPECT_NEAR(length(camera.right), 1.0f, 1e-5f) << after;
    const float d[3] = {camera.centre[0] - camera.eye[0], camera.centre[1] - camera.eye[1],
                        camera.centre[2] - camera.eye[2]};
    const float dLength = length(d);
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
    void SetUp() override {
        viewerState = ViewerState();
        viewerState.modelRadius = 1.0f;
        for (float& c : viewerState.modelCentre) c = 0.5f;
    }
    Camera& camera() { return viewerState.camera; }
};

}  // namespace camera_checks
