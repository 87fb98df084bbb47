#pragma once
// Orbit camera: circles a centre (panOffset) at a distance given on every update, described by yaw and pitch.

#include <glm/glm.hpp>

class Camera {
  public:
    explicit Camera(const glm::mat4& projection);
    virtual ~Camera() = default;

    void setYaw(float newYaw) { yaw = newYaw; }
    void setPitch(float newPitch) { pitch = newPitch; }

    // Turns (orbit) or pans by the cursor movement since the last update and places the camera at
    // `distance` from the centre.
    void update(double cursorX, double cursorY, float distance, bool orbit, bool pan);

    glm::mat4 getViewProjectionMatrix() const { return projectionMatrix * viewMatrix; }
    glm::vec3 getPosition() const { return position; }

    glm::mat4 viewMatrix{1.0f};
    glm::mat4 projectionMatrix;
    double lastCursorX = 0.0;
    double lastCursorY = 0.0;
    float yaw = 0.0f;
    float pitch = 0.0f;
    glm::vec3 position{0.0f};
    glm::vec3 panOffset{0.0f};
};
