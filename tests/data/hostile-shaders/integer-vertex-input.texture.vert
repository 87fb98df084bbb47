#version 450
// Texture coordinates read as integers where the vertex input state feeds R32G32_SFLOAT.
layout(location = 0) in vec3 inPosition;
layout(location = 2) in ivec2 inTexCoord;
layout(location = 2) out vec2 texCoord;
void main() { texCoord = vec2(inTexCoord); gl_Position = vec4(inPosition, 1.0); }
