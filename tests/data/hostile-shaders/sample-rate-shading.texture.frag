#version 450
// gl_SampleID runs the shader per sample and needs the sampleRateShading feature, which is not enabled.
layout(location = 0) out vec4 outColor;
void main() { outColor = vec4(float(gl_SampleID)); }
