#include "Input.h"

#include <cmath>

#include "Camera.h"
#include "Settings.h"

bool manualCamera = false;
bool leftMouseDown = false;
bool rightMouseDown = false;
float cameraZoom = 5.0f;
float lastFrameTime = 0.0f;

namespace {
// The input the window's callbacks write; none for a window without one (or none at all).
WindowInput* inputOf(GLFWwindow* window) {
    return window != nullptr ? static_cast<WindowInput*>(glfwGetWindowUserPointer(window)) : nullptr;
}

bool overlayTakesMouse(const WindowInput* input) {
    return input != nullptr && input->overlayTakesMouse && input->overlayTakesMouse();
}
} // namespace

void attachWindowInput(GLFWwindow* window, WindowInput* input) {
    glfwSetWindowUserPointer(window, input);
}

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
    // Cycles 0, 1, 2 and back to 0.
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
        if (WindowInput* input = inputOf(window)) {
            input->overlayVisible = !input->overlayVisible;
        }
        break;
    case GLFW_KEY_F12:
        if (WindowInput* input = inputOf(window)) {
            input->screenshotRequested = true;
        }
        break;
    default:
        break;
    }
}

void onHeadlessKey(GLFWwindow* window, int key, int, int action, int) {
    if (key == GLFW_KEY_ESCAPE && action == GLFW_RELEASE) {
        glfwSetWindowShouldClose(window, GLFW_TRUE);
    }
}

void onMouseButton(GLFWwindow* window, int button, int action, int) {
    if (action != GLFW_PRESS && action != GLFW_RELEASE) {
        return;
    }
    const bool pressed = action == GLFW_PRESS;
    WindowInput* input = inputOf(window);
    if (pressed && button >= 0 && button < 3 && input != nullptr) {
        input->pressedSinceTaken[button] = true;
    }
    // A press on the overlay belongs to the overlay; releases always reach the camera.
    if (pressed && overlayTakesMouse(input)) {
        return;
    }
    if (button == GLFW_MOUSE_BUTTON_LEFT) {
        leftMouseDown = pressed;
    } else if (button == GLFW_MOUSE_BUTTON_RIGHT) {
        rightMouseDown = pressed;
    }
}

void onScroll(GLFWwindow* window, double, double yOffset) {
    if (overlayTakesMouse(inputOf(window))) {
        return;
    }
    cameraZoom = cameraZoom - static_cast<float>(yOffset) * 0.5f;
}

void onFramebufferSize(GLFWwindow* window, int, int) {
    if (WindowInput* input = inputOf(window)) {
        input->framebufferResized = true;
    }
}

namespace {

// The path feeds a synthetic cursor into the orbit rule: yaw falls steadily while height and distance swing.
void flyThroughPoint(float seconds, double& pathX, double& pathY, float& distance) {
    // Distance swings between 5.5 and 10.5 and pathY between -65 and 135, while pathX drops 40 a
    // second. At 0 seconds the point is (0, 35) at distance 8.
    const double t = seconds;
    distance = static_cast<float>(std::sin(t * 0.3) * 2.5 + 8.0);
    pathY = std::sin(t * 0.2) * 100.0 + 35.0;
    pathX = static_cast<double>(-seconds * 40.0f);
}

} // namespace

void stepSceneCamera(Camera& camera, WindowInput& input, double atX, double atY) {
    if (manualCamera) {
        camera.update(atX, atY, cameraZoom, leftMouseDown, rightMouseDown);
        input.previousFrameManual = true;
        return;
    }
    double pathX = 0.0, pathY = 0.0;
    float distance = 0.0f;
    flyThroughPoint(lastFrameTime, pathX, pathY, distance);
    if (input.previousFrameManual) {
        // The path resumes from new angles, at the point its synthetic cursor has reached: taking the jump
        // from the last real cursor position would turn the camera by hundreds of pixels' worth at once, and
        // could drive the pitch to its lower clamp, looking from under the ground for a whole swing of the
        // path. From the pitch's upper clamp the path's swing keeps it above the centre.
        camera.setYaw(2.0f);
        camera.setPitch(2.0f);
        camera.update(pathX, pathY, distance, false, false);
    }
    camera.update(pathX, pathY, distance, true, rightMouseDown);
    input.previousFrameManual = false;
}

// The camera takes the cursor from these motion events instead of asking the window system for it in every
// frame: on a software device that question waits until the X server has finished showing the last frame.
void onCursorPos(GLFWwindow* window, double x, double y) {
    if (WindowInput* input = inputOf(window)) {
        input->cursorX = x;
        input->cursorY = y;
    }
}

void takeMousePresses(WindowInput& input, bool pressed[3]) {
    for (int i = 0; i < 3; ++i) {
        pressed[i] = input.pressedSinceTaken[i];
        input.pressedSinceTaken[i] = false;
    }
}

void updateSceneCamera(Camera& camera, WindowInput& input) {
    stepSceneCamera(camera, input, input.cursorX, input.cursorY);
    lastFrameTime = static_cast<float>(glfwGetTime());
}

void updateSceneCameraAt(Camera& camera, WindowInput& input, float seconds) {
    lastFrameTime = seconds;
    stepSceneCamera(camera, input, input.cursorX, input.cursorY);
}

void startFlyThrough(Camera& camera) {
    double pathX = 0.0, pathY = 0.0;
    float distance = 0.0f;
    flyThroughPoint(0.0f, pathX, pathY, distance);
    camera.update(pathX, pathY, distance, false, false); // the path's start, not the pointer, is the origin
}
