#version 450
// An input attachment; the layout has none and the subpass reads none.
layout(input_attachment_index = 0, set = 0, binding = 6) uniform subpassInput previousColor;
layout(location = 0) out vec4 outColor;
void main() { outColor = subpassLoad(previousColor); }
