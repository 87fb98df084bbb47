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
extern bool framebufferResized; // set by onFramebufferSize, cleared when the swapchain is re-created

void onKey(GLFWwindow* window, int key, int scancode, int action, int mods);
void onMouseButton(GLFWwindow* window, int button, int action, int mods);
void onScroll(GLFWwindow* window, double xOffset, double yOffset);
void onFramebufferSize(GLFWwindow* window, int width, int height);

// Moves the camera for a given cursor position (mouse mode) or by the time-driven path (automatic mode).
void stepSceneCamera(Camera& camera, double cursorX, double cursorY);
// Reads the cursor, steps the camera, and stores the time of this frame in lastFrameTime.
void updateSceneCamera(GLFWwindow* window, Camera& camera);
