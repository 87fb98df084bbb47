#version 450

#include "objectUniforms.glsl"

layout(set = 0, binding = 1) uniform DirectionalLightBlock {
    vec4 lightColor;
    vec4 lightDirection;
} sun;

layout(set = 0, binding = 4) uniform sampler2D waterNormalMap;

layout(location = 0) in vec3 surfaceToCamera;
layout(location = 1) in vec3 worldNormal;
layout(location = 2) in vec2 texCoord;
// Per-draw values, computed once per vertex from the blocks above (see water.tese).
layout(location = 3) flat in vec3 toLight;
layout(location = 4) flat in vec4 sunColorAndTime;
layout(location = 5) flat in vec3 material;
layout(location = 6) flat in ivec2 displayModes;

layout(location = 0) out vec4 outColor;

// The normal map is sampled through an sRGB format; encoding again recovers the stored bytes. Above the
// linear toe the curve x^(1/2.4) is fitted with square roots, within a quarter of a level of the exact one
// and far cheaper per pixel than pow.
vec3 encodeSrgb(vec3 linear) {
    vec3 s1 = sqrt(linear);
    vec3 s2 = sqrt(s1);
    vec3 s3 = sqrt(s2);
    vec3 high = 0.662002687 * s1 + 0.684122060 * s2 - 0.323583601 * s3 - 0.0225411470 * linear;
    return mix(linear * 12.92, high, step(vec3(0.0031308), linear));
}

// x^5 and x^160 by repeated squaring: exponents fixed in the shader cost a few multiplications.
float power5(float x) {
    float x2 = x * x;
    return x2 * x2 * x;
}

float power160(float x) {
    float x2 = x * x;
    float x4 = x2 * x2;
    float x8 = x4 * x4;
    float x16 = x8 * x8;
    float x32 = x16 * x16;
    float x64 = x32 * x32;
    return x64 * x64 * x32;
}

vec3 sampleNormal(vec2 uv) {
    vec3 stored = encodeSrgb(texture(waterNormalMap, uv).rgb);
    return normalize(stored * 2.0 - 1.0);
}

void main() {
    float t = sunColorAndTime.w;
    vec3 detailA = sampleNormal(texCoord * 3.0 + vec2(t * 0.020, t * 0.013));
    vec3 detailB = sampleNormal(texCoord * 5.0 - vec2(t * 0.017, -t * 0.022));
    vec3 detail = normalize(vec3(detailA.xy + detailB.xy, detailA.z * detailB.z));
    vec3 normal = normalize(worldNormal + vec3(detail.x, 0.0, detail.y) * 0.6);

    if (displayModes.x != 0) {
        outColor = vec4(normal * 0.5 + 0.5, 1.0);
        return;
    }
    if (displayModes.y != 0) {
        outColor = vec4(fract(texCoord), 0.0, 1.0);
        return;
    }

    vec3 toCamera = normalize(surfaceToCamera);
    float facing = max(dot(normal, toCamera), 0.0);
    float fresnel = 0.04 + 0.96 * power5(1.0 - facing);
    vec3 deep = vec3(0.02, 0.16, 0.20);
    vec3 shallow = vec3(0.10, 0.42, 0.40);
    vec3 sky = vec3(0.55, 0.75, 0.80);
    vec3 body = mix(deep, shallow, 0.4 + 0.4 * detail.x);
    vec3 halfway = normalize(toLight + toCamera);
    float glint = power160(max(dot(normal, halfway), 0.0)) * material.z * 2.5;
    vec3 color = mix(body * (material.x + material.y * max(dot(normal, toLight), 0.0)), sky, fresnel) +
                 sunColorAndTime.rgb * glint;

    // Near the shore the water thins out and the ground of the hollow shows through.
    float shoreDistance = length(texCoord - vec2(0.5)) * 2.0;
    float opacity = mix(0.82, 0.25, smoothstep(0.55, 1.0, shoreDistance));
    outColor = vec4(color, clamp(opacity + fresnel * 0.3, 0.0, 1.0));
}
