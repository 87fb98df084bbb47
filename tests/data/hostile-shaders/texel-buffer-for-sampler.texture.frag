#version 450
// A texel buffer at binding 3, where the layout has a combined image sampler.
layout(set = 0, binding = 3) uniform samplerBuffer terrainTexels;
layout(location = 0) out vec4 outColor;
void main() { outColor = texelFetch(terrainTexels, 0); }
