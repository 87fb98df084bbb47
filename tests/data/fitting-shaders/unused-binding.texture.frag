#version 450
// A binding the layout lacks, declared but never read: nothing is bound there, so nothing is missing.
layout(set = 1, binding = 0) uniform sampler2D neverUsed;
layout(set = 0, binding = 3) uniform sampler2D terrainTexture;
layout(location = 2) in vec2 texCoord;
layout(location = 0) out vec4 outColor;
void main() { outColor = texture(terrainTexture, texCoord); }
