#version 450
// A storage image at binding 3, where the layout has a combined image sampler.
layout(set = 0, binding = 3, rgba8) uniform readonly image2D terrainImage;
layout(location = 0) out vec4 outColor;
void main() { outColor = imageLoad(terrainImage, ivec2(0)); }
