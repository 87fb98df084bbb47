#version 450
// A depth-comparison sampler over the colour texture at binding 3.
layout(set = 0, binding = 3) uniform sampler2DShadow terrainTexture;
layout(location = 2) in vec2 texCoord;
layout(location = 0) out vec4 outColor;
void main() { outColor = vec4(texture(terrainTexture, vec3(texCoord, 0.5))); }
