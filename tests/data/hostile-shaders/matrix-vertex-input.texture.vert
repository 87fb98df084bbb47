#version 450
// A mat2 at location 2 spans locations 2 and 3; nothing feeds 3.
layout(location = 0) in vec3 inPosition;
layout(location = 2) in mat2 inTexCoord;
layout(location = 2) out vec2 texCoord;
void main() { texCoord = inTexCoord[0]; gl_Position = vec4(inPosition, 1.0); }
