#version 450
// Location 5 read as a vec3 where the vertex shader writes a float.
layout(location = 5) in vec3 haze;
layout(location = 0) out vec4 outColor;
void main() { outColor = vec4(haze, 1.0); }
