#version 450
// gl_ClipDistance needs the shaderClipDistance feature, which is not enabled.
layout(location = 0) in vec3 inPosition;
void main() { gl_Position = vec4(inPosition, 1.0); gl_ClipDistance[0] = inPosition.y; }
