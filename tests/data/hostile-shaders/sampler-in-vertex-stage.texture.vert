#version 450
// Binding 3 is visible to the fragment stage only.
layout(set = 0, binding = 3) uniform sampler2D terrainTexture;
layout(location = 0) in vec3 inPosition;
void main() { gl_Position = vec4(inPosition, 1.0) + textureLod(terrainTexture, vec2(0.5), 0.0); }
