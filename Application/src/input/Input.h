#pragma once
// Keyboard, mouse and scroll input, and the per-frame camera step with its automatic fly-through.

#include <GLFW/glfw3.h>

class Camera;

extern bool manualCamera;
extern bool leftMouseDown;
extern bool rightMouseDown;
extern float cameraZoom;
extern float lastFrameTime;
extern bool previousFrameManual;
extern bool framebufferResized;  // set by onFramebufferSize, cleared when the swapchain is re-created
extern bool overlayVisible;      // F3
extern bool screenshotRequested; // F12, until the frame loop has saved the window's frame
// Whether the overlay wants the mouse (it is under the cursor or being dragged); null when there is none.
extern bool (*overlayTakesMouse)();

// What the keys do, for the overlay's controls too: M, N, T, F1, F2.
void toggleCameraMode();
void toggleNormals();
void toggleTexcoords();
void toggleWireframe();
void nextCullMode();

void onKey(GLFWwindow* window, int key, int scancode, int action, int mods);
void onMouseButton(GLFWwindow* window, int button, int action, int mods);
void onScroll(GLFWwindow* window, double xOffset, double yOffset);
void onFramebufferSize(GLFWwindow* window, int width, int height);
// Keeps the cursor position the window's motion events report, so that a frame reads it without asking the
// window system (an answer that can wait for the system to finish showing the last frame).
void onCursorPos(GLFWwindow* window, double x, double y);

// The cursor position of the last motion event.
void lastCursorPosition(double& x, double& y);
// Whether each of the first three mouse buttons went down since the last call: a click shorter than a frame
// still reaches the overlay.
void takeMousePresses(bool pressed[3]);

// Moves the camera for a given cursor position (mouse mode) or by the time-driven path (automatic mode).
void stepSceneCamera(Camera& camera, double atX, double atY);
// Steps the camera for the cursor position of the last motion event, and stores the time of this frame in
// lastFrameTime.
void updateSceneCamera(Camera& camera);
// The same at a chosen moment of the animation (--time): the camera stands where the fly-through is at
// `seconds`, and lastFrameTime holds it.
void updateSceneCameraAt(Camera& camera, float seconds);
// Puts the fly-through at its start, from the camera's angles as they are: where the camera then goes does
// not depend on where the pointer was.
void startFlyThrough(Camera& camera);
