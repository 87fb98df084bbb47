#version 450

layout(vertices = 3) out;

#include "objectUniforms.glsl"

layout(location = 0) in vec3 controlPosition[];
layout(location = 1) in vec3 controlNormal[];
layout(location = 2) in vec2 controlTexCoord[];

layout(location = 0) out vec3 evaluationPosition[];
layout(location = 1) out vec3 evaluationNormal[];
layout(location = 2) out vec2 evaluationTexCoord[];

const float segmentsPerMetreAtOneMetre = 48.0;

// Segments for one patch edge: the waves are a few centimetres high and a metre or more long, so far away a
// few segments show them as well as many. Both patches sharing an edge compute the same level from the same
// two corners, so the surface has no cracks.
float edgeLevel(vec3 a, vec3 b) {
    vec3 worldA = (object.model * vec4(a, 1.0)).xyz;
    vec3 worldB = (object.model * vec4(b, 1.0)).xyz;
    float distance = max(length(object.cameraPosition.xyz - (worldA + worldB) * 0.5), 0.1);
    float level = length(worldA - worldB) * segmentsPerMetreAtOneMetre / distance;
    return clamp(ceil(level), 2.0, float(max(object.waterDetail, 2)));
}

void main() {
    evaluationPosition[gl_InvocationID] = controlPosition[gl_InvocationID];
    evaluationNormal[gl_InvocationID] = controlNormal[gl_InvocationID];
    evaluationTexCoord[gl_InvocationID] = controlTexCoord[gl_InvocationID];
    if (gl_InvocationID == 0) {
        // Outer level i belongs to the edge opposite corner i.
        gl_TessLevelOuter[0] = edgeLevel(controlPosition[1], controlPosition[2]);
        gl_TessLevelOuter[1] = edgeLevel(controlPosition[2], controlPosition[0]);
        gl_TessLevelOuter[2] = edgeLevel(controlPosition[0], controlPosition[1]);
        gl_TessLevelInner[0] = max(gl_TessLevelOuter[0], max(gl_TessLevelOuter[1], gl_TessLevelOuter[2]));
    }
}
