#pragma once
// Keyboard, mouse and scroll input, and the per-frame camera step with its automatic fly-through.

#include <functional>

#include <GLFW/glfw3.h>

class Camera;

extern bool manualCamera;
extern bool leftMouseDown;
extern bool rightMouseDown;
extern float cameraZoom;
extern float lastFrameTime;

// What the window's events leave for the frames beyond the flags above, one per window and reached from it
// (its user pointer), so that the callbacks and the frames share it without further globals.
struct WindowInput {
    bool framebufferResized = false;  // set by onFramebufferSize, cleared when the swapchain is re-created
    bool overlayVisible = false;      // F3
    bool screenshotRequested = false; // F12, until the frame loop has saved the window's frame
    // Whether the overlay wants the mouse (it is under the cursor or being dragged); empty when there is
    // none.
    std::function<bool()> overlayTakesMouse;
    bool previousFrameManual = false; // the last camera step followed the mouse
    double cursorX = 0.0;             // where the last motion event put the cursor, in window coordinates
    double cursorY = 0.0;
    bool pressedSinceTaken[3] = {false, false, false};
};
// Makes `input` the one the window's callbacks write (null: none).
void attachWindowInput(GLFWwindow* window, WindowInput* input);

// What the keys do, for the overlay's controls too: M, N, T, F1, F2.
void toggleCameraMode();
void toggleNormals();
void toggleTexcoords();
void toggleWireframe();
void nextCullMode();

void onKey(GLFWwindow* window, int key, int scancode, int action, int mods);
// A headless run's keys: Escape stops it, and nothing else changes what it draws.
void onHeadlessKey(GLFWwindow* window, int key, int scancode, int action, int mods);
void onMouseButton(GLFWwindow* window, int button, int action, int mods);
void onScroll(GLFWwindow* window, double xOffset, double yOffset);
void onFramebufferSize(GLFWwindow* window, int width, int height);
// Keeps the cursor position the window's motion events report, so that a frame reads it without asking the
// window system (an answer that can wait for the system to finish showing the last frame).
void onCursorPos(GLFWwindow* window, double x, double y);

// Whether each of the first three mouse buttons went down since the last call: a click shorter than a frame
// still reaches the overlay.
void takeMousePresses(WindowInput& input, bool pressed[3]);

// Moves the camera for a given cursor position (mouse mode) or by the time-driven path (automatic mode).
void stepSceneCamera(Camera& camera, WindowInput& input, double atX, double atY);
// Steps the camera for the cursor position of the last motion event, and stores the time of this frame in
// lastFrameTime.
void updateSceneCamera(Camera& camera, WindowInput& input);
// The same at a chosen moment of the animation (--time): the camera stands where the fly-through is at
// `seconds`, and lastFrameTime holds it.
void updateSceneCameraAt(Camera& camera, WindowInput& input, float seconds);
// Puts the fly-through at its start, from the camera's angles as they are: where the camera then goes does
// not depend on where the pointer was.
void startFlyThrough(Camera& camera);
