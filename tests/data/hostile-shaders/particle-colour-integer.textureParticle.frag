#version 450
// Location 0 read as integers where the particle vertex shader writes floats.
layout(location = 0) flat in ivec4 particleColor;
layout(location = 0) out vec4 outColor;
void main() { outColor = vec4(particleColor); }
