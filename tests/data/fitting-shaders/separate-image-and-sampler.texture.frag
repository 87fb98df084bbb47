#version 450
// A separate image and sampler read from the combined image sampler descriptors, as Vulkan allows.
layout(set = 0, binding = 3) uniform texture2D terrainImage;
layout(set = 0, binding = 4) uniform sampler terrainSampler;
layout(location = 2) in vec2 texCoord;
layout(location = 0) out vec4 outColor;
void main() { outColor = texture(sampler2D(terrainImage, terrainSampler), texCoord); }
