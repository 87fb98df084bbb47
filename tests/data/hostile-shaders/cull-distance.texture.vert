#version 450
// gl_CullDistance needs the shaderCullDistance feature, which is not enabled.
layout(location = 0) in vec3 inPosition;
void main() { gl_Position = vec4(inPosition, 1.0); gl_CullDistance[0] = inPosition.y; }
