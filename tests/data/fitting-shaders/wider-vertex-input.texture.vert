#version 450
// A vec4 read from a three-component attribute gets w = 1, as Vulkan defines; an output wider than the
// next stage reads is fine too.
layout(location = 0) in vec4 inPosition;
layout(location = 1) in vec3 inNormal;
layout(location = 2) in vec2 inTexCoord;
layout(location = 0) out vec4 surfaceToCamera;
layout(location = 1) out vec3 worldNormal;
layout(location = 2) out vec2 texCoord;
layout(location = 3) out vec3 frontPointLight;
layout(location = 4) out vec3 backPointLight;
layout(location = 5) out float haze;
layout(location = 6) flat out vec3 toLight;
layout(location = 7) flat out vec3 sunDiffuse;
layout(location = 8) flat out vec4 sunSpecularAndAmbient;
layout(location = 9) flat out ivec2 displayModes;
void main() {
    surfaceToCamera = -inPosition;
    worldNormal = inNormal;
    texCoord = inTexCoord;
    frontPointLight = vec3(0.0);
    backPointLight = vec3(0.0);
    haze = 0.0;
    toLight = vec3(0.0, 1.0, 0.0);
    sunDiffuse = vec3(1.0);
    sunSpecularAndAmbient = vec4(0.0, 0.0, 0.0, 0.4);
    displayModes = ivec2(0);
    gl_Position = vec4(inPosition.xyz * 0.01, 1.0);
}
