#version 450
// Double-precision arithmetic needs the shaderFloat64 feature, which is not enabled.
layout(location = 5) in float haze;
layout(location = 0) out vec4 outColor;
void main() { double h = double(haze) * 0.5lf; outColor = vec4(float(h)); }
