#version 450
// 40 vec4 outputs are 160 components, beyond what a vertex shader may write on most devices.
layout(location = 0) in vec3 inPosition;
layout(location = 0) out vec4 many[40];
void main() { for (int i = 0; i < 40; ++i) { many[i] = vec4(inPosition, float(i)); } gl_Position = vec4(inPosition, 1.0); }
