#version 450
// A 3D sampler over the 2D texture at binding 3.
layout(set = 0, binding = 3) uniform sampler3D terrainTexture;
layout(location = 2) in vec2 texCoord;
layout(location = 0) out vec4 outColor;
void main() { outColor = texture(terrainTexture, vec3(texCoord, 0.5)); }
