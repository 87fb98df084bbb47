#version 450
// An integer output into the swapchain's normalized colour attachment.
layout(location = 0) out ivec4 outColor;
void main() { outColor = ivec4(1); }
