#version 450
// An array of uniform blocks where the layout's binding holds one buffer.
layout(set = 0, binding = 1) uniform DirectionalLightBlock { vec4 lightColor; vec4 lightDirection; } sun[2];
layout(location = 0) out vec4 outColor;
void main() { outColor = sun[0].lightColor + sun[1].lightColor; }
