#version 450
#extension GL_EXT_shader_explicit_arithmetic_types_int8 : require
// 8-bit integers need a device feature of an extension this program never enables.
layout(location = 5) in float haze;
layout(location = 0) out vec4 outColor;
void main() { int8_t h = int8_t(haze * 100.0); h = h * int8_t(3); outColor = vec4(float(h)); }
