#version 450
// Two samplers where the layout's binding holds one descriptor.
layout(set = 0, binding = 3) uniform sampler2D terrainTexture[2];
layout(location = 2) in vec2 texCoord;
layout(location = 0) out vec4 outColor;
void main() { outColor = texture(terrainTexture[0], texCoord) + texture(terrainTexture[1], texCoord); }
