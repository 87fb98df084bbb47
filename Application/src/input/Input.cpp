#include "Input.h"

#include <cmath>

#include "Camera.h"
#include "Settings.h"

bool manualCamera = false;
bool leftMouseDown = false;
bool rightMouseDown = false;
float cameraZoom = 5.0f;
float lastFrameTime = 0.0f;
bool previousFrameManual = false;
bool framebufferResized = false;

bool overlayVisible = false;
bool screenshotRequested = false;
bool (*overlayTakesMouse)() = nullptr;

namespace {
// Where the last motion event put the cursor, in window coordinates.
double cursorX = 0.0;
double cursorY = 0.0;
bool pressedSinceTaken[3] = {false, false, false};
} // namespace

void toggleCameraMode() {
    manualCamera = !manualCamera;
}
void toggleNormals() {
    showNormals = !showNormals;
}
void toggleTexcoords() {
    showTexcoords = !showTexcoords;
}
void toggleWireframe() {
    wireframeEnabled = 1 - wireframeEnabled;
}
void nextCullMode() {
    cullModeIndex = (cullModeIndex + 1) % 3;
}

void onKey(GLFWwindow* window, int key, int, int action, int) {
    if (action != GLFW_RELEASE) {
        return;
    }
    switch (key) {
    case GLFW_KEY_M:
        toggleCameraMode();
        break;
    case GLFW_KEY_N:
        toggleNormals();
        break;
    case GLFW_KEY_T:
        toggleTexcoords();
        break;
    case GLFW_KEY_ESCAPE:
        glfwSetWindowShouldClose(window, GLFW_TRUE);
        break;
    case GLFW_KEY_F1:
        toggleWireframe();
        break;
    case GLFW_KEY_F2:
        nextCullMode();
        break;
    case GLFW_KEY_F3:
        overlayVisible = !overlayVisible;
        break;
    case GLFW_KEY_F12:
        screenshotRequested = true;
        break;
    default:
        break;
    }
}

void onMouseButton(GLFWwindow*, int button, int action, int) {
    if (action != GLFW_PRESS && action != GLFW_RELEASE) {
        return;
    }
    const bool pressed = action == GLFW_PRESS;
    if (pressed && button >= 0 && button < 3) {
        pressedSinceTaken[button] = true;
    }
    // A press on the overlay belongs to the overlay; releases always reach the camera.
    if (pressed && overlayTakesMouse != nullptr && overlayTakesMouse()) {
        return;
    }
    if (button == GLFW_MOUSE_BUTTON_LEFT) {
        leftMouseDown = pressed;
    } else if (button == GLFW_MOUSE_BUTTON_RIGHT) {
        rightMouseDown = pressed;
    }
}

void onScroll(GLFWwindow*, double, double yOffset) {
    if (overlayTakesMouse != nullptr && overlayTakesMouse()) {
        return;
    }
    cameraZoom = cameraZoom - static_cast<float>(yOffset) * 0.5f;
}

void onFramebufferSize(GLFWwindow*, int, int) {
    framebufferResized = true;
}

namespace {

// The path feeds a synthetic cursor into the orbit rule: yaw falls steadily while height and distance swing.
void flyThroughPoint(float seconds, double& pathX, double& pathY, float& distance) {
    const double t = seconds;
    distance = static_cast<float>(std::sin(t * 0.3) * 2.5 + 8.0);
    pathY = std::sin(t * 0.2) * 100.0 + 35.0;
    pathX = static_cast<double>(-seconds * 40.0f);
}

} // namespace

void stepSceneCamera(Camera& camera, double atX, double atY) {
    if (manualCamera) {
        camera.update(atX, atY, cameraZoom, leftMouseDown, rightMouseDown);
        previousFrameManual = true;
        return;
    }
    if (previousFrameManual) {
        camera.setYaw(2.0f);
        camera.setPitch(2.0f);
    }
    double pathX = 0.0, pathY = 0.0;
    float distance = 0.0f;
    flyThroughPoint(lastFrameTime, pathX, pathY, distance);
    camera.update(pathX, pathY, distance, true, rightMouseDown);
    previousFrameManual = false;
}

void onCursorPos(GLFWwindow*, double x, double y) {
    cursorX = x;
    cursorY = y;
}

void lastCursorPosition(double& x, double& y) {
    x = cursorX;
    y = cursorY;
}

void takeMousePresses(bool pressed[3]) {
    for (int i = 0; i < 3; ++i) {
        pressed[i] = pressedSinceTaken[i];
        pressedSinceTaken[i] = false;
    }
}

void updateSceneCamera(Camera& camera) {
    stepSceneCamera(camera, cursorX, cursorY);
    lastFrameTime = static_cast<float>(glfwGetTime());
}

void updateSceneCameraAt(Camera& camera, float seconds) {
    lastFrameTime = seconds;
    stepSceneCamera(camera, cursorX, cursorY);
}

void startFlyThrough(Camera& camera) {
    double pathX = 0.0, pathY = 0.0;
    float distance = 0.0f;
    flyThroughPoint(0.0f, pathX, pathY, distance);
    camera.update(pathX, pathY, distance, false, false); // the path's start, not the pointer, is the origin
}
