#version 450
// The vertex shader writes nothing at location 12.
layout(location = 12) in vec3 extra;
layout(location = 0) out vec4 outColor;
void main() { outColor = vec4(extra, 1.0); }
