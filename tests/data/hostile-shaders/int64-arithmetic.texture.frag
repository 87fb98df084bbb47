#version 450
#extension GL_ARB_gpu_shader_int64 : require
// 64-bit integers need the shaderInt64 feature, which is not enabled.
layout(location = 5) in float haze;
layout(location = 0) out vec4 outColor;
void main() { int64_t h = int64_t(haze * 1000.0) * 3l; outColor = vec4(float(h)); }
