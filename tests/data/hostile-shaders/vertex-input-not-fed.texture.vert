#version 450
// Location 3 is not in the vertex input state.
layout(location = 0) in vec3 inPosition;
layout(location = 3) in vec2 inExtra;
void main() { gl_Position = vec4(inPosition + vec3(inExtra, 0.0), 1.0); }
