#version 450
// A push-constant block in a pipeline whose layout has no push-constant range.
layout(push_constant) uniform Tint { vec4 tint; } push;
layout(location = 0) out vec4 outColor;
void main() { outColor = push.tint; }
