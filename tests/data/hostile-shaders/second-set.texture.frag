#version 450
// The layout has one set.
layout(set = 1, binding = 0) uniform Extra { vec4 tint; } extra;
layout(location = 0) out vec4 outColor;
void main() { outColor = extra.tint; }
