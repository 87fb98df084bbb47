#version 450
// Binding 9 is not in the layout.
layout(set = 0, binding = 9) uniform Extra { vec4 tint; } extra;
layout(location = 0) out vec4 outColor;
void main() { outColor = extra.tint; }
