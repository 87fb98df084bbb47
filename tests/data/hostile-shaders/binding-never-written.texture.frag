#version 450
// Binding 5 is in the object layout, but the program never writes a descriptor there.
layout(set = 0, binding = 5) readonly buffer Extra { vec4 tint; } extra;
layout(location = 0) out vec4 outColor;
void main() { outColor = extra.tint; }
