#version 450

layout(vertices = 3) out;

layout(set = 0, binding = 0) uniform ObjectUniforms {
    vec4 color;
    mat4 model;
    mat4 normalMatrix;
    mat4 viewProjection;
    vec4 cameraPosition;
    vec4 material;
    int displayNormals;
    int displayTexCoords;
    int isWater;
    int waterDetail;
    float time;
} object;

layout(location = 0) in vec3 controlPosition[];
layout(location = 1) in vec3 controlNormal[];
layout(location = 2) in vec2 controlTexCoord[];

layout(location = 0) out vec3 evaluationPosition[];
layout(location = 1) out vec3 evaluationNormal[];
layout(location = 2) out vec2 evaluationTexCoord[];

void main() {
    evaluationPosition[gl_InvocationID] = controlPosition[gl_InvocationID];
    evaluationNormal[gl_InvocationID] = controlNormal[gl_InvocationID];
    evaluationTexCoord[gl_InvocationID] = controlTexCoord[gl_InvocationID];
    if (gl_InvocationID == 0) {
        float level = float(max(object.waterDetail, 1));
        gl_TessLevelInner[0] = level;
        gl_TessLevelOuter[0] = level;
        gl_TessLevelOuter[1] = level;
        gl_TessLevelOuter[2] = level;
    }
}
