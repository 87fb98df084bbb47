#version 450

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

layout(set = 0, binding = 1) uniform DirectionalLightBlock {
    vec4 lightColor;
    vec4 lightDirection;
} sun;

layout(set = 0, binding = 4) uniform sampler2D waterNormalMap;

layout(location = 0) in vec3 worldPosition;
layout(location = 1) in vec3 worldNormal;
layout(location = 2) in vec2 texCoord;

layout(location = 0) out vec4 outColor;

// The normal map is sampled through an sRGB format; encoding again recovers the stored bytes.
vec3 encodeSrgb(vec3 linear) {
    vec3 low = linear * 12.92;
    vec3 high = 1.055 * pow(linear, vec3(1.0 / 2.4)) - 0.055;
    return mix(low, high, step(vec3(0.0031308), linear));
}

vec3 sampleNormal(vec2 uv) {
    vec3 stored = encodeSrgb(texture(waterNormalMap, uv).rgb);
    return normalize(stored * 2.0 - 1.0);
}

void main() {
    float t = object.time;
    vec3 detailA = sampleNormal(texCoord * 3.0 + vec2(t * 0.020, t * 0.013));
    vec3 detailB = sampleNormal(texCoord * 5.0 - vec2(t * 0.017, -t * 0.022));
    vec3 detail = normalize(vec3(detailA.xy + detailB.xy, detailA.z * detailB.z));
    vec3 normal = normalize(worldNormal + vec3(detail.x, 0.0, detail.y) * 0.6);

    if (object.displayNormals != 0) {
        outColor = vec4(normal * 0.5 + 0.5, 1.0);
        return;
    }
    if (object.displayTexCoords != 0) {
        outColor = vec4(fract(texCoord), 0.0, 1.0);
        return;
    }

    vec3 toCamera = normalize(object.cameraPosition.xyz - worldPosition);
    vec3 toLight = normalize(-sun.lightDirection.xyz);
    float facing = max(dot(normal, toCamera), 0.0);
    float fresnel = 0.04 + 0.96 * pow(1.0 - facing, 5.0);
    vec3 deep = vec3(0.02, 0.16, 0.20);
    vec3 shallow = vec3(0.10, 0.42, 0.40);
    vec3 sky = vec3(0.55, 0.75, 0.80);
    vec3 body = mix(deep, shallow, 0.4 + 0.4 * detail.x);
    vec3 halfway = normalize(toLight + toCamera);
    float glint = pow(max(dot(normal, halfway), 0.0), 160.0) * object.material.z * 2.5;
    vec3 color = mix(body * (object.material.x + object.material.y * max(dot(normal, toLight), 0.0)), sky, fresnel) +
                 sun.lightColor.rgb * glint;

    // Near the shore the water thins out and the ground of the hollow shows through.
    float shoreDistance = length(texCoord - vec2(0.5)) * 2.0;
    float opacity = mix(0.82, 0.25, smoothstep(0.55, 1.0, shoreDistance));
    outColor = vec4(color, clamp(opacity + fresnel * 0.3, 0.0, 1.0));
}
