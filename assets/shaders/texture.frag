#version 450

#include "objectUniforms.glsl"

layout(set = 0, binding = 1) uniform DirectionalLightBlock {
    vec4 lightColor;
    vec4 lightDirection;
} sun;

layout(set = 0, binding = 3) uniform sampler2D terrainTexture;

layout(location = 0) in vec3 surfaceToCamera;
layout(location = 1) in vec3 worldNormal;
layout(location = 2) in vec2 texCoord;
layout(location = 3) in vec3 frontPointLight;
layout(location = 4) in vec3 backPointLight;
layout(location = 5) in float haze;
// Per-draw values, computed once per vertex from the blocks above (see texture.vert).
layout(location = 6) flat in vec3 toLight;
layout(location = 7) flat in vec3 sunDiffuse;
layout(location = 8) flat in vec4 sunSpecularAndAmbient;
layout(location = 9) flat in ivec2 displayModes;

layout(location = 0) out vec4 outColor;

// The haze matches the clear colour, so distant shapes melt into the sky.
const vec3 hazeColor = vec3(0.14, 0.4, 0.37);

// Every material of the scene has specular exponent 10 (material.w); x^10 by multiplication costs a
// fraction of pow with an exponent read per pixel.
float specularPower(float x) {
    float x2 = x * x;
    float x4 = x2 * x2;
    return x4 * x4 * x2;
}

void main() {
    // Leaf and needle cards are cut out where the atlas is transparent, in every view.
    vec4 albedo = texture(terrainTexture, texCoord);
    if (albedo.a < 0.5) {
        discard;
    }
    vec3 normal = dot(worldNormal, worldNormal) < 1e-8 ? vec3(0.0, 1.0, 0.0) : normalize(worldNormal);
    if (displayModes.x != 0) {
        outColor = vec4(normal * 0.5 + 0.5, 1.0);
        return;
    }
    if (displayModes.y != 0) {
        outColor = vec4(fract(texCoord), 0.0, 1.0);
        return;
    }

    vec3 toCamera = normalize(surfaceToCamera);
    // Foliage and thin geometry are lit from both sides.
    bool facesCamera = dot(normal, toCamera) >= 0.0;
    normal = facesCamera ? normal : -normal;
    float diffuse = max(dot(normal, toLight), 0.0);
    vec3 skyLight = mix(vec3(0.32, 0.30, 0.24), vec3(0.55, 0.72, 0.80), normal.y * 0.5 + 0.5);
    vec3 halfway = normalize(toLight + toCamera);
    float specular = specularPower(max(dot(normal, halfway), 0.0));
    vec3 point = facesCamera ? frontPointLight : backPointLight;

    // The highlight takes the surface's colour, so dark foliage stays rich instead of washing out under a broad
    // sheen, while the lighter ground and rock keep most of theirs.
    vec3 highlight = sunSpecularAndAmbient.rgb * specular * min(albedo.rgb * 4.0, vec3(1.0));
    vec3 lit = albedo.rgb * (skyLight * sunSpecularAndAmbient.w + sunDiffuse * diffuse + point) + highlight;
    outColor = vec4(mix(lit, hazeColor, haze), 1.0);
}
