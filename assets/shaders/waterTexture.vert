#version 450

layout(location = 0) in vec3 inPosition;
layout(location = 1) in vec3 inNormal;
layout(location = 2) in vec2 inTexCoord;

layout(location = 0) out vec3 controlPosition;
layout(location = 1) out vec3 controlNormal;
layout(location = 2) out vec2 controlTexCoord;

// Model-space control points; the evaluation shader places the tessellated surface in the world.
void main() {
    controlPosition = inPosition;
    controlNormal = inNormal;
    controlTexCoord = inTexCoord;
}
