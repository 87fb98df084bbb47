/*
 * Turns cursor movement into an orbit camera's position and view matrix, and builds a perspective
 * projection for Vulkan. update takes the movement since its previous call, changes yaw and pitch
 * or the pan offset, derives the position from them and rebuilds the view. Angles, offset and last
 * cursor position carry over between calls.
 */
#include "Camera.h"

#include <algorithm>
#include <cmath>

#include "Utils.h"

namespace {
constexpr double turnRate = static_cast<double>(0.005f);
constexpr float panRate = 0.005f;
// Just short of straight up or down, where the view would flip.
constexpr float pitchLimit = 1.5607964f;
} // namespace

Camera::Camera(const glm::mat4& projection) : projectionMatrix(projection) {}

void Camera::update(double cursorX, double cursorY, float distance, bool orbit, bool pan) {
    const double dx = cursorX - lastCursorX;
    const double dy = cursorY - lastCursorY;
    if (orbit) {
        // A drag of 200 cursor units turns the camera by 1 radian.
        yaw = static_cast<float>(yaw + dx * turnRate);
        pitch = std::clamp(static_cast<float>(pitch + dy * turnRate), -pitchLimit, pitchLimit);
    }
    // With yaw and pitch at 0 this is (0, 0, distance), from where the camera looks along -z.
    const glm::vec3 orbitPoint(-std::sin(yaw) * std::cos(pitch) * distance, std::sin(pitch) * distance,
                               std::cos(yaw) * std::cos(pitch) * distance);
    const glm::vec3 forward = -orbitPoint;
    const glm::vec3 side = glm::cross(forward, glm::vec3(0.0f, 1.0f, 0.0f));
    // At zero distance there is no direction to pan along; normalising would make the centre NaN for good.
    if (pan && glm::dot(side, side) > 1e-12f) {
        const glm::vec3 right = glm::normalize(side);
        const glm::vec3 up = glm::normalize(glm::cross(right, forward));
        panOffset += up * static_cast<float>(dy) * panRate + right * -static_cast<float>(dx) * panRate;
    }
    position = orbitPoint + panOffset;

    const float cy = std::cos(-yaw), sy = std::sin(-yaw);
    const float cp = std::cos(-pitch), sp = std::sin(-pitch);
    // Column-major: each glm::vec4 below is a column.
    const glm::mat4 rotateY(glm::vec4(cy, 0, -sy, 0), glm::vec4(0, 1, 0, 0), glm::vec4(sy, 0, cy, 0),
                            glm::vec4(0, 0, 0, 1));
    const glm::mat4 rotateX(glm::vec4(1, 0, 0, 0), glm::vec4(0, cp, sp, 0), glm::vec4(0, -sp, cp, 0),
                            glm::vec4(0, 0, 0, 1));
    glm::mat4 translate(1.0f);
    translate[3] = glm::vec4(position, 1.0f);
    // The camera's placement in the world, inverted. The angles were negated above so that its -z
    // axis points from the position back to the centre.
    viewMatrix = glm::inverse(translate * rotateY * rotateX);
    // Stored even when neither orbit nor pan is on, so a later drag measures from the previous
    // call and does not jump.
    lastCursorX = cursorX;
    lastCursorY = cursorY;
}

glm::mat4 makePerspectiveProjection(float fovyRadians, float aspect, float nearDistance, float farDistance) {
    const float t = std::tan(fovyRadians * 0.5f);
    glm::mat4 projection(0.0f);
    projection[0][0] = (1.0f / t) / aspect;
    projection[1][1] = 1.0f / t;
    projection[2][2] = farDistance / (farDistance - nearDistance);
    projection[2][3] = 1.0f;
    // With the flip below, depth runs from 0 at the near distance to 1 at the far one, so the two
    // must differ.
    projection[3][2] = -nearDistance * farDistance / (farDistance - nearDistance);
    // Right-handed, y-up view space looking along -z into Vulkan's y-down convention.
    const glm::mat4 flip(glm::vec4(1, 0, 0, 0), glm::vec4(0, -1, 0, 0), glm::vec4(0, 0, -1, 0),
                         glm::vec4(0, 0, 0, 1));
    return projection * flip;
}
