/*
 * Checks the perspective projection matrix element by element, then drives a camera the way the
 * program does: by direct updates, by whole frame steps and by the window callbacks for wheel,
 * keys and mouse buttons. The callbacks and the frame steps meet in global settings such as the
 * manual mode, the held buttons and the zoom, so the fixture resets those before each test. A drag
 * is measured against the cursor of the step before, which is why many tests make one step just to
 * place the cursor and judge the next one.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "Camera.h"
#include "Input.h"
#include "Settings.h"
#include "Utils.h"

TEST(Projection, ElementsMatchTheVulkanConvention) {
    const float fov = 60.0f * 0.017453292f, aspect = 16.0f / 9.0f, n = 0.1f, f = 100.0f;
    const glm::mat4 p = makePerspectiveProjection(fov, aspect, n, f);
    const float t = std::tan(fov * 0.5f);
    // With a field of view of 60 degrees t is tan 30° = 0.577, so this element is 0.974 and the
    // next one -1.732. The latter is negative because Vulkan's clip space has y pointing down
    // while the view space has it pointing up.
    EXPECT_FLOAT_EQ(p[0][0], 1.0f / (aspect * t));
    EXPECT_FLOAT_EQ(p[1][1], -1.0f / t);
    EXPECT_FLOAT_EQ(p[2][2], -f / (f - n));
    // glm indexes the column first, so p[2][3] feeds -z into w and p[3][2] is the constant part of
    // the depth. For z = -0.1 the depth is 0.1001 - 0.1001 = 0; for z = -100 it is 100.1 - 0.1 =
    // 100, and divided by w = 100 that gives 1.
    EXPECT_FLOAT_EQ(p[2][3], -1.0f);
    EXPECT_FLOAT_EQ(p[3][2], -n * f / (f - n));
    EXPECT_FLOAT_EQ(p[0][1] + p[1][0] + p[3][3] + p[3][0] + p[2][0], 0.0f);
    // A point on the near plane straight ahead lands at depth 0, one on the far plane at depth 1.
    const glm::vec4 nearPoint = p * glm::vec4(0, 0, -n, 1), farPoint = p * glm::vec4(0, 0, -f, 1);
    EXPECT_NEAR(nearPoint.z / nearPoint.w, 0.0f, 1e-6);
    EXPECT_NEAR(farPoint.z / farPoint.w, 1.0f, 1e-6);
}

class CameraInput : public ::testing::Test {
  protected:
    Camera camera{glm::mat4(1.0f)};
    WindowInput input;
    // These settings are globals that outlive a test, so without the reset the outcome would
    // depend on the order of the tests. The display switches and the cull mode are not reset here;
    // the key test reads or sets them itself.
    void SetUp() override {
        manualCamera = false;
        leftMouseDown = rightMouseDown = false;
        cameraZoom = 5.0f;
        lastFrameTime = 0.0f;
        camera.setYaw(2.5f);
        camera.setPitch(0.5f);
    }
};

TEST_F(CameraInput, FirstAutomaticFrameOrbitsAtDistanceEight) {
    // At time 0 the automatic path is at distance 8, whatever the zoom: the 5 set up by the
    // fixture plays no part in this mode.
    stepSceneCamera(camera, input, 0, 0);
    EXPECT_FLOAT_EQ(camera.yaw, 2.5f);
    EXPECT_NEAR(camera.pitch, 0.675f, 1e-6);
    EXPECT_NEAR(glm::length(camera.getPosition()), 8.0f, 1e-5);
    // The view looks from the camera towards the centre: the origin lies straight ahead.
    const glm::vec4 centre = camera.viewMatrix * glm::vec4(0, 0, 0, 1);
    EXPECT_NEAR(centre.x, 0.0f, 1e-5);
    EXPECT_NEAR(centre.y, 0.0f, 1e-5);
    EXPECT_NEAR(centre.z, -8.0f, 1e-4);
}

TEST_F(CameraInput, PitchStopsAtTheClampAndLeavesItAtOnce) {
    camera.update(0, 0, 5, true, false);
    // A pixel of drag turns the camera by 0.005 radians, so 10000 pixels ask for 50 and the pitch
    // stops just short of a quarter turn.
    camera.update(0, 10000, 5, true, false);
    EXPECT_FLOAT_EQ(camera.pitch, 1.5607964f);
    // The excess is not stored: ten pixels back lower the pitch by 0.05 at once, instead of first
    // working off the part beyond the clamp.
    camera.update(0, 9990, 5, true, false);
    EXPECT_NEAR(camera.pitch, 1.5607964f - 0.05f, 1e-5);
}

TEST_F(CameraInput, ManualModeWithoutButtonsOnlyFollowsTheCursor) {
    manualCamera = true;
    stepSceneCamera(camera, input, 100, 100);
    // No button is held, so the angles stay, but the camera must still remember this cursor.
    // Measured from x = 100, the drag below would cover 210 pixels and turn the yaw by 1.05
    // instead of 10 * 0.005 = 0.05.
    stepSceneCamera(camera, input, 300, 250);
    EXPECT_FLOAT_EQ(camera.yaw, 2.5f);
    leftMouseDown = true;
    stepSceneCamera(camera, input, 310, 250); // the drag starts from the latest cursor: no jump
    EXPECT_NEAR(camera.yaw, 2.55f, 1e-5);
}

TEST_F(CameraInput, RightDragPansTheCentreSideways) {
    manualCamera = true;
    rightMouseDown = true;
    // With both angles at zero the camera's sideways and upward axes are the world's x and y, so
    // one component of the offset shows each pan.
    camera.setYaw(0.0f);
    camera.setPitch(0.0f);
    stepSceneCamera(camera, input, 0, 0);
    stepSceneCamera(camera, input, 100, 0); // cursor right: centre moves to the camera's left
    // Camera on +z looking towards -z: its right is +x.
    EXPECT_LT(camera.panOffset.x, 0.0f);
    stepSceneCamera(camera, input, 100, 100); // cursor down: centre moves up
    EXPECT_GT(camera.panOffset.y, 0.0f);
}

TEST_F(CameraInput, TenNotchesUpZoomIntoTheCentre) {
    for (int i = 0; i < 10; ++i) {
        // A notch takes 0.5 off the zoom: ten of them bring 5 down to 0, and the eleventh shows
        // that the value may go below zero. The callbacks work without a window here.
        onScroll(nullptr, 0.0, 1.0);
    }
    EXPECT_FLOAT_EQ(cameraZoom, 0.0f);
    onScroll(nullptr, 0.0, 1.0);
    EXPECT_FLOAT_EQ(cameraZoom, -0.5f);
}

TEST_F(CameraInput, KeysActOnReleaseOnly) {
    // The switches are toggled from whatever earlier code left in them, so the test compares
    // against their values at the start rather than against fixed ones.
    const bool normals = showNormals, texcoords = showTexcoords;
    const int32_t wireframe = wireframeEnabled;
    cullModeIndex = 1;
    onKey(nullptr, GLFW_KEY_M, 0, GLFW_PRESS, 0);
    onKey(nullptr, GLFW_KEY_M, 0, GLFW_REPEAT, 0);
    EXPECT_FALSE(manualCamera);
    onKey(nullptr, GLFW_KEY_M, 0, GLFW_RELEASE, 0);
    EXPECT_TRUE(manualCamera);
    onKey(nullptr, GLFW_KEY_N, 0, GLFW_RELEASE, 0);
    onKey(nullptr, GLFW_KEY_T, 0, GLFW_RELEASE, 0);
    onKey(nullptr, GLFW_KEY_F1, 0, GLFW_RELEASE, 0);
    onKey(nullptr, GLFW_KEY_F2, 0, GLFW_RELEASE, 0);
    EXPECT_NE(showNormals, normals);
    EXPECT_NE(showTexcoords, texcoords);
    EXPECT_EQ(wireframeEnabled, 1 - wireframe);
    EXPECT_EQ(cullModeIndex, 2);
    // The cull mode starts at 1, goes to 2 and wraps to 0 at the next release.
    onKey(nullptr, GLFW_KEY_F2, 0, GLFW_RELEASE, 0);
    EXPECT_EQ(cullModeIndex, 0);
    onMouseButton(nullptr, GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, 0);
    EXPECT_TRUE(leftMouseDown);
    onMouseButton(nullptr, GLFW_MOUSE_BUTTON_LEFT, GLFW_RELEASE, 0);
    EXPECT_FALSE(leftMouseDown);
}

TEST_F(CameraInput, LeavingMouseControlReturnsToThePath) {
    // Two cameras left in different orientations by mouse control come back onto the same path.
    Camera other{glm::mat4(1.0f)};
    manualCamera = true;
    leftMouseDown = true;
    stepSceneCamera(camera, input, 100, 100);
    stepSceneCamera(camera, input, 180, 140);
    // Both cameras share one input, so the flag is cleared to let the second camera enter mouse
    // control from the same state as the first.
    input.previousFrameManual = false;
    stepSceneCamera(other, input, 100, 100);
    stepSceneCamera(other, input, 30, 60);
    // If the two drags had ended at the same yaw, the comparison after the return would prove
    // nothing.
    ASSERT_NE(camera.yaw, other.yaw);
    manualCamera = false;
    leftMouseDown = false;
    lastFrameTime = 1.0f;
    stepSceneCamera(camera, input, 0, 0);
    // The first camera's return to the path has cleared the flag; it is set again so that the
    // second camera makes the same transition. Its last cursor is also set to where the first
    // one's drag ended, which leaves the orientation as the difference to be removed.
    input.previousFrameManual = true;
    other.lastCursorX = 180.0;
    other.lastCursorY = 140.0;
    stepSceneCamera(other, input, 0, 0);
    EXPECT_FLOAT_EQ(camera.yaw, other.yaw);
    EXPECT_FLOAT_EQ(camera.pitch, other.pitch);
    EXPECT_FALSE(input.previousFrameManual);
    // At one second the path's distance is 0.2955 * 2.5 + 8 = 8.739. It is measured from the
    // panned centre, so the pan offset is subtracted from the position.
    const float pathDistance = static_cast<float>(std::sin(0.3) * 2.5 + 8.0);
    EXPECT_NEAR(glm::length(camera.getPosition() - camera.panOffset), pathDistance, 1e-4);
    // The next frames follow the path: the yaw falls with time.
    const float yaw = camera.yaw;
    lastFrameTime = 1.1f;
    stepSceneCamera(camera, input, 0, 0);
    EXPECT_LT(camera.yaw, yaw);
}

TEST_F(CameraInput, PanningAtZeroDistanceLeavesTheCentreUsable) {
    manualCamera = true;
    rightMouseDown = true;
    cameraZoom = 0.0f; // the wheel zoomed all the way in
    stepSceneCamera(camera, input, 0, 0);
    // At distance zero the camera sits in the centre and there is no direction between them to
    // take a sideways axis from. Normalising such a zero vector would give NaN, which would stay
    // in the offset once added, so the pan has to leave it at exactly zero.
    stepSceneCamera(camera, input, 50, 30);
    EXPECT_EQ(camera.panOffset, glm::vec3(0.0f));
    cameraZoom = 5.0f;
    stepSceneCamera(camera, input, 100, 60);
    EXPECT_TRUE(std::isfinite(camera.panOffset.x) && std::isfinite(camera.panOffset.y));
    EXPECT_NE(camera.panOffset, glm::vec3(0.0f));
    EXPECT_TRUE(std::isfinite(camera.getViewProjectionMatrix()[3][3]));
}

// M, then M again with the cursor far from where the path's synthetic cursor stands: the fly-through
// resumes from new angles and looks from above the ground throughout its next swings, never from under it.
TEST_F(CameraInput, AfterMAndMAgainTheFlyThroughStaysAboveTheGround) {
    // The cursor heights cover the window's edges, its middle and points far outside. The camera
    // itself is not reset between rounds, so each round starts from the angles the previous one
    // left.
    for (const double cursorY : {0.0, 540.0, 1080.0, -5000.0, 5000.0}) {
        SCOPED_TRACE(cursorY);
        manualCamera = false;
        input.previousFrameManual = false;
        // The same clock runs through path, mouse control and path again, so the return happens at
        // the moment the animation has then reached.
        float seconds = 0.0f;
        for (; seconds < 3.0f; seconds += 1.0f / 30.0f) {
            updateSceneCameraAt(camera, input, seconds);
        }
        onKey(nullptr, GLFW_KEY_M, 0, GLFW_RELEASE, 0);
        for (int frame = 0; frame < 30; ++frame, seconds += 1.0f / 30.0f) {
            input.cursorX = 960.0;
            input.cursorY = cursorY;
            updateSceneCameraAt(camera, input, seconds);
        }
        onKey(nullptr, GLFW_KEY_M, 0, GLFW_RELEASE, 0);
        ASSERT_FALSE(manualCamera);
        float lowest = 1e9f;
        // The end is fixed once, when the loop starts. Sixty seconds cover almost three swings of
        // the distance, whose sine has a period of about 21 seconds.
        for (const float end = seconds + 60.0f; seconds < end; seconds += 1.0f / 30.0f) {
            updateSceneCameraAt(camera, input, seconds);
            // Height is taken relative to the centre, so a pan cannot hide a camera that dips
            // below it.
            lowest = std::min(lowest, camera.getPosition().y - camera.panOffset.y);
        }
        EXPECT_GT(lowest, 1.0f) << "the camera went down to " << lowest << " beside the centre";
    }
}
