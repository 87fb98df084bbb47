#version 450
// A storage buffer at binding 3, where the layout has a combined image sampler.
layout(set = 0, binding = 3) readonly buffer Texels { vec4 texels[]; };
layout(location = 0) out vec4 outColor;
void main() { outColor = texels[0]; }
