#version 450

layout(triangles, equal_spacing, ccw) in;

#include "objectUniforms.glsl"

layout(location = 0) in vec3 evaluationPosition[];
layout(location = 1) in vec3 evaluationNormal[];
layout(location = 2) in vec2 evaluationTexCoord[];

layout(set = 0, binding = 1) uniform DirectionalLightBlock {
    vec4 lightColor;
    vec4 lightDirection;
} sun;

layout(location = 0) out vec3 surfaceToCamera; // normalised per pixel
layout(location = 1) out vec3 worldNormal;
layout(location = 2) out vec2 texCoord;
// Values that are the same for every pixel of a draw reach the fragment shader as flat inputs: a software
// device reads a uniform block in a fragment shader once per pixel, but a flat input once per triangle.
layout(location = 3) flat out vec3 toLight;
layout(location = 4) flat out vec4 sunColorAndTime;
layout(location = 5) flat out vec3 material;
layout(location = 6) flat out ivec2 displayModes;

// A few travelling waves; returns the height and its slope in x and z.
vec3 waves(vec2 p, float t) {
    const vec4 directions[3] = vec4[](vec4(0.8, 0.6, 2.1, 0.030), vec4(-0.5, 0.85, 3.3, 0.018),
                                      vec4(0.2, -0.98, 5.7, 0.009));
    vec3 result = vec3(0.0);
    for (int i = 0; i < 3; ++i) {
        vec2 d = directions[i].xy;
        float k = directions[i].z;
        float a = directions[i].w;
        float phase = dot(d, p) * k + t * (0.9 + 0.35 * float(i));
        result.x += a * sin(phase);
        result.yz += a * k * cos(phase) * d;
    }
    return result;
}

void main() {
    vec3 b = gl_TessCoord;
    vec3 local = b.x * evaluationPosition[0] + b.y * evaluationPosition[1] + b.z * evaluationPosition[2];
    texCoord = b.x * evaluationTexCoord[0] + b.y * evaluationTexCoord[1] + b.z * evaluationTexCoord[2];
    vec4 world = object.model * vec4(local, 1.0);
    // Waves calm down towards the shore so the surface meets the banks cleanly.
    float shore = smoothstep(0.5, 0.36, length(texCoord - vec2(0.5)));
    vec3 wave = waves(world.xz, object.time) * shore;
    world.y += wave.x;
    surfaceToCamera = object.cameraPosition.xyz - world.xyz;
    worldNormal = normalize(vec3(-wave.y, 1.0, -wave.z));
    gl_Position = object.viewProjection * world;
    toLight = normalize(-sun.lightDirection.xyz);
    sunColorAndTime = vec4(sun.lightColor.rgb, object.time);
    material = object.material.xyz;
    displayModes = ivec2(object.displayNormals, object.displayTexCoords);
}
