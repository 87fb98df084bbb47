#version 450
// Patches of 64 vertices, beyond the device's patch size limit.
layout(vertices = 64) out;
layout(location = 0) in vec3 controlPosition[];
layout(location = 1) in vec3 controlNormal[];
layout(location = 2) in vec2 controlTexCoord[];
layout(location = 0) out vec3 evaluationPosition[];
layout(location = 1) out vec3 evaluationNormal[];
layout(location = 2) out vec2 evaluationTexCoord[];
void main() {
    uint i = gl_InvocationID % 3u;
    evaluationPosition[gl_InvocationID] = controlPosition[i];
    evaluationNormal[gl_InvocationID] = controlNormal[i];
    evaluationTexCoord[gl_InvocationID] = controlTexCoord[i];
    gl_TessLevelInner[0] = 2.0;
    gl_TessLevelOuter[0] = 2.0; gl_TessLevelOuter[1] = 2.0; gl_TessLevelOuter[2] = 2.0;
}
