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

layout(location = 0) in vec3 inPosition;
layout(location = 1) in vec3 inNormal;
layout(location = 2) in vec2 inTexCoord;

layout(location = 0) out vec3 worldPosition;
layout(location = 1) out vec3 worldNormal;
layout(location = 2) out vec2 texCoord;

void main() {
    vec4 world = object.model * vec4(inPosition, 1.0);
    worldPosition = world.xyz;
    worldNormal = mat3(object.normalMatrix) * inNormal;
    texCoord = inTexCoord;
    gl_Position = object.viewProjection * world;
}
