#version 450
// A second colour output; the subpass has one colour attachment.
layout(location = 0) out vec4 outColor;
layout(location = 1) out vec4 outGlow;
void main() { outColor = vec4(1.0); outGlow = vec4(0.5); }
