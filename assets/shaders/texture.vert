#version 450

#include "objectUniforms.glsl"

layout(set = 0, binding = 1) uniform DirectionalLightBlock {
    vec4 lightColor;
    vec4 lightDirection;
} sun;

layout(set = 0, binding = 2) uniform SecondLightBlock {
    vec4 lightColor;
    vec4 lightPosition;
    vec4 attenuation;
} secondLight;

layout(location = 0) in vec3 inPosition;
layout(location = 1) in vec3 inNormal;
layout(location = 2) in vec2 inTexCoord;

layout(location = 0) out vec3 surfaceToCamera; // normalised per pixel
layout(location = 1) out vec3 worldNormal;
layout(location = 2) out vec2 texCoord;
layout(location = 3) out vec3 frontPointLight;
layout(location = 4) out vec3 backPointLight;
layout(location = 5) out float haze;
// Values that are the same for every pixel of a draw reach the fragment shader as flat inputs: a software
// device reads a uniform block in a fragment shader once per pixel, but a flat input once per triangle.
// sunSpecularAndAmbient holds the sun's colour times the specular strength and, in w, the ambient weight.
layout(location = 6) flat out vec3 toLight;
layout(location = 7) flat out vec3 sunDiffuse;
layout(location = 8) flat out vec4 sunSpecularAndAmbient;
layout(location = 9) flat out ivec2 displayModes;

// The second light is a point light with a smooth falloff, so it is lit per vertex and no pixel pays for
// it. Its alpha switches it on; the switch multiplies rather than branches, because a branch in this
// shader made the driver keep memory from every frame.
vec3 pointLightFor(vec3 normal, vec3 world) {
    float on = float(secondLight.lightColor.a > 0.0);
    vec3 toPoint = secondLight.lightPosition.xyz - world;
    float falloff = 1.0 / (1.0 + secondLight.attenuation.x * dot(toPoint, toPoint));
    vec3 direction = toPoint * inversesqrt(max(dot(toPoint, toPoint), 1e-12));
    return secondLight.lightColor.rgb * (max(dot(normal, direction), 0.0) * falloff * on);
}

void main() {
    vec4 world = object.model * vec4(inPosition, 1.0);
    surfaceToCamera = object.cameraPosition.xyz - world.xyz;
    toLight = normalize(-sun.lightDirection.xyz);
    sunDiffuse = sun.lightColor.rgb * object.material.y;
    sunSpecularAndAmbient = vec4(sun.lightColor.rgb * object.material.z, object.material.x + 0.35);
    displayModes = ivec2(object.displayNormals, object.displayTexCoords);
    worldNormal = mat3(object.normalMatrix) * inNormal;
    texCoord = inTexCoord;
    gl_Position = object.viewProjection * world;

    vec3 normal = dot(worldNormal, worldNormal) < 1e-8 ? vec3(0.0, 1.0, 0.0) : normalize(worldNormal);
    // Foliage and thin geometry are lit from both sides; the fragment shader picks the side it sees.
    frontPointLight = pointLightFor(normal, world.xyz);
    backPointLight = pointLightFor(-normal, world.xyz);
    // The haze thickens smoothly with distance and melts distant shapes into the sky.
    float distance = length(surfaceToCamera);
    haze = 1.0 - exp(-max(distance - 6.0, 0.0) * 0.035);
}
